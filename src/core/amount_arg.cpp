/*
 * Checks amounts given as doubles and returns an error naming the argument, or nothing when the
 * value is accepted. Balances must also fit an unsigned 64-bit lamport count.
 */
#include "core/amount_arg.hpp"

#include <cmath>
#include <string>

#include "core/number_text.hpp"

namespace vexarin::core {
namespace {

constexpr double kLamportsPerSol = 1'000'000'000.0;
// 2^64 lamports, the first count a balance cannot hold.
constexpr double kUnholdableLamports = 18446744073709551616.0;

}  // namespace

std::optional<Error> refused_amount(std::string_view name, double value) {
    if (std::isfinite(value) && value >= 0.0) return std::nullopt;
    return make_error("Invalid " + std::string(name) + ": " + format_float(value) + " (it must be a number, 0 or more)");
}

bool holdable_balance_sol(double sol) {
    // The bound is exclusive: 18446744074 SOL makes 18446744074000000000 lamports, above 2^64, and
    // is refused.
    return sol >= 0.0 && sol * kLamportsPerSol < kUnholdableLamports;  // false for NaN and +inf as well
}

std::optional<Error> refused_balance(std::string_view name, double value) {
    if (holdable_balance_sol(value)) return std::nullopt;
    return make_error("Invalid " + std::string(name) + ": " + format_float(value) + " SOL (" +
                      std::string(HOLDABLE_BALANCE_RULE) + ")");
}

}  // namespace vexarin::core
