// The exit rules of one evaluation, each at its edges: the closed guard, the
// corrupted-price bound, the stop loss (its boundary, its default, its
// switch), the take-profit steps (several in one call never oversell, the
// last pending one sells what is left, nothing left skips), the trailing stop
// (arming, threshold, protection), the trades kept from automatic sales and
// the strategy exit; and the sale guard a second seller holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "exit_rules_fixture.hpp"
#include "solana/secret_bytes.hpp"
#include "support/trading_config_fake.hpp"
#include "swap/sales_under_way.hpp"

namespace vexarin::trading::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(PendingStepCount, CountsOnlyPendingSteps) {
    using model::StepStatus;
    auto step = [](StepStatus status) {
        model::TradeStep s;
        s.status = status;
        return s;
    };
    EXPECT_EQ(pending_step_count({}), 0u);
    EXPECT_EQ(pending_step_count({step(StepStatus::pending), step(StepStatus::executed), step(StepStatus::pending),
                                  step(StepStatus::cancelled)}),
              2u);
    EXPECT_EQ(pending_step_count({step(StepStatus::cancelled), step(StepStatus::executed)}), 0u);
}

TEST_F(ExitRulesTest, AClosedTradeIsRefusedWithoutAnyOtherEffect) {
    const std::string id = put({.status = "closed"});
    price(0.1);
    auto status = check(id);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Trade already closed");
    EXPECT_TRUE(event_lines().empty());
    EXPECT_DOUBLE_EQ(stored(id).current_price, 0.0);
}

TEST_F(ExitRulesTest, ASimulationTradeWhoseTokenIsNotCachedIsLeftAloneQuietly) {
    const std::string id = put({});
    core::LogCapture capture;
    ASSERT_TRUE(check(id));
    EXPECT_TRUE(event_lines().empty());
    EXPECT_DOUBLE_EQ(stored(id).current_price, 0.0);
    for (const auto& r : capture.records()) EXPECT_NE(r.target, "vexarin::trading::sell_engine") << r.message;
}

// Cases that end in the no-sell ending: the price stored and shown.
struct KeptCase {
    const char* name;
    double cache_price;
    double stored_price;  // what the call priced the trade at
    double stored_change;
};

TEST_F(ExitRulesTest, ACachedPriceMoreThanAThousandPercentOffIsReplacedByTheBuyPrice) {
    const KeptCase cases[] = {
        // 2.0 for a buy at 0.5 is +300 %: believable.
        {"plausible", 2.0, 2.0, 300.0},
        // Exactly +1000 % is still a price.
        {"boundary", 5.5, 5.5, 1000.0},
        {"corrupted up", 5.5000005, 0.5, 0.0},
        // 0 % for the call: the stop loss cannot fire on it.
        {"corrupted far", 1000.0, 0.5, 0.0},
    };
    config_.global.trailing_stop_enabled = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = put({});
        price(c.cache_price);
        ASSERT_TRUE(check(id));
        const model::TradeRecord t = stored(id);
        EXPECT_EQ(t.status, model::TradeStatus::open);
        EXPECT_DOUBLE_EQ(t.current_price, c.stored_price);
        EXPECT_NEAR(t.change_pct, c.stored_change, 1e-9);
        EXPECT_TRUE(neighbours_.saw("trade-update " + id + " open"));
    }
}

// Cases around the stop loss: whether the call closes the trade.
struct StopLossCase {
    const char* name;
    double stop_loss_pct;
    double cache_price;  // bought at 0.5
    const char* ignore_stop_loss;  // custom_params value as JSON text, "" for none
    bool fires;
    const char* reason;
};

