// Booking take-profit step sales, the shared step rules, and the token amount
// a step sells.
#include "database/take_profit_steps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/wall_clock.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "database/sell_snapshot.hpp"
#include "database/sql.hpp"
#include "database/step_rules.hpp"
#include "trade_write_fixtures.hpp"

namespace vexarin::database::test::trade_writes {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

model::TradeStep executed(std::string id, double tokens) {
    model::TradeStep s = step(std::move(id), 10.0, "executed");
    s.sell_token_amount = tokens;
    return s;
}

// ---------------------------------------------------------------- step rules

TEST(StepRules, TokenCountOfAStep) {
    struct Case {
        std::optional<double> tokens, sol, price;
        double expected;
    };
    const Case cases[] = {
        {120.0, 1.0, 0.5, 120.0},             // the recorded count wins
        {std::nullopt, 1.5, 0.5, 3.0},        // else SOL / price
        {std::nullopt, 1.5, 0.0, 0.0},        // no price to divide by
        {std::nullopt, 1.5, -0.5, 0.0},
        {std::nullopt, std::nullopt, 0.5, 0.0},
        {std::nullopt, 1.5, std::nullopt, 0.0},
    };
    for (const auto& c : cases) {
        model::TradeStep s = step("s", 10.0, "executed");
        s.sell_token_amount = c.tokens;
        s.sell_amount_sol = c.sol;
        s.sell_price = c.price;
        EXPECT_EQ(step_token_count(s), c.expected);
    }
}

TEST(StepRules, ExecutedStepsAndTokensSoldBefore) {
    model::TradeStep by_sol = step("b", 20.0, "executed");
    by_sol.sell_amount_sol = 3.0;
    by_sol.sell_price = 0.5;
    model::TradeStep pending_with_figures = step("p", 30.0);
    pending_with_figures.sell_token_amount = 1000.0;
    const std::vector<model::TradeStep> steps = {executed("a", 100.0), pending_with_figures, by_sol,
                                          step("c", 5.0, "cancelled")};

    const auto done = executed_steps(steps);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].id, "a");
    EXPECT_EQ(done[1].id, "b");

    EXPECT_EQ(tokens_already_sold(steps), 106.0);
    EXPECT_EQ(tokens_already_sold(steps, 0), 6.0);
    EXPECT_EQ(tokens_already_sold(steps, 2), 100.0);
    EXPECT_EQ(tokens_already_sold(steps, 1), 106.0);
    EXPECT_EQ(tokens_already_sold({}), 0.0);
}

// ---------------------------------------------------------------- step execution

// A trade bought for 250 SOL at 0.25 (1000 tokens), three pending steps; the
// figures are exact in binary so results can be compared exactly.
class TakeProfitTest : public TradeStoreTest {
protected:
    void put_step_trade(const std::string& id, Columns columns = {},
                        std::vector<model::TradeStep> steps = {step("s1", 10.0), step("s2", 20.0), step("s3", 30.0)}) {
        Columns all = {{"buy_price", 0.25},
                       {"amount_sol", 250.0},
                       {"original_token_amount", 1000.0},
                       {"remaining_token_amount", 1000.0},
                       {"take_profit_mode", std::string("partial_steps")},
                       {"total_fees_sol", 0.01},
                       {"steps_json", model::steps_to_json_text(steps)}};
        for (auto& c : columns) all.push_back(std::move(c));
        put_trade(side(), id, all);
    }

    core::Status run(const std::string& trade, const std::string& step_id, double price, double sol,
                     std::optional<double> fees = std::nullopt, std::optional<std::string> response = std::nullopt) {
        return execute_trade_step(db(), StepSale{.trade_id = trade,
                                                 .step_id = step_id,
                                                 .sell_price = price,
                                                 .sol_received = sol,
                                                 .fees = fees,
                                                 .sell_response = std::move(response)});
    }
};

