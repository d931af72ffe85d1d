#include "fees/trade_fees.hpp"

#include <algorithm>
#include <cmath>

#include "core/fields.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"

namespace vexarin::fees {
namespace {

const core::Logger LOG{"vexarin::fees::trade_fees"};

// What a sell expects to keep of its value when the caller names no slippage.
constexpr double kDefaultSellKeptShare = 0.99;

const core::RecordFields<TradeFeesBreakdown>& breakdown_fields() {
    using B = TradeFeesBreakdown;
    static const core::RecordFields<B> fields(
        "TradeFeesBreakdown", {
                                  core::field<&B::input_amount_sol>("input_amount_sol"),
                                  core::field<&B::gross_amount_sol>("gross_amount_sol"),
                                  core::field<&B::vexarin_platform_fee_sol>("vexarin_platform_fee_sol"),
                                  core::field<&B::priority_fee_sol>("priority_fee_sol"),
                                  core::field<&B::network_fee_sol>("network_fee_sol"),
                                  core::field<&B::slippage_impact_sol>("slippage_impact_sol"),
                                  core::field<&B::total_fees_sol>("total_fees_sol"),
                                  core::field<&B::net_amount_sol>("net_amount_sol"),
                                  core::field<&B::effective_price>("effective_price"),
                              });
    return fields;
}

}  // namespace

void to_json(core::Json& j, const TradeFeesBreakdown& fees) {
    j = core::write_fields<core::Json>(fees, breakdown_fields());
}

void to_json(core::OrderedJson& j, const TradeFeesBreakdown& fees) {
    j = core::write_fields<core::OrderedJson>(fees, breakdown_fields());
}

std::string trade_fees_json_text(const TradeFeesBreakdown& fees) { return core::dump_json(core::OrderedJson(fees)); }

core::Json trade_fees_json(const TradeFeesBreakdown& fees) { return core::Json(fees); }

TradeFeesBreakdown buy_fee_estimate(const TradingFees& settings, double amount_sol, double token_price,
                                    std::optional<double> slippage_percentage) {
    TradeFeesBreakdown b;
    b.input_amount_sol = amount_sol;
    b.gross_amount_sol = amount_sol;
    b.vexarin_platform_fee_sol = amount_sol * PLATFORM_FEE_RATE;
    b.priority_fee_sol = settings.priority_fee_sol;
    b.network_fee_sol = settings.network_fee_sol;
    b.total_fees_sol = (b.vexarin_platform_fee_sol + b.priority_fee_sol) + b.network_fee_sol;
    b.net_amount_sol = amount_sol - b.total_fees_sol;
    b.effective_price =
        token_price > 0.0 && b.net_amount_sol > 0.0 ? (b.total_fees_sol / amount_sol + 1.0) * token_price : 0.0;
    const double slippage = slippage_percentage.value_or(settings.slippage_percentage);
    b.slippage_impact_sol = slippage / 100.0 * b.net_amount_sol;
    return b;
}

TradeFeesBreakdown sell_fee_estimate(const TradingFees& settings, double token_amount, double token_price,
                                     std::optional<double> slippage_percentage) {
    const double kept_share = slippage_percentage ? 1.0 - *slippage_percentage / 100.0 : kDefaultSellKeptShare;
    const double value = token_amount * token_price;
    TradeFeesBreakdown b;
    b.gross_amount_sol = (kept_share * token_price) * token_amount;
    b.vexarin_platform_fee_sol = b.gross_amount_sol * PLATFORM_FEE_RATE;
    b.priority_fee_sol = settings.priority_fee_sol;
    b.network_fee_sol = settings.network_fee_sol;
    b.total_fees_sol = (b.priority_fee_sol + b.vexarin_platform_fee_sol) + b.network_fee_sol;
    b.net_amount_sol = b.gross_amount_sol - b.total_fees_sol;
    b.slippage_impact_sol = value - b.gross_amount_sol;
    b.effective_price = token_amount > 0.0 ? b.net_amount_sol / token_amount : 0.0;
    return b;
}

std::pair<double, double> current_fees(const TradingFees& settings) {
    return {settings.priority_fee_sol, settings.network_fee_sol};
}

SwapSlippage clamp_swap_slippage(double requested, SwapSide side) {
    SwapSlippage used;
    used.percentage = std::isnan(requested)
                          ? MIN_SLIPPAGE_PERCENTAGE
                          : std::clamp(requested, MIN_SLIPPAGE_PERCENTAGE, MAX_SLIPPAGE_PERCENTAGE);
    // Truncated, not rounded: what the swap service is asked for never
    // exceeds what the user allowed.
    used.bps = static_cast<std::uint32_t>(used.percentage * 100.0);
    if (!(used.percentage == requested)) {
        const std::string original = core::format_float(requested);
        const std::string kept = core::format_float(used.percentage);
        if (side == SwapSide::buy) {
            LOG.warn("⚠️ SLIPPAGE CLAMPED - Original: {}%, Used: {}% (max 50%)", original, kept);
        } else {
            LOG.warn("⚠️ SELL SLIPPAGE CLAMPED - Original: {}%, Used: {}% (max 50%)", original, kept);
        }
    }
    return used;
}

}  // namespace vexarin::fees
