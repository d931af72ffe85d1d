// The priced buy and sell: a simulated swap's fees in the breakdown, the
// estimates standing in only for the expected missing-account failure (the
// sell's tokens valued at the price the agent knows), any other failure
// reported and counted nowhere, and every total the sum of its parts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "fee_fixture.hpp"
#include "fees/fees_calculator.hpp"

namespace vexarin::fees::test {
namespace {

using json = core::Json;
using ::vexarin::testing::RpcAnswer;

// The first two values are the priority and network fee that the estimates below must show.
// Simulated swaps report a priority fee of 0.0001 instead, so a breakdown reveals which source
// priced it.
constexpr TradingFees kSettings{0.00005, 0.000005, 1.0};

// The net is taken from the gross amount and not from the input, because a simulated sell's input
// is a token count. The slippage impact is reported beside the fees and is not part of their
// total.
void expect_total_is_its_parts(const TradeFeesBreakdown& b) {
    EXPECT_DOUBLE_EQ(b.total_fees_sol, b.vexarin_platform_fee_sol + b.priority_fee_sol + b.network_fee_sol);
    EXPECT_DOUBLE_EQ(b.net_amount_sol, b.gross_amount_sol - b.total_fees_sol);
}

class FeesCalculatorTest : public FeeFixture {
protected:
    // Gives the token 6 decimals, which turns 1000 tokens into 1,000,000,000 base units, and
    // supplies a swap transaction to simulate. Each test then sets what the simulation answers, or
    // replaces the quote.
    FeesCalculatorTest() {
        helius.answer("getTokenSupply", RpcAnswer::result({{"value", {{"amount", "1"}, {"decimals", 6}}}}));
        quotes->swap = SimulationSwap{base64_of(sample_transaction(1)), std::nullopt, 300000, false};
    }
    // Builds a calculator whose price lookup gives the same answer for every token; without an
    // argument the price is unknown. The lambda captures the price by value because it is called
    // after this function has returned.
    FeesCalculator fees(std::optional<double> cached_price = std::nullopt) {
        return FeesCalculator(calculator(), kSettings,
                              [cached_price](const std::string&) { return cached_price; });
    }
    // The fee is the whole charge in lamports and the priority fee a share of it. The network fee
    // is the rest: 105,000 less 100,000 leaves 5,000 lamports, or 0.000005 SOL.
    void simulation_reports_fee(std::uint64_t lamports, std::uint64_t priority_lamports) {
        helius.answer("simulateTransaction",
                      RpcAnswer::result({{"value", {{"err", nullptr},
                                                    {"fee", lamports},
                                                    {"prioritizationFee", priority_lamports},
                                                    {"logs", {"Program log: ok"}}}}}));
    }
    // The answer itself arrives normally and carries an error inside its value. AccountNotFound in
    // that error is the marker that lets the estimates stand in.
    void simulation_finds_no_account() {
        helius.answer("simulateTransaction",
                      RpcAnswer::result({{"value", {{"err", {{"InstructionError", {3, "AccountNotFound"}}}}}}}));
    }
};

// The platform fee is 0.5 % of the gross amount, so 1 SOL pays 0.005. With 0.0001 priority and
// 0.000005 network fee the total is 0.005105, which leaves 0.994895 net.
TEST_F(FeesCalculatorTest, ASimulatedBuyCountsThePlatformFeeOnceAndTheSimulationOnce) {
    simulation_reports_fee(105000, 100000);
    auto priced = run(fees().calculate_buy_fees_with_helius_simulation(kTokenMint, 1.0, 1.0));
    ASSERT_TRUE(priced) << priced.error();
    ASSERT_TRUE(priced->simulation);
    const TradeFeesBreakdown& b = priced->breakdown;
    EXPECT_DOUBLE_EQ(b.input_amount_sol, 1.0);
    EXPECT_DOUBLE_EQ(b.gross_amount_sol, 1.0);
    EXPECT_DOUBLE_EQ(b.vexarin_platform_fee_sol, 0.005);
    EXPECT_DOUBLE_EQ(b.priority_fee_sol, 0.0001);
    EXPECT_DOUBLE_EQ(b.network_fee_sol, 0.000005);
    EXPECT_DOUBLE_EQ(b.total_fees_sol, 0.005105);  // not 0.010105: the platform fee once
    EXPECT_DOUBLE_EQ(b.net_amount_sol, 0.994895);
    // Price and slippage are passed on from the simulation, whereas the estimates work out their
    // own.
    EXPECT_DOUBLE_EQ(b.effective_price, priced->simulation->effective_price);
    EXPECT_DOUBLE_EQ(b.slippage_impact_sol, priced->simulation->slippage_impact_sol);
    expect_total_is_its_parts(b);
    // The same fees as the estimate with those two fees: simulated or not, one formula.
    const TradeFeesBreakdown estimate =
        buy_fee_estimate(TradingFees{0.0001, 0.000005, 1.0}, 1.0, 0.0, 1.0);
    EXPECT_DOUBLE_EQ(b.total_fees_sol, estimate.total_fees_sol);

    const SimulationFeeStatsReport totals = stats.report();
    EXPECT_EQ(totals.helius_success_count, 1u);
    EXPECT_EQ(totals.total_trades_calculated, 1u);
    // Only the 105,000 simulated lamports enter the success total; the platform fee of 0.005 stays
    // out. The fallback total differs here: it takes the full fees of the estimate, platform fee
    // included.
    EXPECT_DOUBLE_EQ(totals.helius_total_fees_sol, 0.000105);
    EXPECT_EQ(totals.fallback_count, 0u);
}

// On a sell the fees are charged on the SOL that comes out, 0.99 here: 0.00495 platform fee plus
// 0.000105 simulated fees make 0.005055 and leave 0.984945 net.
TEST_F(FeesCalculatorTest, ASimulatedSellTakesItsFeesFromTheSolItYields) {
    simulation_reports_fee(105000, 100000);
    quotes->quote = SimulationQuote{json{{"route", "sell"}}, "1000000000", "990000000", "0"};  // 1000 tokens → 0.99 SOL
    auto priced = run(fees().calculate_sell_fees_with_helius_simulation(kTokenMint, 1000.0, 1.0));
    ASSERT_TRUE(priced) << priced.error();
    ASSERT_TRUE(priced->simulation);
    const TradeFeesBreakdown& b = priced->breakdown;
    EXPECT_DOUBLE_EQ(b.input_amount_sol, 1000.0);  // a token count on this side
    EXPECT_DOUBLE_EQ(b.gross_amount_sol, 0.99);
    EXPECT_DOUBLE_EQ(b.vexarin_platform_fee_sol, 0.99 * 0.005);
    EXPECT_DOUBLE_EQ(b.total_fees_sol, 0.99 * 0.005 + 0.0001 + 0.000005);
    expect_total_is_its_parts(b);
    // One priced sell asks for one quote; the size is checked before the first entry is read.
    ASSERT_EQ(quotes->asked.size(), 1u);
    EXPECT_EQ(quotes->asked[0].side, "sell");
    EXPECT_EQ(quotes->asked[0].token_amount, 1'000'000'000u);  // 1000 tokens of 6 decimals
    EXPECT_EQ(stats.report().helius_success_count, 1u);
}

// The simulation wallet owns no account for the token: the estimates stand in.
TEST_F(FeesCalculatorTest, TheExpectedMissingAccountGivesTheEstimateCountedOnceAsAFallback) {
    // The two prices are separate so that a row can show which wins: the caller's comes first, and
    // the cached one is used when the caller gives none.
    struct Case {
        const char* name;
        bool buy;
        double amount;
        double slippage;
        std::optional<double> given_price;   // the caller's current price
        std::optional<double> cached_price;  // the token cache's
        TradeFeesBreakdown want;
    };
    // Buy: 0.005 + 0.00005 + 0.000005 = 0.005055 in fees, 0.994945 net, and the slippage is 1 % of
    // that net, or 50 % when 80 % is asked. Sell: 1000 tokens at 0.001 are 1 SOL, less 1 %
    // slippage gives 0.99 gross, and after 0.005005 in fees 0.984995 remains, or 0.000984995 per
    // token. Without a price the gross is 0 and the two fixed fees make the net negative.
    const Case cases[] = {
        {"buy of 1 SOL at 1 %", true, 1.0, 1.0, std::nullopt, std::nullopt,
         {1.0, 1.0, 0.005, 0.00005, 0.000005, 0.00994945, 0.005055, 0.994945, 0.0}},
        {"buy asking 80 % uses 50 %", true, 1.0, 80.0, std::nullopt, std::nullopt,
         {1.0, 1.0, 0.005, 0.00005, 0.000005, 0.4974725, 0.005055, 0.994945, 0.0}},
        {"sell of 1000 tokens at the caller's price", false, 1000.0, 1.0, 0.001, 0.5,
         {0.0, 0.99, 0.00495, 0.00005, 0.000005, 0.01, 0.005005, 0.984995, 0.000984995}},
        {"sell at the token cache's price", false, 1000.0, 1.0, std::nullopt, 0.001,
         {0.0, 0.99, 0.00495, 0.00005, 0.000005, 0.01, 0.005005, 0.984995, 0.000984995}},
        {"sell of a token without a known price", false, 1000.0, 1.0, std::nullopt, std::nullopt,
         {0.0, 0.0, 0.0, 0.00005, 0.000005, 0.0, 0.000055, -0.000055, -0.000000055}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share the fixture's totals, so without this reset the counts of exactly 1 below
        // would hold for the first row alone.
        stats.reset();
        simulation_finds_no_account();
        auto calculator = fees(c.cached_price);
        auto priced = c.buy ? run(calculator.calculate_buy_fees_with_helius_simulation(kTokenMint, c.amount, c.slippage))
                            : run(calculator.calculate_sell_fees_with_helius_simulation(kTokenMint, c.amount,
                                                                                        c.slippage, c.given_price));
        ASSERT_TRUE(priced) << priced.error();
        // An empty simulation is how a caller tells an estimate from a simulated result, since
        // both succeed with a full breakdown.
        EXPECT_FALSE(priced->simulation);
        const TradeFeesBreakdown& b = priced->breakdown;
        EXPECT_DOUBLE_EQ(b.input_amount_sol, c.want.input_amount_sol);
        EXPECT_DOUBLE_EQ(b.gross_amount_sol, c.want.gross_amount_sol);
        EXPECT_DOUBLE_EQ(b.vexarin_platform_fee_sol, c.want.vexarin_platform_fee_sol);
        EXPECT_DOUBLE_EQ(b.priority_fee_sol, c.want.priority_fee_sol);
        EXPECT_DOUBLE_EQ(b.network_fee_sol, c.want.network_fee_sol);
        EXPECT_NEAR(b.slippage_impact_sol, c.want.slippage_impact_sol, 1e-15);
        EXPECT_DOUBLE_EQ(b.total_fees_sol, c.want.total_fees_sol);
        EXPECT_DOUBLE_EQ(b.net_amount_sol, c.want.net_amount_sol);
        EXPECT_NEAR(b.effective_price, c.want.effective_price, 1e-18);
        expect_total_is_its_parts(b);

        const SimulationFeeStatsReport totals = stats.report();
        EXPECT_EQ(totals.helius_success_count, 0u);
        EXPECT_EQ(totals.helius_failure_count, 1u);
        EXPECT_EQ(totals.fallback_count, 1u);
        EXPECT_EQ(totals.total_trades_calculated, 1u);
        // The totals keep whole millionths of a SOL, cut and not rounded, so a sum may come out up
        // to one millionth below the exact fee. The tolerance allows for that.
        EXPECT_NEAR(totals.fallback_total_fees_sol, c.want.total_fees_sol, 1e-6);
    }
}

// The calculators are given a known price of 0.001, so a sell estimate would be possible; it is
// the kind of failure that rules it out. The marker is matched with its letter case, so
// "accountnotfound" is reported like any other error.
TEST_F(FeesCalculatorTest, AnyOtherFailureIsReportedAndCountsNothing) {
    struct Case {
        const char* name;
        bool buy;
        core::Error quote_error;
        const char* want_prefix;
    };
    const Case cases[] = {
        {"buy, the quote refused", true, core::Error{"Jupiter API error 500 Internal Server Error: down"},
         "❌ SIMULATION PIPELINE FAILED: Failed to fetch Jupiter buy quote: Jupiter API error 500"},
        {"sell, the marker in other letters is not the expected failure", false,
         core::Error{"accountnotfound"}, "❌ SELL SIMULATION PIPELINE FAILED: Failed to fetch Jupiter sell quote: "
                                          "accountnotfound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quotes->quote = c.quote_error;
        // Lines of the previous row are dropped, so that the last printed line checked below
        // belongs to this call.
        printed.clear();
        auto priced = c.buy ? run(fees(0.001).calculate_buy_fees_with_helius_simulation(kTokenMint, 1.0, 1.0))
                            : run(fees(0.001).calculate_sell_fees_with_helius_simulation(kTokenMint, 10.0, 1.0));
        ASSERT_FALSE(priced);
        // A match at position 0 means the error starts with the expected text, which names the
        // stage that failed. What follows the prefix is left open.
        EXPECT_EQ(priced.error().rfind(c.want_prefix, 0), 0u) << priced.error();
        // The totals are not reset between the rows, so they must still be all zero after both
        // failures.
        EXPECT_EQ(to_ordered_json(stats.report()), to_ordered_json(SimulationFeeStatsReport{}));
        ASSERT_FALSE(printed.empty());
        EXPECT_NE(printed.back().find("simulate_swap_transaction FAILED: "), std::string::npos) << printed.back();
    }
}

// The percentage is clamped to 0 to 50 and then cut to whole basis points: 80 gives 5000, and -1
// and NaN give 0. 0.29 gives 28, because 0.29 times 100 is slightly below 29 as a double.
TEST_F(FeesCalculatorTest, TheSlippageIsClampedBeforeTheQuoteIsAsked) {
    simulation_reports_fee(5000, 0);
    for (const auto& [asked, bps] : {std::pair{80.0, 5000u}, {-1.0, 0u}, {std::nan(""), 0u}, {0.29, 28u}}) {
        // Empties the record of asked quotes, so that the size check proves one quote for each
        // call.
        quotes->asked.clear();
        ASSERT_TRUE(run(fees().calculate_buy_fees_with_helius_simulation(kTokenMint, 1.0, asked)));
        ASSERT_EQ(quotes->asked.size(), 1u);
        EXPECT_EQ(quotes->asked[0].slippage_bps, bps) << asked;
    }
}

}  // namespace
}  // namespace vexarin::fees::test