TEST_F(TakeProfitTest, SaleFiguresThatCannotBeBookedChangeNothing) {
    put_step_trade("T");
    const auto before = snapshot(file());
    struct Case {
        double price, sol;
    };
    const Case cases[] = {
        {0.0, 150.0}, {0.5, -1.0}, {-0.5, 150.0}, {kNaN, 150.0}, {0.5, kNaN}, {kInf, 150.0}, {0.5, kInf},
    };
    for (const auto& c : cases) {
        auto st = run("T", "s1", c.price, c.sol, 0.5);
        EXPECT_TRUE(st.ok()) << c.price << " / " << c.sol;
    }
    EXPECT_TRUE(run("no-such-trade", "s1", 0.0, 150.0).ok());  // nothing is even read
    EXPECT_EQ(snapshot(file()), before);
}

// A sale that happened but that the record cannot take (no token count comes
// out of its figures, or the record holds no tokens for it) is refused with a
// kind of its own, nothing written: its caller keeps the sale instead of
// taking the answer for a booking.
TEST_F(TakeProfitTest, ASaleTheRecordCannotTakeIsRefusedWithItsOwnKindAndWritesNothing) {
    struct Case {
        const char* name;
        Columns columns;
        std::vector<model::TradeStep> steps;
        double price, sol;
    };
    const std::vector<Case> cases = {
        {"the token count underflows to 0", {}, {step("s1", 10.0)}, 1e300, 1e-300},
        {"the token count overflows to infinity", {}, {step("s1", 10.0)}, 1e-300, 1e300},
        {"earlier steps sold every token bought", {}, {executed("e", 1000.0), step("s1", 10.0)}, 0.5, 50.0},
        {"no amount and no price to count the tokens held",
         {{"original_token_amount", 0.0}, {"remaining_token_amount", 0.0}, {"buy_price", 0.0}},
         {step("s1", 10.0)}, 0.5, 50.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        side().exec("DELETE FROM trades");
        put_step_trade("T", c.columns, c.steps);
        const auto before = snapshot(file());
        auto st = run("T", "s1", c.price, c.sol, 0.5);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error_kind(), core::ErrorKind::sale_not_bookable) << st.error();
        EXPECT_EQ(snapshot(file()), before);
    }
}

TEST_F(TakeProfitTest, RequestsForStepsThatAreNotThereOrNotPending) {
    put_step_trade("T", {}, {step("s1", 10.0), step("gone", 20.0, "cancelled")});
    put_step_trade("garbage", {{"steps_json", std::string("not json")}});
    put_step_trade("null", {{"steps_json", nullptr}});
    const auto before = snapshot(file());

    struct Case {
        const char* trade;
        const char* step;
        const char* error;  // nullptr: success without a write
    };
    const Case cases[] = {
        {"T", "zz", "Step not found"},
        {"T", "S1", "Step not found"},  // ids match byte for byte
        {"garbage", "s1", "Step not found"},
        {"null", "s1", "Step not found"},
        {"nope", "s1", "Query returned no rows"},
        {"T", "gone", nullptr},
    };
    for (const auto& c : cases) {
        auto st = run(c.trade, c.step, 0.5, 150.0, 0.1);
        if (c.error) {
            ASSERT_FALSE(st.ok()) << c.trade << "/" << c.step;
            EXPECT_EQ(st.error(), c.error);
        } else {
            EXPECT_TRUE(st.ok()) << st.error();
        }
    }
    EXPECT_EQ(snapshot(file()), before);

    // The same sale reported twice is booked once.
    ASSERT_TRUE(run("T", "s1", 0.5, 150.0, 0.1).ok());
    const auto booked = snapshot(file());
    EXPECT_TRUE(run("T", "s1", 0.5, 150.0, 0.1).ok());
    EXPECT_EQ(snapshot(file()), booked);
}

