// A full sale in simulation from the cache price to the closed trade: its
// fees (simulated, or the estimate when the simulation fails), the simulated
// swap's record, the money the store settled, the balance report, the
// events and the console report; the tokens a full sale sells once steps
// have sold part of the position; and what closing errors do to the call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.hpp"
#include "database_pool/pool_fixture.hpp"
#include "exit_rules_fixture.hpp"
#include "trading/sell_execution.hpp"
#include "trading/sell_report.hpp"

namespace vexarin::trading::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

fees::PricedSwapFees simulated_sale() {
    fees::PricedSwapFees p;
    p.breakdown.gross_amount_sol = 1.25;
    p.breakdown.vexarin_platform_fee_sol = 0.00625;
    p.breakdown.priority_fee_sol = 0.003;
    p.breakdown.network_fee_sol = 0.00075;
    p.breakdown.total_fees_sol = 0.01;
    p.breakdown.net_amount_sol = 1.24;
    p.breakdown.effective_price = 0.62;
    fees::SwapSimulationResult sim;
    sim.total_fee_sol = 0.0001;
    sim.effective_price = 0.62;
    sim.out_amount = 1.24;
    sim.transaction_base64 = "AQID";
    sim.simulation_logs = {"Program log: Instruction: Route"};
    p.simulation = sim;
    return p;
}

using SellExecutionTest = ExitRulesTest;

