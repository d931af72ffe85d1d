#include "balances/pnl_calculator.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"

namespace vexarin::balances::pnl_calculator {
namespace {

constexpr double LAMPORTS_PER_SOL = 1e9;

struct Side {
    const char* lower;   // "buy" / "sell" in the parse error
    const char* upper;   // "Buy" / "Sell" in the other errors
    const char* amount;  // member of details.execution
};

constexpr Side BUY{"buy", "Buy", "totalInputAmount"};
constexpr Side SELL{"sell", "Sell", "outputAmountResult"};

core::Result<core::Json> parse_side(std::string_view text, const Side& side) {
    auto doc = core::parse_json(text);
    if (!doc) return core::make_error(fmt::format("Failed to parse {} response: {}", side.lower, doc.error()));
    return doc;
}

core::Result<double> read_sol(const core::Json& doc, const Side& side) {
    const core::Json* details = core::find_member(doc, "details");
    const core::Json* execution = details ? core::find_member(*details, "execution") : nullptr;
    if (!execution) return core::make_error(fmt::format("{} response missing details.execution", side.upper));
    const core::Json* amount = core::find_member(*execution, side.amount);
    // Only a string of digits counts: a JSON number may already have lost
    // lamports to float rounding on the way in.
    const auto text = amount ? core::as_string(*amount) : std::nullopt;
    const auto lamports = text ? core::parse_u64(*text) : std::nullopt;
    if (!lamports) return core::make_error(fmt::format("{} execution missing {}", side.upper, side.amount));
    return static_cast<double>(*lamports) / LAMPORTS_PER_SOL;
}

core::Result<double> extract(std::string_view text, const Side& side) {
    auto doc = parse_side(text, side);
    if (!doc) return doc.take_error();
    return read_sol(*doc, side);
}

}  // namespace

core::Result<double> extract_sol_spent(std::string_view buy_response) { return extract(buy_response, BUY); }

core::Result<double> extract_sol_received(std::string_view sell_response) {
    return extract(sell_response, SELL);
}

core::Result<ExactPnl> calculate_exact_pnl(std::string_view buy_response, std::string_view sell_response) {
    auto buy = parse_side(buy_response, BUY);
    if (!buy) return buy.take_error();
    auto sell = parse_side(sell_response, SELL);
    if (!sell) return sell.take_error();
    auto spent = read_sol(*buy, BUY);
    if (!spent) return spent.take_error();
    auto received = read_sol(*sell, SELL);
    if (!received) return received.take_error();

    ExactPnl out;
    out.pnl_sol = *received - *spent;
    out.pnl_pct = *spent > 0.0 ? out.pnl_sol / *spent * 100.0 : 0.0;
    core::console("📊 [PNL-CALC] SOL spent: {} (incl. buy fees), SOL received: {} (after sell fees)",
                  core::format_float(*spent), core::format_float(*received));
    core::console("📊 [PNL-CALC] Net P&L: {} SOL ({}%)", core::format_float(out.pnl_sol),
                  core::format_fixed(out.pnl_pct, 2));
    return out;
}

}  // namespace vexarin::balances::pnl_calculator