TEST_F(TakeProfitTest, APartialSaleBooksTheStepAndTheTradeFigures) {
    model::TradeStep first = step("s1", 10.0);
    first.signature = "sig-1";
    put_step_trade("T", {{"max_change_pct", 40.0}}, {first, step("s2", 20.0), step("s3", 30.0)});
    core::LogCapture log;
    const auto t0 = core::now_millis();
    ASSERT_TRUE(run("T", "s1", 0.5, 150.0, std::nullopt, std::string(R"({"sold":300})")).ok());
    const auto t1 = core::now_millis();

    const auto steps = stored_steps(side(), "T");
    ASSERT_EQ(steps.size(), 3u);
    model::TradeStep expected = first;
    expected.status = model::StepStatus::executed;
    expected.sell_price = 0.5;
    expected.sell_amount_sol = 150.0;
    expected.sell_token_amount = 300.0;
    // The sold 30 % carries 30 % of the amount and of the fees booked so far:
    // 150 − 0.3 × (250 + 0.01), and as a share of that charge.
    ASSERT_TRUE(steps[0].step_pnl && steps[0].step_pnl_pct);
    EXPECT_NEAR(*steps[0].step_pnl, 74.997, 1e-9);
    EXPECT_NEAR(*steps[0].step_pnl_pct, 74.997 / 75.003 * 100.0, 1e-9);
    expected.step_pnl = steps[0].step_pnl;
    expected.step_pnl_pct = steps[0].step_pnl_pct;
    ASSERT_TRUE(steps[0].executed_at.has_value());
    EXPECT_GE(*steps[0].executed_at, t0);
    EXPECT_LE(*steps[0].executed_at, t1);
    expected.executed_at = steps[0].executed_at;
    EXPECT_EQ(steps[0], expected);
    EXPECT_EQ(steps[1], step("s2", 20.0));
    EXPECT_EQ(steps[2], step("s3", 30.0));

    EXPECT_EQ(text_cell(side(), "T", "status"), "partial");
    EXPECT_EQ(real_cell(side(), "T", "remaining_token_amount"), 700.0);
    EXPECT_EQ(real_cell(side(), "T", "total_sold_sol"), 150.0);
    EXPECT_NEAR(real_cell(side(), "T", "realized_pnl"), 74.997, 1e-9);
    EXPECT_NEAR(real_cell(side(), "T", "pnl"), 249.99, 1e-9);  // 700 × 0.5 + 150 − 250 − 0.01
    EXPECT_EQ(real_cell(side(), "T", "change_pct"), 100.0);
    EXPECT_EQ(real_cell(side(), "T", "max_change_pct"), 100.0);
    EXPECT_EQ(real_cell(side(), "T", "original_token_amount"), 1000.0);
    EXPECT_EQ(real_cell(side(), "T", "total_fees_sol"), 0.01);
    EXPECT_EQ(text_cell(side(), "T", "sell_response_raw"), R"({"sold":300})");
    EXPECT_TRUE(is_null(side(), "T", "close_date"));
    EXPECT_TRUE(is_null(side(), "T", "close_reason"));
    EXPECT_TRUE(is_null(side(), "T", "sell_snapshot"));

    EXPECT_TRUE(log.contains("[TAKE-PROFIT] Trade closure analysis for T: remaining_tokens=700, no_tokens_left=false, "
                             "all_steps_executed=1/3, sold_ratio=30%, sold_significant_amount=false"));
    EXPECT_TRUE(log.contains("[TAKE-PROFIT] Trade T remains partial - 700 tokens remaining, 1/3 steps executed"));
}

// A sale whose route's rent took all it brought: its transaction proves the
// tokens it sold and no SOL. Booked as what it is, its tokens out of the
// trade, 0 SOL and its cost as its fee; without its token count such figures
// still book nothing, and a count that is not above 0 books nothing either.
TEST_F(TakeProfitTest, ASaleOfGivenTokensThatBroughtNoSolIsBookedAsWhatItIs) {
    put_step_trade("T");
    const auto before = snapshot(file());
    for (const double tokens : {0.0, -1.0, kNaN, kInf}) {
        EXPECT_TRUE(execute_trade_step(db(), StepSale{.trade_id = "T", .step_id = "s1", .tokens = tokens}).ok());
    }
    EXPECT_TRUE(run("T", "s1", 0.0, 0.0, 0.0015).ok());
    EXPECT_EQ(snapshot(file()), before) << "nothing to book";

    ASSERT_TRUE(execute_trade_step(db(), StepSale{.trade_id = "T",
                                                  .step_id = "s1",
                                                  .sell_price = 0.0,
                                                  .sol_received = 0.0,
                                                  .fees = 0.0015,
                                                  .signature = std::string("sig-0"),
                                                  .tokens = 10.0})
                    .ok());
    const auto steps = stored_steps(side(), "T");
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].status, model::StepStatus::executed);
    EXPECT_EQ(steps[0].sell_token_amount, std::optional<double>(10.0));
    EXPECT_EQ(steps[0].sell_amount_sol, std::optional<double>(0.0));
    EXPECT_EQ(text_cell(side(), "T", "status"), "partial");
    EXPECT_EQ(real_cell(side(), "T", "remaining_token_amount"), 990.0);
    EXPECT_EQ(real_cell(side(), "T", "total_sold_sol"), 0.0);
    EXPECT_NEAR(real_cell(side(), "T", "total_fees_sol"), 0.0115, 1e-12);
    // The sold 1 % brought nothing against its share of the amount and the fees.
    EXPECT_NEAR(real_cell(side(), "T", "realized_pnl"), -0.01 * (250.0 + 0.0115), 1e-9);
    EXPECT_TRUE(is_null(side(), "T", "close_reason"));
}