TEST_F(ExitRulesTest, TheStopLossFiresAtItsThresholdInclusiveAndOnlyAJsonTrueSwitchesItOff) {
    const StopLossCase cases[] = {
        {"exactly at -20 %", 20.0, 0.4, "", true, "🚨 FORCE STOP LOSS -20.00% (threshold -20.00%)"},
        {"just above", 20.0, 0.40005, "", false, ""},
        {"0 reads as 15 %", 0.0, 0.425, "", true, "🚨 FORCE STOP LOSS -15.00% (threshold -15.00%)"},
        {"0 reads as 15 %, above it", 0.0, 0.43, "", false, ""},
        {"negative reads as 15 %", -3.0, 0.425, "", true, "🚨 FORCE STOP LOSS -15.00% (threshold -15.00%)"},
        {"switched off", 20.0, 0.1, "true", false, ""},
        {"the text true switches nothing", 20.0, 0.1, "\"true\"", true,
         "🚨 FORCE STOP LOSS -80.00% (threshold -20.00%)"},
        {"switch false", 20.0, 0.1, "false", true, "🚨 FORCE STOP LOSS -80.00% (threshold -20.00%)"},
    };
    config_.global.trailing_stop_enabled = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config_.global.stop_loss_pct = c.stop_loss_pct;
        core::Json& params = config_.strategies["momentum"].custom_params;
        if (*c.ignore_stop_loss) {
            params["ignore_stop_loss"] = core::Json::parse(c.ignore_stop_loss);
        } else {
            params.erase("ignore_stop_loss");
        }
        const std::string id = put({});
        price(c.cache_price);
        ASSERT_TRUE(check(id));
        const model::TradeRecord t = stored(id);
        EXPECT_EQ(t.status, c.fires ? model::TradeStatus::closed : model::TradeStatus::open);
        if (c.fires) {
            EXPECT_EQ(t.close_reason.value_or(""), c.reason);
            expect_money_rule(t);
        }
    }
}

TEST_F(ExitRulesTest, WithoutAConfigurationTheStopLossIsFifteenPercent) {
    config_error_ = "Database pool not available";
    const std::string id = put({});
    price(0.425);
    ASSERT_TRUE(check(id));
    EXPECT_EQ(stored(id).close_reason.value_or(""), "🚨 FORCE STOP LOSS -15.00% (threshold -15.00%)");
}

// A forced stop loss in simulation pays what every other simulated exit and
// the manual close pay for the same sale: the simulated sale of the tokens
// held, at the configured slippage + 5 %, with its fees. (It used to book the
// store's own fixed-rate estimate, a second fee model in one mode.)
TEST_F(ExitRulesTest, AForcedStopLossInSimulationPaysTheSimulatedSaleReportsAndAnnouncesNothingOfItsOwn) {
    fees::PricedSwapFees simulated;
    simulated.breakdown.gross_amount_sol = 0.47;
    simulated.breakdown.total_fees_sol = 0.004;
    simulated.breakdown.net_amount_sol = 0.466;
    simulated_fees_ = simulated;
    const std::string id = put({});
    price(0.25);
    ASSERT_TRUE(check(id));
    const model::TradeRecord t = stored(id);
    ASSERT_EQ(t.status, model::TradeStatus::closed);
    ASSERT_EQ(fee_requests_.size(), 1u);
    EXPECT_DOUBLE_EQ(fee_requests_[0].tokens, 2.0);
    EXPECT_DOUBLE_EQ(fee_requests_[0].slippage_percentage, config_.global.slippage_percentage + 5.0);
    EXPECT_NEAR(t.total_sold_sol, 0.47, 1e-12);
    EXPECT_NEAR(t.total_fees_sol, 0.004, 1e-12);
    expect_money_rule(t);
    ASSERT_EQ(closed_reports_.size(), 1u);
    EXPECT_EQ(closed_reports_[0].trade_id, id);
    EXPECT_DOUBLE_EQ(closed_reports_[0].realized_pnl, t.realized_pnl);
    EXPECT_DOUBLE_EQ(closed_reports_[0].amount_sol, 1.0);
    EXPECT_EQ(notices_, std::vector<std::string>{id});
    EXPECT_FALSE(saw_event_named("trade-closed"));
    EXPECT_TRUE(closed_trade_events_.empty());
}

constexpr const char* kThreeSteps =
    R"([{"id":"s1","profit_pct_target":15.0,"sell_percentage":60.0,"status":"pending"},)"
    R"({"id":"s2","profit_pct_target":35.0,"sell_percentage":60.0,"status":"pending"},)"
    R"({"id":"s3","profit_pct_target":200.0,"sell_percentage":10.0,"status":"pending"}])";

