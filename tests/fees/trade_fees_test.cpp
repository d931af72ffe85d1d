// The fee estimates of a buy and a sell from the fee settings, their two JSON
// forms, and the slippage a priced swap works with.
#include "fees/trade_fees.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace vexarin::fees {
namespace {

using core::Json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The settings' defaults, spelled out: the figures below are computed from them.
const TradingFees kFees{0.00005, 0.000005, 1.0};

// Equal to float precision: the figures are sums and products of decimals
// that binary floats hold only approximately.
void expect_close(double actual, double expected, const char* what) {
    const double tolerance = 1e-12 * std::max(1.0, std::fabs(expected));
    EXPECT_NEAR(actual, expected, tolerance) << what;
}

void expect_breakdown(const TradeFeesBreakdown& b, const TradeFeesBreakdown& want) {
    expect_close(b.input_amount_sol, want.input_amount_sol, "input_amount_sol");
    expect_close(b.gross_amount_sol, want.gross_amount_sol, "gross_amount_sol");
    expect_close(b.vexarin_platform_fee_sol, want.vexarin_platform_fee_sol, "vexarin_platform_fee_sol");
    expect_close(b.priority_fee_sol, want.priority_fee_sol, "priority_fee_sol");
    expect_close(b.network_fee_sol, want.network_fee_sol, "network_fee_sol");
    expect_close(b.slippage_impact_sol, want.slippage_impact_sol, "slippage_impact_sol");
    expect_close(b.total_fees_sol, want.total_fees_sol, "total_fees_sol");
    expect_close(b.net_amount_sol, want.net_amount_sol, "net_amount_sol");
    expect_close(b.effective_price, want.effective_price, "effective_price");
}

// The platform fee is counted once: the total is exactly its three parts.
void expect_total_is_its_parts(const TradeFeesBreakdown& b) {
    EXPECT_EQ(b.total_fees_sol, (b.vexarin_platform_fee_sol + b.priority_fee_sol) + b.network_fee_sol);
    EXPECT_EQ(b.net_amount_sol, b.gross_amount_sol - b.total_fees_sol);
}

struct EstimateCase {
    const char* name;
    bool buy;
    double amount;
    double price;
    std::optional<double> slippage;
    TradeFeesBreakdown want;
};

TEST(TradeFeesTest, EstimatesOfABuyAndASell) {
    const std::vector<EstimateCase> cases = {
        // 1 SOL at 0.001: platform 0.5 %, the fees' share raises the price.
        {"buy at a price", true, 1.0, 0.001, 1.0,
         {1.0, 1.0, 0.005, 0.00005, 0.000005, 0.00994945, 0.005055, 0.994945, 0.001005055}},
        // No price known: the same fees, no effective price.
        {"buy without a price", true, 1.0, 0.0, 1.0,
         {1.0, 1.0, 0.005, 0.00005, 0.000005, 0.00994945, 0.005055, 0.994945, 0.0}},
        // No slippage given: the settings' own (1 %) is used on a buy.
        {"buy with the settings' slippage", true, 1.0, 0.001, std::nullopt,
         {1.0, 1.0, 0.005, 0.00005, 0.000005, 0.00994945, 0.005055, 0.994945, 0.001005055}},
        // Fees above the amount: nothing left, no effective price.
        {"buy smaller than its fees", true, 0.00001, 0.001, 0.0,
         {0.00001, 0.00001, 0.00000005, 0.00005, 0.000005, 0.0, 0.00005505, -0.00004505, 0.0}},
        // 1000 tokens at 0.001 without a slippage: 1 % is expected lost, and
        // the fees come out of the 0.99 SOL left.
        {"sell without a slippage", false, 1000.0, 0.001, std::nullopt,
         {0.0, 0.99, 0.00495, 0.00005, 0.000005, 0.01, 0.005005, 0.984995, 0.000984995}},
        {"sell with 5 % slippage", false, 1000.0, 0.001, 5.0,
         {0.0, 0.95, 0.00475, 0.00005, 0.000005, 0.05, 0.004805, 0.945195, 0.000945195}},
        {"sell without slippage loss", false, 1000.0, 0.001, 0.0,
         {0.0, 1.0, 0.005, 0.00005, 0.000005, 0.0, 0.005055, 0.994945, 0.000994945}},
        // Tokens without a price are worth nothing: only the fixed fees remain.
        {"sell without a price", false, 1000.0, 0.0, std::nullopt,
         {0.0, 0.0, 0.0, 0.00005, 0.000005, 0.0, 0.000055, -0.000055, -0.000000055}},
        // No tokens: no price per token can be formed.
        {"sell of no tokens", false, 0.0, 0.001, std::nullopt,
         {0.0, 0.0, 0.0, 0.00005, 0.000005, 0.0, 0.000055, -0.000055, 0.0}},
    };
    for (const EstimateCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TradeFeesBreakdown b = c.buy ? buy_fee_estimate(kFees, c.amount, c.price, c.slippage)
                                           : sell_fee_estimate(kFees, c.amount, c.price, c.slippage);
        expect_breakdown(b, c.want);
        expect_total_is_its_parts(b);
    }
}

TEST(TradeFeesTest, TheSettingsDecideTheFixedFeesAndTheBuysDefaultSlippage) {
    const TradingFees own{0.0002, 0.00001, 3.0};
    const TradeFeesBreakdown buy = buy_fee_estimate(own, 2.0, 0.0);
    EXPECT_EQ(buy.priority_fee_sol, 0.0002);
    EXPECT_EQ(buy.network_fee_sol, 0.00001);
    expect_close(buy.slippage_impact_sol, 0.03 * buy.net_amount_sol, "the settings' 3 %");
    expect_close(buy_fee_estimate(own, 2.0, 0.0, 10.0).slippage_impact_sol, 0.1 * buy.net_amount_sol, "given 10 %");

    // A sell expects 1 % lost when none is given, whatever the settings say.
    const TradeFeesBreakdown sell = sell_fee_estimate(own, 100.0, 0.01);
    expect_close(sell.gross_amount_sol, 0.99, "gross");
    EXPECT_EQ(sell.priority_fee_sol, 0.0002);
    EXPECT_EQ(sell.network_fee_sol, 0.00001);

    EXPECT_EQ(current_fees(own), std::make_pair(0.0002, 0.00001));
}

TEST(TradeFeesTest, TheTextWriterKeepsFieldOrderAndTheValueWriterSortsKeys) {
    TradeFeesBreakdown b;
    b.input_amount_sol = 1.0;
    b.gross_amount_sol = 1.0;
    b.vexarin_platform_fee_sol = 0.005;
    b.priority_fee_sol = 0.00005;
    b.network_fee_sol = 0.000005;
    b.slippage_impact_sol = kNaN;
    b.total_fees_sol = kInf;
    b.net_amount_sol = -kInf;
    b.effective_price = 0.0;
    EXPECT_EQ(trade_fees_json_text(b),
              R"({"input_amount_sol":1.0,"gross_amount_sol":1.0,"vexarin_platform_fee_sol":0.005,)"
              R"("priority_fee_sol":5e-05,"network_fee_sol":5e-06,"slippage_impact_sol":null,)"
              R"("total_fees_sol":null,"net_amount_sol":null,"effective_price":0.0})");

    const Json value = trade_fees_json(b);
    EXPECT_EQ(core::dump_json(value),
              R"({"effective_price":0.0,"gross_amount_sol":1.0,"input_amount_sol":1.0,"net_amount_sol":null,)"
              R"("network_fee_sol":5e-06,"priority_fee_sol":5e-05,"slippage_impact_sol":null,)"
              R"("total_fees_sol":null,"vexarin_platform_fee_sol":0.005})");

    // A whole estimate reads back to the same figures.
    const TradeFeesBreakdown sell = sell_fee_estimate(kFees, 1000.0, 0.001);
    auto parsed = core::parse_json(trade_fees_json_text(sell));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ((*parsed)["net_amount_sol"].get<double>(), sell.net_amount_sol);
    EXPECT_EQ((*parsed)["effective_price"].get<double>(), sell.effective_price);
    EXPECT_EQ(parsed->size(), 9u);
}

TEST(TradeFeesTest, APricedSwapsSlippageIsClampedAndTruncatedToBasisPoints) {
    struct Case {
        double requested;
        SwapSide side;
        double used;
        std::uint32_t bps;
        const char* warning;  // null: none
    };
    const std::vector<Case> cases = {
        {80.0, SwapSide::buy, 50.0, 5000, "⚠️ SLIPPAGE CLAMPED - Original: 80%, Used: 50% (max 50%)"},
        {80.0, SwapSide::sell, 50.0, 5000, "⚠️ SELL SLIPPAGE CLAMPED - Original: 80%, Used: 50% (max 50%)"},
        {-1.0, SwapSide::buy, 0.0, 0, "⚠️ SLIPPAGE CLAMPED - Original: -1%, Used: 0% (max 50%)"},
        {kNaN, SwapSide::buy, 0.0, 0, "⚠️ SLIPPAGE CLAMPED - Original: NaN%, Used: 0% (max 50%)"},
        {kNaN, SwapSide::sell, 0.0, 0, "⚠️ SELL SLIPPAGE CLAMPED - Original: NaN%, Used: 0% (max 50%)"},
        {kInf, SwapSide::sell, 50.0, 5000, "⚠️ SELL SLIPPAGE CLAMPED - Original: inf%, Used: 50% (max 50%)"},
        // 0.29 × 100 is just below 29.
        {0.29, SwapSide::buy, 0.29, 28, nullptr},
        {1.0, SwapSide::buy, 1.0, 100, nullptr},
        {2.5, SwapSide::sell, 2.5, 250, nullptr},
        {0.0, SwapSide::sell, 0.0, 0, nullptr},
        {50.0, SwapSide::buy, 50.0, 5000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        core::LogCapture log(core::LogLevel::Warn);
        const SwapSlippage used = clamp_swap_slippage(c.requested, c.side);
        EXPECT_EQ(used.percentage, c.used);
        EXPECT_EQ(used.bps, c.bps);
        const auto records = log.records();
        if (c.warning == nullptr) {
            EXPECT_TRUE(records.empty());
        } else {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].level, core::LogLevel::Warn);
            EXPECT_EQ(records[0].message, c.warning);
        }
    }
}

}  // namespace
}  // namespace vexarin::fees