// A full sale booked as a part while an earlier sale of the trade is still
// to be booked carries the reason the trade closes with: the earlier sale's
// booking, which closes it, keeps that reason.
TEST_F(TakeProfitTest, APartCarryingACloseReasonClosesWithItOnTheLastBooking) {
    put_step_trade("T", {}, {step("s1", 10.0), step("s2", 20.0)});
    ASSERT_TRUE(execute_trade_step(db(), StepSale{.trade_id = "T",
                                                  .step_id = "sale-rest",
                                                  .sell_price = 0.5,
                                                  .sol_received = 350.0,
                                                  .unplanned = true,
                                                  .tokens = 700.0,
                                                  .close_reason = std::string("Stop Loss")})
                    .ok());
    EXPECT_EQ(text_cell(side(), "T", "status"), "partial");
    ASSERT_TRUE(run("T", "s1", 0.5, 150.0).ok());
    EXPECT_EQ(text_cell(side(), "T", "status"), "closed");
    EXPECT_EQ(text_cell(side(), "T", "close_reason"), "Stop Loss");
    EXPECT_EQ(real_cell(side(), "T", "total_sold_sol"), 500.0);
}

TEST_F(TakeProfitTest, AStoredMaximumChangeAboveTheSaleIsKept) {
    put_step_trade("T", {{"max_change_pct", 250.0}});
    ASSERT_TRUE(run("T", "s1", 0.5, 150.0).ok());  // change 100
    EXPECT_EQ(real_cell(side(), "T", "max_change_pct"), 250.0);
    EXPECT_EQ(real_cell(side(), "T", "change_pct"), 100.0);
}

TEST_F(TakeProfitTest, TheLastStepClosesWithAveragesOfAllSales) {
    put_step_trade("T");
    ASSERT_TRUE(run("T", "s1", 0.5, 150.0).ok());   // 300 tokens, change 100
    ASSERT_TRUE(run("T", "s2", 0.75, 225.0).ok());  // 300 tokens, change 200
    EXPECT_EQ(real_cell(side(), "T", "max_change_pct"), 200.0);
    core::LogCapture log;
    const auto t0 = core::now_millis();
    ASSERT_TRUE(run("T", "s3", 1.0, 400.0).ok());   // 400 tokens, step P&L 300 %
    const auto t1 = core::now_millis();

    EXPECT_EQ(text_cell(side(), "T", "status"), "closed");
    const double close_date = real_cell(side(), "T", "close_date");
    EXPECT_GE(close_date, static_cast<double>(t0));
    EXPECT_LE(close_date, static_cast<double>(t1));
    const double average = 775.0 / 1000.0;
    EXPECT_DOUBLE_EQ(real_cell(side(), "T", "sell_price"), average);
    EXPECT_DOUBLE_EQ(real_cell(side(), "T", "current_price"), average);
    EXPECT_DOUBLE_EQ(real_cell(side(), "T", "change_pct"), 210.0);        // of the average
    EXPECT_EQ(real_cell(side(), "T", "final_change_pct"), 300.0);         // of the last step
    EXPECT_EQ(real_cell(side(), "T", "pnl"), 525.0);                       // 75 + 150 + 300
    EXPECT_EQ(real_cell(side(), "T", "realized_pnl"), 525.0);
    EXPECT_EQ(real_cell(side(), "T", "final_pnl"), 525.0);
    EXPECT_EQ(real_cell(side(), "T", "total_sold_sol"), 775.0);
    EXPECT_EQ(real_cell(side(), "T", "remaining_token_amount"), 0.0);
    EXPECT_EQ(real_cell(side(), "T", "max_change_pct"), 300.0);
    EXPECT_EQ(real_cell(side(), "T", "final_max_change_pct"), 300.0);
    EXPECT_EQ(text_cell(side(), "T", "close_reason"), "Take Profit Completed");
    for (const auto& s : stored_steps(side(), "T")) EXPECT_EQ(s.status, model::StepStatus::executed) << s.id;
    EXPECT_TRUE(log.contains("all_steps_executed=3/3"));
    EXPECT_TRUE(log.contains("[TAKE-PROFIT] Trade T closed after completing all steps"));
}

