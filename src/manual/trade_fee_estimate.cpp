/*
 * Turns an amount of SOL into whole lamports once, then derives the exchange fee and the slippage
 * from that integer and adds a flat network fee. Integer arithmetic carries the figures up to the
 * total; doubles come back only for the SOL fields of the answer. Nothing is shared between calls.
 */
#include "manual/trade_fee_estimate.hpp"

#include <cmath>
#include <limits>
#include <string>

namespace vexarin::manual {
namespace {

constexpr double kLamportsPerSol = 1'000'000'000.0;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// ⌊bps × lamports / 10,000⌋ without overflowing the product: a huge amount
// gives the largest figure instead of a small wrapped one.
std::uint64_t basis_points_of(std::uint64_t lamports, std::uint64_t bps) {
    // The product of two 64-bit values always fits in 128 bits. The division drops the remainder:
    // 1,000,000,000 lamports at 25 bp give 2,500,000, while 399 lamports at 25 bp give 0.
    const unsigned __int128 product = static_cast<unsigned __int128>(lamports) * bps / 10'000u;
    return product > kMax ? kMax : static_cast<std::uint64_t>(product);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? kMax : sum;
}

double as_sol(std::uint64_t lamports) { return static_cast<double>(lamports) / kLamportsPerSol; }

}  // namespace

std::uint64_t sol_to_lamports_saturating(double sol) {
    // NaN and out-of-range values must be gone before the cast below, since converting them to an
    // integer is undefined. Positive infinity passes this line and is caught by the upper bound.
    if (std::isnan(sol) || sol <= 0.0) return 0;
    const double lamports = sol * kLamportsPerSol;
    // 2^64 is exactly representable; anything at or above it does not fit.
    if (lamports >= 18446744073709551616.0) return kMax;
    return static_cast<std::uint64_t>(lamports);
}

core::Json trade_fee_estimate(std::string_view mode, double amount_sol) {
    const bool real = mode == "REAL";
    const std::uint64_t lamports = sol_to_lamports_saturating(amount_sol);
    const std::uint64_t exchange = basis_points_of(lamports, real ? REAL_EXCHANGE_FEE_BPS : SIM_EXCHANGE_FEE_BPS);
    const std::uint64_t slippage = basis_points_of(lamports, SLIPPAGE_ALLOWANCE_BPS);
    const std::uint64_t network = real ? REAL_NETWORK_FEE_LAMPORTS : SIM_NETWORK_FEE_LAMPORTS;
    // The network fee does not depend on the amount: zero SOL in simulation still totals 5,000
    // lamports.
    const std::uint64_t total = saturating_add(saturating_add(exchange, slippage), network);
    // Lamports go out as decimal strings, which stay exact even for a reader that parses JSON
    // numbers as doubles.
    return core::Json{{"exchange_fee_lamports", std::to_string(exchange)},
                      {"network_fee_lamports", std::to_string(network)},
                      {"slippage_lamports", std::to_string(slippage)},
                      {"total_fee_lamports", std::to_string(total)},
                      {"exchange_fee_sol", as_sol(exchange)},
                      {"network_fee_sol", as_sol(network)},
                      {"slippage_sol", as_sol(slippage)},
                      {"total_fee_sol", as_sol(total)},
                      {"fee_mode", std::string(mode)}};
}

}  // namespace vexarin::manual