TEST_F(ExitRulesTest, TwoStepsReachedInOneCallRunInOrderAndNeverSellMoreThanIsHeld) {
    config_.global.trailing_stop_enabled = false;
    const std::string id =
        put({.tokens = 1000.0, .take_profit_mode = "partial_steps", .steps_json = kThreeSteps});
    price(0.7);  // +40 %
    ASSERT_TRUE(check(id));

    // 600 tokens, then what was left (400) rather than another 600: the
    // trade is sold out and closed by the second step.
    const model::TradeRecord t = stored(id);
    ASSERT_EQ(t.steps.size(), 3u);
    EXPECT_EQ(t.steps[0].status, model::StepStatus::executed);
    EXPECT_EQ(t.steps[1].status, model::StepStatus::executed);
    EXPECT_EQ(t.steps[2].status, model::StepStatus::cancelled);
    EXPECT_NEAR(t.steps[0].sell_token_amount.value_or(0), 600.0, 1e-6);
    EXPECT_NEAR(t.steps[1].sell_token_amount.value_or(0), 400.0, 1e-6);
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    // Each step sold at the simulated sale's estimate (the simulation failed):
    // 1 % configured + 5 % slippage, and fees of 0.5 % + 0.000055 SOL each.
    EXPECT_NEAR(t.total_sold_sol, 1000.0 * 0.7 * 0.94, 1e-6);
    EXPECT_NEAR(t.total_fees_sol, 1000.0 * 0.7 * 0.94 * 0.005 + 2 * 0.000055, 1e-9);
    EXPECT_FALSE(t.sell_response_raw.has_value());
    expect_money_rule(t);
    // The first step is announced; the one that closed the trade is not.
    EXPECT_TRUE(neighbours_.saw("take-profit-executed " + id));
    auto payload = neighbours_.payload_of("take-profit-executed");
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, (core::Json{{"current_pct", 40.0},
                                    {"price", 0.7},
                                    {"sell_percentage", 60.0},
                                    {"sol_amount", 600.0 * 0.7 * 0.94},
                                    {"step", 1},
                                    {"target_pct", 15.0},
                                    {"trade_id", id}}));
    int announced = 0;
    for (const auto& line : event_lines()) announced += line == "take-profit-executed " + id ? 1 : 0;
    EXPECT_EQ(announced, 1);
}

// A simulated take-profit step is priced as every other simulated exit and
// the manual close price a sale: the simulated swap of its tokens at the
// configured slippage + 5 % (the estimate standing in when the simulation
// fails), its fees booked on the trade. Its P&L and the trade's realised P&L
// are the sold share's, net of that share of the amount and of every fee
// booked so far, its own included.
TEST_F(ExitRulesTest, ASimulatedStepPaysTheSimulatedSaleAsEveryOtherSimulatedExitDoes) {
    fees::PricedSwapFees simulation;
    simulation.breakdown.gross_amount_sol = 400.0;
    simulation.breakdown.total_fees_sol = 2.5;
    simulation.breakdown.net_amount_sol = 397.5;
    const double estimated = 600.0 * 0.6 * 0.94;  // at +20 %, 1 % + 5 % slippage
    struct Case {
        const char* name;
        std::optional<fees::PricedSwapFees> simulated;
        double proceeds;
        double fee;
    };
    const Case cases[] = {
        {"the fee simulation", simulation, 400.0, 2.5},
        {"the estimate when the simulation fails", std::nullopt, estimated, estimated * 0.005 + 0.000055},
    };
    config_.global.trailing_stop_enabled = false;
    constexpr double kBuyFee = 0.01;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simulated_fees_ = c.simulated;
        fee_requests_.clear();
        const std::string id = put({.amount_sol = 500.0, .tokens = 1000.0, .take_profit_mode = "partial_steps",
                                    .steps_json = kThreeSteps});
        side().exec("UPDATE trades SET total_fees_sol = 0.01 WHERE id = '" + id + "'");
        database_pool::test::forget_cached_answers(*pool_);
        price(0.6);  // +20 %: the first step only
        ASSERT_TRUE(check(id));

        ASSERT_EQ(fee_requests_.size(), 1u);
        EXPECT_NEAR(fee_requests_[0].tokens, 600.0, 1e-9);
        EXPECT_DOUBLE_EQ(fee_requests_[0].slippage_percentage, config_.global.slippage_percentage + 5.0);
        const model::TradeRecord t = stored(id);
        EXPECT_EQ(t.status, model::TradeStatus::partial);
        const model::TradeStep& step = t.steps.at(0);
        EXPECT_EQ(step.status, model::StepStatus::executed);
        EXPECT_NEAR(step.sell_token_amount.value_or(0), 600.0, 1e-6);
        EXPECT_NEAR(step.sell_amount_sol.value_or(0), c.proceeds, 1e-9);
        EXPECT_NEAR(t.total_sold_sol, c.proceeds, 1e-9);
        EXPECT_NEAR(t.remaining_token_amount, 400.0, 1e-6);
        EXPECT_NEAR(t.total_fees_sol, kBuyFee + c.fee, 1e-12);
        const double realized = c.proceeds - 0.6 * (500.0 + kBuyFee + c.fee);
        EXPECT_NEAR(t.realized_pnl, realized, 1e-9);
        EXPECT_NEAR(step.step_pnl.value_or(0), realized, 1e-9);
        expect_money_rule(t);
    }
}