TEST_F(TakeProfitTest, ClosingFollowsTokensLeftOrAllStepsDone) {
    struct Case {
        const char* name;
        double original;
        std::vector<model::TradeStep> steps;
        const char* step_id;
        double price, sol;
        double remaining;
        const char* status;
        const char* logged;
    };
    const std::vector<Case> cases = {
        // Every step has run but tokens are left: the trade stays partial
        // until they are sold.
        {"last of three with 40 % left", 1000.0,
         {executed("s1", 200.0), executed("s2", 200.0), step("s3", 30.0)}, "s3", 0.5, 100.0, 400.0, "partial",
         "remaining_tokens=400, no_tokens_left=false, all_steps_executed=3/3, sold_ratio=60%"},
        {"last of three selling what is left", 1000.0,
         {executed("s1", 200.0), executed("s2", 200.0), step("s3", 30.0)}, "s3", 0.5, 300.0, 0.0, "closed",
         "remaining_tokens=0, no_tokens_left=true, all_steps_executed=3/3, sold_ratio=100%"},
        {"two of three, half a token left", 1.5, {executed("s1", 0.5), step("s2", 20.0), step("s3", 30.0)}, "s2", 0.5,
         0.25, 0.5, "partial",
         "remaining_tokens=0.5, no_tokens_left=false, all_steps_executed=2/3"},
        {"residue counts as nothing", 1.0, {step("s1", 10.0), step("s2", 20.0), step("s3", 30.0)}, "s1", 1.0,
         0.9999999995, 0.0, "closed", "remaining_tokens=0, no_tokens_left=true, all_steps_executed=1/3"},
        {"dust closes", 1.0, {step("s1", 10.0), step("s2", 20.0), step("s3", 30.0)}, "s1", 1.0, 0.9991, 0.0,
         "closed", "no_tokens_left=true, all_steps_executed=1/3"},
        {"just above dust stays", 1.0, {step("s1", 10.0), step("s2", 20.0), step("s3", 30.0)}, "s1", 1.0, 0.9989,
         1.0 - 0.9989, "partial", "no_tokens_left=false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        side().exec("DELETE FROM trades");
        put_step_trade("T", {{"original_token_amount", c.original}, {"remaining_token_amount", c.original}}, c.steps);
        core::LogCapture log;
        ASSERT_TRUE(run("T", c.step_id, c.price, c.sol).ok());
        EXPECT_EQ(text_cell(side(), "T", "status"), c.status);
        EXPECT_DOUBLE_EQ(real_cell(side(), "T", "remaining_token_amount"), c.remaining);
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
    }
}

TEST_F(TakeProfitTest, AMissingBoughtAmountIsRebuiltAndStored) {
    struct Case {
        const char* name;
        double original, remaining, buy_price;
        std::vector<model::TradeStep> earlier;
        double stored_original;
        double remaining_after;
        const char* status;
    };
    model::TradeStep by_sol = step("e", 5.0, "executed");
    by_sol.sell_amount_sol = 75.0;
    by_sol.sell_price = 0.25;  // 300 tokens
    const std::vector<Case> cases = {
        {"from what is left", 0.0, 800.0, 0.25, {}, 800.0, 700.0, "partial"},
        {"from sold and left", 0.0, 200.0, 0.25, {executed("e", 300.0)}, 500.0, 100.0, "partial"},
        {"sold counted from SOL and price", 0.0, 200.0, 0.25, {by_sol}, 500.0, 100.0, "partial"},
        {"from the price paid", 0.0, 0.0, 0.25, {}, 1000.0, 900.0, "partial"},
        {"negative remaining is none", 0.0, -5.0, 0.25, {}, 1000.0, 900.0, "partial"},
        {"a recorded amount stays", 600.0, 0.0, 0.25, {}, 600.0, 500.0, "partial"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        side().exec("DELETE FROM trades");
        std::vector<model::TradeStep> steps = c.earlier;
        steps.push_back(step("s1", 10.0));
        steps.push_back(step("s2", 20.0));
        steps.push_back(step("s3", 30.0));
        put_step_trade("T",
                       {{"original_token_amount", c.original},
                        {"remaining_token_amount", c.remaining},
                        {"buy_price", c.buy_price}},
                       steps);
        ASSERT_TRUE(run("T", "s1", 0.5, 50.0).ok());  // 100 tokens
        EXPECT_EQ(real_cell(side(), "T", "original_token_amount"), c.stored_original);
        EXPECT_EQ(real_cell(side(), "T", "remaining_token_amount"), c.remaining_after);
        EXPECT_EQ(text_cell(side(), "T", "status"), c.status);
    }
}

TEST_F(TakeProfitTest, FeesAreAddedOnlyWhenGivenAndFinite) {
    struct Case {
        SqlValue stored;
        std::optional<double> fee;
        SqlValue expected;
    };
    const Case cases[] = {
        {0.01, 0.000123, 0.01 + 0.000123},
        {0.01, std::nullopt, 0.01},
        {0.01, kNaN, 0.01},
        {0.01, kInf, 0.01},
        {0.01, -kInf, 0.01},
        {nullptr, 0.000123, 0.000123},  // a missing total does not swallow the fee
        {nullptr, kNaN, nullptr},
        {nullptr, std::nullopt, nullptr},
    };
    // A close settles the money, so its total is a number: a missing one is 0.
    auto closed_total = [](const SqlValue& expected) { return std::holds_alternative<std::nullptr_t>(expected) ? SqlValue(0.0) : expected; };
    for (bool closing : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << (closing ? "closing" : "partial") << " fee "
                                              << (c.fee ? std::to_string(*c.fee) : "none"));
            side().exec("DELETE FROM trades");
            if (closing) put_step_trade("T", {{"total_fees_sol", c.stored}}, {step("only", 10.0)});
            else put_step_trade("T", {{"total_fees_sol", c.stored}}, {step("only", 10.0), step("next", 20.0)});
            core::LogCapture log;
            // The closing sale sells all 1000 tokens, the other 300.
            ASSERT_TRUE(run("T", "only", 0.5, closing ? 500.0 : 150.0, c.fee).ok());
            EXPECT_EQ(text_cell(side(), "T", "status"), closing ? "closed" : "partial");
            const SqlValue stored = cell(side(), "T", "total_fees_sol");
            const SqlValue want = closing ? closed_total(c.expected) : c.expected;
            if (auto* expected = std::get_if<double>(&want)) {
                ASSERT_TRUE(std::holds_alternative<double>(stored));
                EXPECT_DOUBLE_EQ(std::get<double>(stored), *expected);
            } else {
                EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(stored));
            }
            EXPECT_EQ(log.contains("Ignoring fee"), c.fee && !std::isfinite(*c.fee));
        }
    }
}

