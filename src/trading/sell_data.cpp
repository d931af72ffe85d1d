/*
 * Turns the amounts a swap service reports as executed into the figures of a sale. The extraction
 * walks the JSON answer down to the two amounts, parses them strictly as integers, finds the
 * token's decimals and only then computes. Any missing piece ends it with an error instead of a
 * partial result. The computed figures may still be infinite or undefined, and replacing those is
 * a separate step that needs the cache's price and P&L % as fallbacks.
 */
#include "trading/sell_data.hpp"

#include <optional>

#include "core/number_text.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include "core/json.hpp"
#include "database_pool/read_operations.hpp"
#include "strategy/strategy_text.hpp"

namespace vexarin::trading {
namespace {

constexpr double LAMPORTS_PER_SOL = 1'000'000'000.0;

double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

core::Result<std::uint64_t> parse_amount_text(std::string_view text) {
    if (text.empty()) return core::Error{"cannot parse integer from empty string"};
    if (std::optional<std::uint64_t> value = core::parse_u64(text)) return *value;
    // Refused: name why, as the service's own parser would.
    std::string_view digits = text;
    // The empty text has already returned, so front() has a character to read. A lone "+" leaves
    // no digits and is refused as an invalid digit.
    if (digits.front() == '+') digits.remove_prefix(1);
    const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!all_digits) return core::Error{"invalid digit found in string"};
    // Digits alone that were still refused exceed 64 bits, such as 18446744073709551616, one above
    // the largest value.
    return core::Error{"number too large to fit in target type"};
}

SellData sell_data_of(std::uint64_t input_units, std::uint64_t output_lamports, unsigned decimals, double invested_sol) {
    SellData d;
    // With 6 decimals, 1500000 units give 1.5 tokens.
    d.tokens_sold = static_cast<double>(input_units) / std::pow(10.0, static_cast<double>(decimals));
    d.sol_received = static_cast<double>(output_lamports) / LAMPORTS_PER_SOL;
    // Floating-point division by zero does not trap: 0 tokens give infinity, or NaN when no SOL
    // came in either.
    d.sell_price = d.sol_received / d.tokens_sold;
    d.pnl_sol = d.sol_received - invested_sol;
    // 0.6 SOL received on 0.5 invested is a P&L of 0.1 SOL, or 20 %.
    d.pnl_pct = d.pnl_sol / invested_sol * 100.0;
    return d;
}

SellData finite_sell_data(SellData data, double current_price, double cache_pnl_pct) {
    // Tokens sold for no SOL (a route whose rent took all it brought) sold
    // at 0: that price is what happened.
    const bool sold_for_nothing = data.tokens_sold > 0.0 && data.sol_received == 0.0 && data.sell_price == 0.0;
    // The negated comparison also catches a NaN token count, which `<= 0.0` would let through.
    if (!sold_for_nothing &&
        (!std::isfinite(data.sell_price) || data.sell_price <= 0.0 || !(data.tokens_sold > 0.0))) {
        data.sell_price = finite_or(current_price, 0.0);
    }
    // Only the percentage falls back to the cache; the SOL result keeps its own value.
    if (!std::isfinite(data.pnl_pct)) data.pnl_pct = finite_or(cache_pnl_pct, 0.0);
    data.tokens_sold = finite_or(data.tokens_sold, 0.0);
    data.sol_received = finite_or(data.sol_received, 0.0);
    data.pnl_sol = finite_or(data.pnl_sol, 0.0);
    return data;
}

// The answer, mint and pool are taken by reference and used across suspensions, so the caller must
// keep them alive until the task ends.
core::Task<core::Result<SellData>> extract_jupiter_sell_data(const core::Json& swap_result, const std::string& mint,
                                                             database_pool::DatabasePool& pool, double invested_sol,
                                                             DecimalsLookup lookup_decimals) {
    const core::Json* details = core::find_member(swap_result, "details");
    if (details == nullptr) co_return core::Error{"No details in Jupiter response"};
    const core::Json* execution = core::find_member(*details, "execution");
    if (execution == nullptr) co_return core::Error{"No execution in Jupiter response"};
    const core::Json* input = core::find_member(*execution, "inputAmountResult");
    // The amounts must be JSON strings: a bare number is refused here, before get_ref asks for a
    // string.
    if (input == nullptr || !input->is_string()) co_return core::Error{"No inputAmountResult"};
    const core::Json* output = core::find_member(*execution, "outputAmountResult");
    if (output == nullptr || !output->is_string()) co_return core::Error{"No outputAmountResult"};

    auto input_units = parse_amount_text(input->get_ref<const std::string&>());
    if (!input_units) co_return core::Error{"Failed to parse inputAmountResult: " + input_units.error()};
    auto output_lamports = parse_amount_text(output->get_ref<const std::string&>());
    if (!output_lamports) co_return core::Error{"Failed to parse outputAmountResult: " + output_lamports.error()};

    // The scale the sell itself was sized on: the metadata's decimals when a
    // source gave them, else the shared lookup (whose answers the sell has
    // just remembered); never a guess, which would book a thousandfold error.
    std::optional<std::uint8_t> decimals;
    auto reading = database_pool::get_token_metadata(pool, mint);
    auto metadata = co_await std::move(reading);
    // Both the read and the record must be there; a failed read is not an error yet, since the
    // lookup may still answer.
    if (metadata && *metadata) decimals = (**metadata).decimals;
    if (!decimals && lookup_decimals) {
        auto lookup = lookup_decimals(mint);
        auto found = co_await std::move(lookup);
        if (found) decimals = *found;
    }
    if (!decimals) co_return core::Error{"Token decimals unknown for " + mint};

    const SellData d = sell_data_of(*input_units, *output_lamports, *decimals, invested_sol);
    strategy::console_write("📊 [JUPITER-DATA] REAL execution:");
    strategy::console_line("   Tokens sold: {}", strategy::fixed(d.tokens_sold, 6));
    strategy::console_line("   SOL received: {}", strategy::fixed(d.sol_received, 9));
    strategy::console_line("   Real sell price: {} SOL/token", strategy::fixed(d.sell_price, 12));
    strategy::console_line("   Real P&L: {} SOL ({}%)", strategy::fixed(d.pnl_sol, 9), strategy::fixed(d.pnl_pct, 2));
    co_return d;
}

}  // namespace vexarin::trading