TEST_F(ExitRulesTest, TheLastPendingStepSellsEverythingLeftWhateverItsShare) {
    config_.global.trailing_stop_enabled = false;
    const std::string steps =
        R"([{"id":"s1","profit_pct_target":10.0,"sell_percentage":50.0,"status":"executed","sell_token_amount":500.0,"sell_amount_sol":300.0,"sell_price":0.6},)"
        R"({"id":"s2","profit_pct_target":30.0,"sell_percentage":10.0,"status":"pending"}])";
    const std::string id = put({.tokens = 1000.0,
                                .remaining = 500.0,
                                .status = "partial",
                                .take_profit_mode = "partial_steps",
                                .steps_json = steps});
    side().exec("UPDATE trades SET total_sold_sol = 300.0 WHERE id = '" + id + "'");
    price(0.7);
    core::LogCapture capture;
    ASSERT_TRUE(check(id));
    EXPECT_TRUE(capture.contains("[TAKE-PROFIT] LAST STEP - selling ALL remaining tokens: 500.000000"));
    const model::TradeRecord t = stored(id);
    EXPECT_EQ(t.status, model::TradeStatus::closed);
    EXPECT_NEAR(t.steps[1].sell_token_amount.value_or(0), 500.0, 1e-6);
    expect_money_rule(t);
}

// What every check writes (the step table, the trailing check) is for
// tracing at debug level; a rule that fires is an event of the trade, at info
// level; a step with nothing to sell is a warning. Nothing the rules write on
// their own is an error: a busy agent's error lines stay its errors.
TEST_F(ExitRulesTest, EachLineOfTheRulesIsWrittenAtItsLevel) {
    using core::LogLevel;
    const std::string steps =
        R"([{"id":"s1","profit_pct_target":10.0,"sell_percentage":50.0,"status":"pending"},)"
        R"({"id":"s2","profit_pct_target":30.0,"sell_percentage":50.0,"status":"pending"}])";
    const struct {
        const char* what;
        TradeSetup trade;
        double price;
        std::vector<std::pair<std::string, LogLevel>> lines;
    } cases[] = {
        {"no rule fires",
         {.take_profit_mode = "partial_steps", .steps_json = steps},
         0.52,
         {{"[TAKE-PROFIT-DEBUG] Trade ", LogLevel::Debug},
          {"[TAKE-PROFIT-DEBUG]   Step #1: target=10.0%, sell=50.0%, status=pending, reached=false", LogLevel::Debug},
          {"[TAKE-PROFIT-DEBUG]   Step #2: target=30.0%, sell=50.0%, status=pending, reached=false", LogLevel::Debug},
          {"[TRAILING-STOP-CHECK] enabled=true, ignored=false, max_change=4.00% > min_profit=20.0% = false",
           LogLevel::Debug}}},
        {"a step fires",
         {.take_profit_mode = "partial_steps", .steps_json = steps},
         0.56,
         {{"[TAKE-PROFIT-DEBUG] Trade ", LogLevel::Debug},
          {"[TAKE-PROFIT] Step 1 triggered! Target: 10.0%, Current: 12.00%, Sell: 50.0%", LogLevel::Info}}},
        {"the last step fires",
         {.remaining = 1.0,
          .status = "partial",
          .take_profit_mode = "partial_steps",
          .steps_json = R"([{"id":"s1","profit_pct_target":10.0,"sell_percentage":50.0,"status":"executed"},)"
                        R"({"id":"s2","profit_pct_target":30.0,"sell_percentage":50.0,"status":"pending"}])"},
         0.66,
         {{"[TAKE-PROFIT] LAST STEP - selling ALL remaining tokens: 1.000000", LogLevel::Info}}},
        {"a step finds nothing to sell",
         {.remaining = 0.0, .status = "partial", .take_profit_mode = "partial_steps", .steps_json = steps},
         0.56,
         {{"[TAKE-PROFIT] Step 1 skipped - no tokens to sell (remaining: 0.000000)", LogLevel::Warn}}},
        {"the trailing stop fires",
         {.is_auto = false, .max_change_pct = 60.0},
         0.74,
         {{"[TRAILING-STOP-CHECK] enabled=true, ignored=false, max_change=60.00% > min_profit=20.0% = true",
           LogLevel::Debug},
          {"[TRAILING-STOP] TRIGGERED for trade ", LogLevel::Info},
          {"SELL TRIGGERED: ", LogLevel::Info}}},
    };
    const std::vector<std::string> rule_prefixes = {"[TAKE-PROFIT-DEBUG]", "[TAKE-PROFIT] Step", "[TAKE-PROFIT] LAST",
                                                    "[TRAILING-STOP", "SELL TRIGGERED"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = put(c.trade);
        price(c.price);
        core::LogCapture capture;
        ASSERT_TRUE(check(id));
        const auto records = capture.records();
        for (const auto& [line, level] : c.lines) {
            SCOPED_TRACE(line);
            int found = 0;
            for (const auto& r : records) {
                if (r.message.find(line) == std::string::npos) continue;
                ++found;
                EXPECT_EQ(r.level, level) << r.message;
            }
            EXPECT_GT(found, 0);
        }
        for (const auto& r : records) {
            for (const auto& prefix : rule_prefixes) {
                if (r.message.starts_with(prefix)) {
                    EXPECT_NE(r.level, LogLevel::Error) << r.message;
                }
            }
        }
    }
}