TEST_F(TakeProfitTest, AClosingStepKeepsACloseReasonThatIsSet) {
    struct Case {
        SqlValue stored;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "Take Profit Completed"},
        {std::string(""), "Take Profit Completed"},
        {std::string("Manual stop before TP"), "Manual stop before TP"},
    };
    for (const auto& c : cases) {
        side().exec("DELETE FROM trades");
        put_step_trade("T", {{"close_reason", c.stored}}, {step("only", 10.0)});
        ASSERT_TRUE(run("T", "only", 0.5, 500.0).ok());  // all 1000 tokens
        EXPECT_EQ(text_cell(side(), "T", "close_reason"), c.expected);
        auto snap = core::parse_json(text_cell(side(), "T", "sell_snapshot").value_or(""));
        ASSERT_TRUE(snap.ok());
        EXPECT_EQ((*snap)["trade_summary"]["close_reason"], "Take Profit Completed");
    }
}

TEST_F(TakeProfitTest, TheSellSnapshotRecordsTheSalesAndTheCachedToken) {
    const model::LiveTokenData cached = token("MintS", 81.5, "bullish");
    for (bool in_cache : {true, false}) {
        SCOPED_TRACE(in_cache ? "cached" : "not cached");
        side().exec("DELETE FROM trades");
        cache_->remove("MintS");
        if (in_cache) cache_->put(cached);
        model::TradeStep first = executed("s1", 300.0);
        first.sell_amount_sol = 150.0;
        first.step_pnl = 75.0;
        put_step_trade("T", {{"mint", std::string("MintS")}}, {first, step("s2", 20.0)});
        const auto t0 = core::now_millis();
        ASSERT_TRUE(run("T", "s2", 1.0, 700.0).ok());  // 700 tokens
        const auto t1 = core::now_millis();

        const auto text = text_cell(side(), "T", "sell_snapshot").value_or("");
        auto snap = core::parse_json(text);
        ASSERT_TRUE(snap.ok()) << text;
        EXPECT_EQ(core::dump_json(*snap), text);  // compact, keys in byte order
        std::vector<std::string> keys;
        for (const auto& [k, v] : snap->items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"mem_cache_data", "price", "timestamp", "trade_summary"}));
        EXPECT_EQ((*snap)["mem_cache_data"], in_cache ? token_cache_data_object(cached) : core::Json(nullptr));
        EXPECT_DOUBLE_EQ((*snap)["price"].get<double>(), 850.0 / 1000.0);
        const auto stamp = (*snap)["timestamp"].get<std::int64_t>();
        EXPECT_GE(stamp, t0);
        EXPECT_LE(stamp, t1);
        const core::Json expected_summary = {
            {"close_reason", "Take Profit Completed"},
            {"final_change_pct", (850.0 / 1000.0 - 0.25) / 0.25 * 100.0},
            {"final_pnl", 75.0 + 525.0},
            {"total_sol_received", 850.0},
            {"total_steps_executed", 2},
            {"total_tokens_sold", 1000.0},
        };
        EXPECT_EQ((*snap)["trade_summary"], expected_summary);
    }
}