TEST_F(SellExecutionTest, ATrailingStopInSimulationClosesTheTradeWithTheSimulatedFeesAndAnnouncesIt) {
    simulated_fees_ = simulated_sale();
    const std::string id = put({.max_change_pct = 40.0});
    price(0.6);  // +20 %, below the threshold of 32 %
    ASSERT_TRUE(check(id));

    const model::TradeRecord t = stored(id);
    ASSERT_EQ(t.status, model::TradeStatus::closed);
    const std::string reason = "🔒 TRAILING STOP 20.00% (peak 40.00%, threshold 32.00%)";
    EXPECT_EQ(t.close_reason.value_or(""), reason);
    // Stored at the price of the sale booked: 1.25 SOL for 2 tokens.
    EXPECT_DOUBLE_EQ(t.sell_price.value_or(0), 0.625);
    EXPECT_DOUBLE_EQ(t.effective_sell_price, 0.625);
    EXPECT_DOUBLE_EQ(t.change_pct, 25.0);
    // The store settled the sale's gross SOL and its fees.
    EXPECT_NEAR(t.total_sold_sol, 1.25, 1e-12);
    EXPECT_NEAR(t.realized_pnl, 0.25, 1e-12);
    EXPECT_NEAR(t.total_fees_sol, 0.01, 1e-12);
    EXPECT_NEAR(t.net_pnl, 0.24, 1e-12);
    expect_money_rule(t);

    // The fees were simulated on both tokens at the configured slippage + 5 %.
    ASSERT_EQ(fee_requests_.size(), 1u);
    EXPECT_EQ(fee_requests_[0].mint, "MintA");
    EXPECT_DOUBLE_EQ(fee_requests_[0].tokens, 2.0);
    EXPECT_DOUBLE_EQ(fee_requests_[0].slippage_percentage, 6.0);
    auto breakdown = core::parse_json(t.sell_fees_breakdown.value_or(""));
    ASSERT_TRUE(breakdown) << breakdown.error();
    EXPECT_DOUBLE_EQ(breakdown->at("gross_amount_sol").get<double>(), 1.25);
    EXPECT_DOUBLE_EQ(breakdown->at("total_fees_sol").get<double>(), 0.01);

    // The simulated swap's record: fixed slippage and compute units whatever
    // the configuration says, keys sorted at every level.
    const std::string response = t.sell_response_raw.value_or("");
    EXPECT_THAT(response, StartsWith(R"({"calculated_values":{"effective_price":0.62,"helius_fee_sol":0.0001,)"));
    auto details = core::parse_json(response);
    ASSERT_TRUE(details) << details.error();
    EXPECT_EQ(details->at("signature"), "SIM_1767225600000");
    EXPECT_EQ(details->at("success"), true);
    EXPECT_EQ(details->at("simulation_mode"), true);
    EXPECT_EQ(details->at("jupiter_quote"), (core::Json{{"in_amount", 2'000'000'000ULL},
                                                        {"out_amount", 1'240'000'000ULL},
                                                        {"price_impact_pct", "0"},
                                                        {"slippage_bps", 2500}}));
    EXPECT_EQ(details->at("helius_simulation"), (core::Json{{"err", nullptr},
                                                            {"fee", 100'000},
                                                            {"logs", {"Program log: Instruction: Route"}},
                                                            {"unitsConsumed", 150000}}));
    EXPECT_EQ(details->at("calculated_values").at("token_amount"), 2.0);

    // The balance manager hears of the realised P&L the store settled.
    ASSERT_EQ(closed_reports_.size(), 1u);
    EXPECT_NEAR(closed_reports_[0].realized_pnl, 0.25, 1e-12);
    EXPECT_DOUBLE_EQ(closed_reports_[0].amount_sol, 1.0);
    EXPECT_EQ(notices_, std::vector<std::string>{id});

    // "trade-closed", then "closed-trade" with the trade as this call read it.
    auto closed = neighbours_.payload_of("trade-closed");
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, (core::Json{{"buy_price", 0.5},
                                   {"max_change_pct", 40.0},
                                   {"pnl_pct", 25.0},
                                   {"pnl_sol", 2.0 * (0.625 - 0.5)},
                                   {"reason", reason},
                                   {"sell_price", 0.625},
                                   {"trade_id", id}}));
    ASSERT_EQ(closed_trade_events_.size(), 1u);
    EXPECT_EQ(closed_trade_events_[0].id, id);
    EXPECT_EQ(closed_trade_events_[0].status, model::TradeStatus::open);
    EXPECT_TRUE(neighbours_.saw("analytics-update"));

    // The console report's key lines.
    const std::string L = "[SELL-" + id + "]";
    EXPECT_TRUE(console_.contains("💸 " + L + " *** SELL SIGNAL TRIGGERED ***"));
    EXPECT_TRUE(console_.contains("💸 " + L + "    🪙 Tokens to Sell: 2.000000 tokens"));
    EXPECT_TRUE(console_.contains("💸 " + L + " 🔥 REASON: " + reason));
    EXPECT_TRUE(console_.contains("║   " + L + "   Slippage: 600 bps (6.00%)"));
    EXPECT_TRUE(console_.contains("║     " + L + " Program Logs:") || console_.contains("║   " + L + " Program Logs:"));
    EXPECT_TRUE(console_.contains("║   " + L + " Net P&L: 0.190000000 SOL (19.00%)"));
    EXPECT_TRUE(console_.contains(
        "💸 [SELL-ENGINE] SELL FEES RESULT: total_fees_sol=0.010000000, net_pnl=0.190000000, fee_percentage=5.00%"));
    EXPECT_TRUE(console_.contains("🔍 [SELL-ENGINE] Comparison result: trade.mode == 'real' = false"));
    EXPECT_TRUE(console_.contains("📊 [SELL-ENGINE] Analytics update emitted - PortfolioChart will refresh"));

    // The engine's next check ends at once, with the kind that ends the
    // engine without a warning.
    auto again = check(id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Trade already closed");
    EXPECT_EQ(again.error_kind(), core::ErrorKind::already_closed);
    EXPECT_EQ(fee_requests_.size(), 1u);
}

// The fee simulation prices a sale on the market's quote, a little below the
// cache price that fired the exit: every exit stores the price and change of
// the sale it booked (its proceeds per token), the closed row's current price
// is that price too, and the change is the realised P&L of the sale.
TEST_F(SellExecutionTest, EveryExitStoresThePriceAndChangeOfTheSaleItBooked) {
    const struct {
        const char* exit;
        TradeSetup setup;
        double trigger_price;
    } cases[] = {
        {"forced stop loss", {}, 0.35},  // -30 %, threshold -20 %
        {"trailing stop", {.max_change_pct = 40.0}, 0.6},
        {"last take-profit step",
         {.take_profit_mode = "partial_steps",
          .steps_json = R"([{"id":"s1","profit_pct_target":10.0,"sell_percentage":100.0,"status":"pending"}])"},
         0.6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exit);
        // Two tokens whose quote is 0.1 % below the cache price.
        const double quoted = c.trigger_price * 0.999;
        fees::PricedSwapFees quote;
        quote.breakdown.gross_amount_sol = 2.0 * quoted;
        quote.breakdown.total_fees_sol = 0.001;
        quote.breakdown.net_amount_sol = 2.0 * quoted - 0.001;
        simulated_fees_ = quote;
        const std::string id = put(c.setup);
        side().exec("UPDATE trades SET current_price = buy_price WHERE id = '" + id + "'");
        price(c.trigger_price);
        ASSERT_TRUE(check(id));

        const model::TradeRecord t = stored(id);
        ASSERT_EQ(t.status, model::TradeStatus::closed);
        EXPECT_NEAR(t.total_sold_sol, 2.0 * quoted, 1e-12);
        EXPECT_NEAR(t.sell_price.value_or(0), quoted, 1e-12);
        EXPECT_NEAR(t.current_price, quoted, 1e-12) << "the closed row's current price is the sale's";
        const double change = (quoted - 0.5) / 0.5 * 100.0;
        EXPECT_NEAR(t.change_pct, change, 1e-9);
        EXPECT_NEAR(t.final_change_pct.value_or(0), change, 1e-9);
        EXPECT_NEAR(t.change_pct, t.realized_pnl / t.amount_sol * 100.0, 1e-9) << "the change is what was booked";
        expect_money_rule(t);
    }
}

TEST_F(SellExecutionTest, AFailedFeeSimulationStillClosesWithTheEstimateAndNoSwapRecord) {
    simulated_fees_.reset();
    const std::string id = put({.max_change_pct = 40.0});
    price(0.6);
    core::LogCapture capture;
    ASSERT_TRUE(check(id));
    EXPECT_TRUE(capture.contains("⚠️ Helius sell simulation failed, using fallback: simulation refused"));
    EXPECT_TRUE(capture.contains("⚠️ [SELL-ALL-SIM] No simulation details available from fee calculation"));

    const model::TradeRecord t = stored(id);
    ASSERT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_FALSE(t.sell_response_raw.has_value());
    // Two tokens at 0.6 less 6 % slippage; the platform's 0.5 % and the fixed fees.
    EXPECT_NEAR(t.total_sold_sol, 1.2 * 0.94, 1e-12);
    EXPECT_NEAR(t.total_fees_sol, 1.2 * 0.94 * 0.005 + 0.00005 + 0.000005, 1e-12);
    expect_money_rule(t);
}

constexpr const char* kOneStepDone =
    R"([{"id":"s1","profit_pct_target":10.0,"sell_percentage":50.0,"status":"executed","sell_token_amount":500.0,"sell_amount_sol":300.0,"sell_price":0.6},)"
    R"({"id":"s2","profit_pct_target":500.0,"sell_percentage":50.0,"status":"pending"}])";

TEST_F(SellExecutionTest, AFullSaleAfterAStepSellsWhatIsLeftNotTheAmountBought) {
    simulated_fees_ = simulated_sale();
    const std::string id = put({.tokens = 1000.0,
                                .remaining = 500.0,
                                .status = "partial",
                                .take_profit_mode = "partial_steps",
                                .steps_json = kOneStepDone,
                                .max_change_pct = 40.0});
    side().exec("UPDATE trades SET total_sold_sol = 300.0, amount_sol = 500.0 WHERE id = '" + id + "'");
    price(0.6);
    ASSERT_TRUE(check(id));

    ASSERT_EQ(fee_requests_.size(), 1u);
    EXPECT_DOUBLE_EQ(fee_requests_[0].tokens, 500.0);
    EXPECT_TRUE(console_.contains("💸 [SELL-" + id + "]    🪙 Tokens to Sell: 500.000000 tokens"));
    const model::TradeRecord t = stored(id);
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_NEAR(t.total_sold_sol, 300.0 + 1.25, 1e-9);
    expect_money_rule(t);
}

TEST_F(SellExecutionTest, StepsOfTheSameCallLowerWhatTheFullSaleSells) {
    simulated_fees_.reset();  // the estimate prices every sale, each on its own tokens
    const std::string steps =
        R"([{"id":"s1","profit_pct_target":15.0,"sell_percentage":25.0,"status":"pending"},)"
        R"({"id":"s2","profit_pct_target":35.0,"sell_percentage":25.0,"status":"pending"},)"
        R"({"id":"s3","profit_pct_target":200.0,"sell_percentage":25.0,"status":"pending"}])";
    const std::string id = put({.amount_sol = 500.0,
                                .tokens = 1000.0,
                                .take_profit_mode = "partial_steps",
                                .steps_json = steps,
                                .max_change_pct = 100.0});
    price(0.7);  // +40 %: two steps, then the trailing stop (threshold 80 %)
    ASSERT_TRUE(check(id));

    // Each step's sale, then the full sale of what they left.
    ASSERT_EQ(fee_requests_.size(), 3u);
    EXPECT_NEAR(fee_requests_[0].tokens, 250.0, 1e-9);
    EXPECT_NEAR(fee_requests_[1].tokens, 250.0, 1e-9);
    EXPECT_NEAR(fee_requests_[2].tokens, 500.0, 1e-9);
    const model::TradeRecord t = stored(id);
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_EQ(t.steps[0].status, model::StepStatus::executed);
    EXPECT_EQ(t.steps[1].status, model::StepStatus::executed);
    EXPECT_EQ(t.steps[2].status, model::StepStatus::cancelled);
    EXPECT_NEAR(t.total_sold_sol, (2 * 250 + 500) * 0.7 * 0.94, 1e-9);
    expect_money_rule(t);
}

TEST_F(SellExecutionTest, AStopLossWhoseCloseTheWorkerDropsLeavesTheTradeOpenAndTheCallSucceeds) {
    const std::string id = put({});
    price(0.1);
    database_pool::test::Gate gate;
    ASSERT_TRUE(run_on_worker(*pool_, database_pool::Worker::write, gate.hold()));
    gate.wait_entered();

    IndividualSellEngine e = engine(id);
    double last = std::numeric_limits<double>::quiet_NaN();
    core::LogCapture capture;
    auto outcome = core::test::spawn(io_, check_sell_conditions(e, app_, 1, clock_.now(), last, false));
    // Until the close waits behind the held worker.
    while (pool_->queued(database_pool::Worker::write) == 0 && !outcome->finished()) {
        io_.restart();
        io_.run_one();
    }
    ASSERT_FALSE(outcome->finished());
    pool_->stop_write_worker_for_testing();
    while (!outcome->finished()) {
        io_.restart();
        io_.run_one();
    }
    gate.open();
    ASSERT_TRUE(outcome->value.has_value());
    EXPECT_TRUE(*outcome->value) << outcome->value->error();
    EXPECT_TRUE(capture.contains("[FORCE-STOP-LOSS] Database worker issue for trade " + id +
                                 ": Database operation cancelled - worker may have stopped"));
    EXPECT_EQ(text("SELECT status FROM trades WHERE id = '" + id + "'"), "open");
    EXPECT_TRUE(closed_reports_.empty());
    EXPECT_TRUE(notices_.empty());
}

// A store that refuses the close in words that name the pool's worker has
// still refused it: the call fails and says why, and nothing waits for a
// retry that would meet the same refusal.
TEST_F(SellExecutionTest, AStopLossWhoseCloseTheStoreRefusesInTheWorkersWordsFailsTheCall) {
    for (const std::string words :
         {"Database operation cancelled", "Database pool disconnected", "the worker may have stopped"}) {
        SCOPED_TRACE(words);
        const std::string id = put({});
        side().exec("CREATE TRIGGER refuse_close BEFORE UPDATE OF status ON trades WHEN NEW.status = 'closed' "
                    "BEGIN SELECT RAISE(ABORT, '" + words + "'); END");
        price(0.1);
        auto status = check(id);
        side().exec("DROP TRIGGER refuse_close");
        ASSERT_FALSE(status);
        EXPECT_THAT(status.error(), StartsWith("Stop loss execution failed: "));
        EXPECT_THAT(status.error(), HasSubstr(words));
        EXPECT_EQ(text("SELECT status FROM trades WHERE id = '" + id + "'"), "open");
        EXPECT_TRUE(closed_reports_.empty());
    }
}

TEST_F(SellExecutionTest, AFullSaleWhoseCloseIsRefusedFailsTheCallAndLeavesTheTradeOpen) {
    simulated_fees_ = simulated_sale();
    const std::string id = put({.max_change_pct = 40.0});
    price(0.6);
    pool_->stop_write_worker_for_testing();
    auto status = check(id);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Trade closure failed: Database write channel is closed");
    EXPECT_EQ(text("SELECT status FROM trades WHERE id = '" + id + "'"), "open");
    EXPECT_FALSE(saw_event_named("trade-closed"));
    EXPECT_TRUE(closed_trade_events_.empty());
}

// A price path: two steps on the way up, a new peak, the trailing stop on
// the way down; the store's money rule holds after every call.
TEST_F(SellExecutionTest, APricePathSellsTwoStepsThenTheRestByTheTrailingStop) {
    simulated_fees_.reset();  // the estimate prices every sale
    const std::string steps =
        R"([{"id":"s1","profit_pct_target":10.0,"sell_percentage":25.0,"status":"pending"},)"
        R"({"id":"s2","profit_pct_target":30.0,"sell_percentage":25.0,"status":"pending"},)"
        R"({"id":"s3","profit_pct_target":200.0,"sell_percentage":50.0,"status":"pending"}])";
    const std::string id =
        put({.amount_sol = 500.0, .tokens = 1000.0, .take_profit_mode = "partial_steps", .steps_json = steps});

    const struct {
        double price;
        const char* status;
        double remaining;
    } path[] = {
        {0.56, "partial", 750.0},  // +12 %: the first step
        {0.66, "partial", 500.0},  // +32 %: the second
        {0.80, "partial", 500.0},  // +60 %: a new peak, nothing sold
        {0.74, "closed", 0.0},     // +48 %: the peak less 20 % of it
    };
    for (const auto& p : path) {
        SCOPED_TRACE(p.price);
        price(p.price);
        ASSERT_TRUE(check(id));
        const model::TradeRecord t = stored(id);
        EXPECT_EQ(model::to_string(t.status), p.status);
        EXPECT_NEAR(t.remaining_token_amount, p.remaining, 1e-9);
        expect_money_rule(t);
    }
    const model::TradeRecord t = stored(id);
    EXPECT_EQ(t.close_reason.value_or(""), "🔒 TRAILING STOP 48.00% (peak 60.00%, threshold 48.00%)");
    EXPECT_EQ(t.steps[2].status, model::StepStatus::cancelled);
    // The two steps' sales and the final one, each at the estimate's gross
    // (6 % below the price: slippage 1 % + 5 %).
    ASSERT_EQ(fee_requests_.size(), 3u);
    EXPECT_NEAR(fee_requests_[2].tokens, 500.0, 1e-9);
    EXPECT_NEAR(t.total_sold_sol, (250 * 0.56 + 250 * 0.66 + 500 * 0.74) * 0.94, 1e-9);
    int steps_announced = 0;
    for (const auto& line : event_lines()) steps_announced += line == "take-profit-executed " + id ? 1 : 0;
    EXPECT_EQ(steps_announced, 2);
    EXPECT_TRUE(neighbours_.saw("trade-closed " + id));
}

TEST(FeePercentage, IsTheFeesShareOfTheGrossPnlAndZeroForAPnlOfAMillionthOrLess) {
    const struct {
        double fees, gross, pct;
    } cases[] = {
        {0.01, 0.2, 5.0},
        {0.01, -0.2, 5.0},
        {0.01, 0.0000005, 0.0},
        {0.01, 0.000001, 0.0},
        {0.01, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(fee_percentage(c.fees, c.gross), c.pct, 1e-12) << c.gross;
    }
}

// The kind decides, whatever the words.
TEST(DatabaseWorkerIssue, IsARequestTheWorkerRefusedOrDropped) {
    using core::ErrorKind;
    const struct {
        const char* message;
        ErrorKind kind;
        bool issue;
    } cases[] = {
        {"Database operation cancelled - worker may have stopped", ErrorKind::operation_cancelled, true},
        {"x: Database pool disconnected", ErrorKind::pool_disconnected, true},
        {"CloseTrade response dropped", ErrorKind::operation_cancelled, true},
        {"Database operation cancelled", ErrorKind::unspecified, false},
        {"the worker may have stopped", ErrorKind::unspecified, false},
        {"Database write channel is closed", ErrorKind::unspecified, false},
        {"Trade t is already closed", ErrorKind::already_closed, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_database_worker_issue(core::Error{c.message, c.kind}), c.issue) << c.message;
    }
}

}  // namespace
}  // namespace vexarin::trading::test