TEST_F(ExitRulesTest, AStepIsSkippedWhenNoTokensAreLeft) {
    config_.global.trailing_stop_enabled = false;
    const std::string steps =
        R"([{"id":"s1","profit_pct_target":10.0,"sell_percentage":50.0,"status":"pending"},)"
        R"({"id":"s2","profit_pct_target":20.0,"sell_percentage":50.0,"status":"pending"}])";
    const std::string id = put({.tokens = 1000.0,
                                .remaining = 0.0,
                                .status = "partial",
                                .take_profit_mode = "partial_steps",
                                .steps_json = steps});
    price(0.7);
    core::LogCapture capture;
    ASSERT_TRUE(check(id));
    EXPECT_TRUE(capture.contains("[TAKE-PROFIT] Step 1 skipped - no tokens to sell (remaining: 0.000000)"));
    EXPECT_TRUE(capture.contains("[TAKE-PROFIT] Step 2 skipped - no tokens to sell (remaining: 0.000000)"));
    const model::TradeRecord t = stored(id);
    EXPECT_EQ(t.steps[0].status, model::StepStatus::pending);
    EXPECT_EQ(t.steps[1].status, model::StepStatus::pending);
    EXPECT_FALSE(saw_event_named("take-profit-executed"));
}

// Cases around the trailing stop. Bought at 0.5: the cache price sets P&L %.
struct TrailingCase {
    const char* name;
    double peak;
    double cache_price;
    double protection;
    bool ignore;
    const char* reason;  // "" when it does not fire
};