// ---------------------------------------------------------------- step amount

TEST_F(TakeProfitTest, StepAmountIsAShareOfTheBoughtTokensCappedAtWhatIsHeld) {
    put_step_trade("T", {{"original_token_amount", 1000.0}, {"remaining_token_amount", 400.0}});
    // 900 of 1000 sold by an earlier step: 100 left.
    put_step_trade("sold", {{"remaining_token_amount", 100.0}}, {executed("e", 900.0), step("s1", 10.0)});
    put_step_trade("null", {{"original_token_amount", nullptr}});
    put_step_trade("empty", {{"remaining_token_amount", 0.0}}, {executed("e", 1000.0), step("s1", 10.0)});
    put_step_trade("closed", {{"status", std::string("closed")}});
    struct Case {
        const char* trade;
        double percentage, multiplier, expected;
    };
    const Case cases[] = {
        {"T", 25.0, 1.0, 250.0},  {"T", 25.0, 0.5, 125.0}, {"T", 100.0, 1.0, 400.0}, {"T", 0.0, 1.0, 0.0},
        {"sold", 25.0, 1.0, 100.0},  // 250 asked, 100 held
        {"null", 25.0, 1.0, 250.0},  // the bought amount rebuilt from what is left
        {"empty", 25.0, 1.0, 0.0},   // nothing left: the step is skipped
        {"closed", 25.0, 1.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trade);
        auto amount = calculate_step_sell_amount(db(), c.trade, c.percentage, c.multiplier);
        ASSERT_TRUE(amount.ok()) << amount.error();
        EXPECT_EQ(*amount, c.expected);
    }
    auto missing = calculate_step_sell_amount(db(), "nope", 25.0, 1.0);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), sql::NO_ROWS_ERROR);
}

}  // namespace
}  // namespace vexarin::database::test::trade_writes