TEST_F(ExitRulesTest, TheTrailingStopArmsAbovePeakMinimumAndFiresAtItsThresholdInclusive) {
    const TrailingCase cases[] = {
        // Peak 40, retrace 20: threshold 32; protection 30 is below it.
        {"at the threshold", 40.0, 0.66, 30.0, false, "🔒 TRAILING STOP 32.00% (peak 40.00%, threshold 32.00%)"},
        {"above the threshold", 40.0, 0.6625, 30.0, false, ""},
        // Protection 35 raises the threshold.
        {"protection raises it", 40.0, 0.675, 35.0, false, "🔒 TRAILING STOP 35.00% (peak 40.00%, threshold 35.00%)"},
        // A peak equal to the minimum profit does not arm it.
        {"peak at the minimum", 20.0, 0.55, 5.0, false, ""},
        {"peak just above the minimum", 20.5, 0.55, 5.0, false,
         "🔒 TRAILING STOP 10.00% (peak 20.50%, threshold 16.40%)"},
        {"switched off by the strategy", 40.0, 0.66, 30.0, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config_.global.min_trailing_protection = c.protection;
        config_.strategies["momentum"].custom_params["ignore_trailing_stop"] = c.ignore;
        simulated_fees_.reset();
        const std::string id = put({.max_change_pct = c.peak});
        price(c.cache_price);
        ASSERT_TRUE(check(id));
        const model::TradeRecord t = stored(id);
        if (*c.reason) {
            EXPECT_EQ(t.status, model::TradeStatus::closed);
            EXPECT_EQ(t.close_reason.value_or(""), c.reason);
            expect_money_rule(t);
        } else {
            EXPECT_EQ(t.status, model::TradeStatus::open);
        }
    }
}

TEST_F(ExitRulesTest, ATradeKeptFromAutomaticSalesHasItsPeakTrackedButNoRuleAndNoUpdate) {
    const std::string id = put({.auto_sell_forbidden = true});
    price(0.65);  // +30 %: a new peak
    ASSERT_TRUE(check(id));
    EXPECT_DOUBLE_EQ(cache::get_trade_max_change("max_change_" + id).value_or(-1), 30.0);
    price(0.1);  // -80 %: the stop loss would fire, the trailing stop too
    ASSERT_TRUE(check(id));
    EXPECT_EQ(stored(id).status, model::TradeStatus::open);
    EXPECT_FALSE(saw_event_named("trade-update"));
}

// Whether a strategy exit is asked: the momentum strategy sells any token
// whose momentum is below 5.
struct StrategyCase {
    const char* name;
    bool is_auto;
    bool strategy_check;
    bool sells;
};

TEST_F(ExitRulesTest, TheStrategyExitIsAskedOnlyForAutomaticTradesOnTheStrategyCheck) {
    const StrategyCase cases[] = {
        {"auto, strategy check", true, true, true},
        {"manual trade", false, true, false},
        {"risk check only", true, false, false},
    };
    config_.global.trailing_stop_enabled = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = put({.is_auto = c.is_auto});
        price(0.55, 0.0);
        simulated_fees_.reset();
        ASSERT_TRUE(check(id, c.strategy_check));
        const model::TradeRecord t = stored(id);
        if (c.sells) {
            EXPECT_EQ(t.status, model::TradeStatus::closed);
            EXPECT_EQ(t.close_reason.value_or(""), "🎯 STRATEGY EXIT: Momentum drop: 0.00 < 5.00");
        } else {
            EXPECT_EQ(t.status, model::TradeStatus::open);
        }
    }
}

// The sale guard: while another seller holds the trade, no rule sells.
TEST_F(ExitRulesTest, ATradeAnotherSellerHoldsIsNotSoldByAnyRule) {
    struct GuardCase {
        const char* name;
        TradeSetup setup;
        double cache_price;
    };
    const GuardCase cases[] = {
        {"stop loss", {}, 0.1},
        {"take-profit step", {.tokens = 1000.0, .take_profit_mode = "partial_steps", .steps_json = kThreeSteps}, 0.7},
        {"trailing stop", {.max_change_pct = 40.0}, 0.6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = put(c.setup);
        price(c.cache_price);
        auto held = swap::claim_sale(id);
        ASSERT_TRUE(held);
        core::LogCapture capture;
        ASSERT_TRUE(check(id));
        const model::TradeRecord t = stored(id);
        EXPECT_EQ(t.status, model::TradeStatus::open);
        for (const auto& step : t.steps) EXPECT_EQ(step.status, model::StepStatus::pending);
        EXPECT_TRUE(capture.contains("A sale of trade " + id + " is already under way"));
        EXPECT_TRUE(fee_requests_.empty());
        // Once the other seller let go, the next check sells.
        held.reset();
        ASSERT_TRUE(check(id));
        const model::TradeRecord after = stored(id);
        EXPECT_TRUE(after.status == model::TradeStatus::closed ||
                    after.steps.at(0).status == model::StepStatus::executed)
            << model::to_string(after.status);
        EXPECT_FALSE(swap::sale_under_way(id));
        fee_requests_.clear();
    }
}

// While the chain's poll holds a trade's claim (until the chain tells of its
// sale, or while it books it), no rule sells it either, and no check fails:
// the engine says a sale of it is under way. (Whether a sale is being
// confirmed is the real sale's to ask: LedgerSaleTest, FollowedSaleTest.)
TEST_F(ExitRulesTest, ATradeThePollHoldsIsSoldByNoRule) {
    const std::string id = put({});
    price(0.1);  // far below the stop loss
    const std::string sent = "5N1c8mYq7aCDpSUyZDVpWuu3YbdHcD9U3VJC1yE4Ctj5vJUWz8S9dbGt9oNV9HXx2BXJYZUQMLnrPcBbXJmjW2BL";
    auto held = swap::claim_sale(id, sent);
    ASSERT_TRUE(held);
    IndividualSellEngine e = engine(id);
    core::LogCapture capture;
    for (int attempt = 0; attempt < 3; ++attempt) {
        double last_reported = last_reported_;
        ASSERT_TRUE(run(check_sell_conditions(e, app_, 1, clock_.now(), last_reported, false)));
        core::VirtualClock::run_ready(io_);
    }
    EXPECT_EQ(stored(id).status, model::TradeStatus::open);
    EXPECT_TRUE(capture.contains("A sale of trade " + id + " is already under way"));
}

// Real mode hands every sale to the real sale; one that stops before its
// swap sells and records nothing. Here the stored configuration is missing,
// so no swap is ever asked for.
class RealModeTest : public ExitRulesTest {
protected:
    core::Status check_real(const std::string& id) {
        IndividualSellEngine e = engine(id);
        auto s = std::make_shared<SellEngineServices>(*e.services);
        s->real.trading_config = vexarin::testing::stored_config(
            []() -> core::Task<core::Result<std::optional<model::TradingConfiguration>>> {
            co_return std::optional<model::TradingConfiguration>{};
        });
        s->real.keys = wallet::locked_wallet();
        e.services = s;
        double last = last_reported_;
        auto status = run(check_sell_conditions(e, app_, 1, clock_.now(), last, false));
        core::VirtualClock::run_ready(io_);
        return status;
    }
};

TEST_F(RealModeTest, AStepWhoseRealSaleStopsStaysPendingAndIsNotAnnounced) {
    config_.global.trailing_stop_enabled = false;
    const std::string id =
        put({.tokens = 1000.0, .mode = "real", .take_profit_mode = "partial_steps", .steps_json = kThreeSteps});
    price(0.7);
    ASSERT_TRUE(check_real(id));
    const model::TradeRecord t = stored(id);
    EXPECT_EQ(t.status, model::TradeStatus::open);
    for (const auto& step : t.steps) EXPECT_EQ(step.status, model::StepStatus::pending);
    EXPECT_FALSE(saw_event_named("take-profit-executed"));
    EXPECT_TRUE(console_.contains("🔴 [SELL-ENGINE-REAL] Using cache price for monitoring (Jupiter used only for execution)"));
    EXPECT_TRUE(console_.contains("✅ [SELL-ENGINE-REAL] Cache price valid: 0.700000000000 SOL/token (+40.00% from buy)"));
}

TEST_F(RealModeTest, AForcedStopLossWhoseRealSaleStopsFailsTheCallAndLeavesTheTradeOpen) {
    const std::string id = put({.mode = "real"});
    price(0.1);
    EXPECT_FALSE(check_real(id));
    EXPECT_EQ(stored(id).status, model::TradeStatus::open);
    EXPECT_TRUE(fee_requests_.empty());
    EXPECT_FALSE(swap::sale_under_way(id));
}

TEST_F(RealModeTest, WithoutACachedTokenOrWithACorruptedPriceTheRealTradeIsNotSold) {
    const std::string id = put({.mode = "real"});
    {
        core::LogCapture capture;
        ASSERT_TRUE(check_real(id));
        EXPECT_TRUE(capture.contains("⚠️ [SELL-ENGINE-REAL] Token not in cache, skipping this cycle"));
    }
    price(100.0);   // +19,900 %: taken for corrupted, the buy price stands in
    core::LogCapture capture;
    ASSERT_TRUE(check_real(id));
    EXPECT_TRUE(capture.contains("🚨 [SELL-ENGINE-REAL] CORRUPTED CACHE PRICE DETECTED!"));
    EXPECT_TRUE(capture.contains("   Difference: 19900% (indicates wrong decimals or corrupted feed)"));
    const model::TradeRecord t = stored(id);
    EXPECT_EQ(t.status, model::TradeStatus::open);
    EXPECT_DOUBLE_EQ(t.current_price, 0.5);
}

}  // namespace
}  // namespace vexarin::trading::test
