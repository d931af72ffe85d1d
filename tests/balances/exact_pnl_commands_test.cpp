// The exact-P&L commands through the router on a temporary database whose
// trades carry stored swap results: the report of one trade, the accuracy
// summary over the closed ones, and their error texts.

#include "balances/exact_pnl_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "database_pool/seeded_pool.hpp"
#include "shell/router.hpp"

namespace vexarin::balances {
namespace {

using database_pool::DatabasePool;
using database_pool::test::Columns;
using database_pool::test::put_trade;

// The doubled braces are fmt's escape for literal ones: "1500000000" gives
// {"details":{"execution":{"totalInputAmount":"1500000000"}}}. The amount stays a quoted string,
// since the command does not accept a bare number there.
std::string buy_result(std::string_view lamports) {
    return fmt::format(R"({{"details":{{"execution":{{"totalInputAmount":"{}"}}}}}})", lamports);
}
// A sale is read from another field than a purchase: what came out of the swap, not what went in.
std::string sell_result(std::string_view lamports) {
    return fmt::format(R"({{"details":{{"execution":{{"outputAmountResult":"{}"}}}}}})", lamports);
}

// Trades are written straight to the database and read back through the commands, so the tests
// cover the stored columns as well as the arithmetic.
class ExactPnlCommandsTest : public database_pool::test::PoolTest {
protected:
    // Every call builds a new router, so a test can change pools midway without registering the
    // commands twice. A null pool stands for a database that was not initialized.
    void install(std::shared_ptr<DatabasePool> pool) {
        router_ = std::make_unique<shell::CommandRouter>(io_.get_executor());
        register_exact_pnl_commands(*router_, [pool]() -> core::Task<std::shared_ptr<DatabasePool>> { co_return pool; });
    }

    // Turns the asynchronous router into a plain call: it sends the request, drives the io context
    // until the reply arrives and returns it. The router over the test's own pool is installed on
    // first use, unless the test installed another before.
    shell::CommandReply call(std::string command, std::string_view args = "{}") {
        if (!router_) install(pool_);
        auto parsed = core::parse_json(args);
        EXPECT_TRUE(parsed.ok());
        shell::CommandRequest r;
        r.command = std::move(command);
        r.args = *parsed;
        // The callback shares ownership of the vector, so its target stays alive for as long as
        // the router holds the callback.
        auto replies = std::make_shared<std::vector<shell::CommandReply>>();
        EXPECT_TRUE(router_->handle(std::move(r), [replies](shell::CommandReply reply) {
            replies->push_back(std::move(reply));
        }));
        // An io context that has run out of work stays stopped, and run_one would then return at
        // once without running anything. The restart before each step lets work posted since then
        // run. Only a reply ends the loop.
        while (replies->empty()) {
            io_.restart();
            io_.run_one();
        }
        return replies->front();
    }

    // A trade with its stored estimate (changePct, pnl) and swap results.
    void closed_trade(const std::string& id, double change_pct, std::optional<std::string> buy,
                      std::optional<std::string> sell, std::string status = "closed") {
        // The stored profit is derived from the percentage as if one SOL had been staked, so 15.0
        // becomes 0.15 SOL. The swap columns are left out altogether when there is no result,
        // which is how a test makes a missing response.
        Columns columns = {{"status", status}, {"change_pct", change_pct}, {"pnl", change_pct / 100.0}};
        if (buy) columns.emplace_back("buy_response_raw", *buy);
        if (sell) columns.emplace_back("sell_response_raw", *sell);
        put_trade(side(), id, columns);
    }

    std::unique_ptr<shell::CommandRouter> router_;
};

// Expected replies for whole comparison: the flag and the exact text must both match, so an error
// text sent as a success would fail.
shell::CommandReply ok(std::string text) { return {true, std::move(text)}; }
shell::CommandReply err(std::string text) { return {false, std::move(text)}; }

std::string report(std::string_view id) { return fmt::format(R"({{"tradeId":"{}"}})", id); }

TEST_F(ExactPnlCommandsTest, ReportsExactBesideEstimatedInKeyOrder) {
    // 1.5 SOL in, 1.8 SOL out: +0.3 SOL, +20 %, against a stored +15 %.
    closed_trade("t-exact", 15.0, buy_result("1500000000"), sell_result("1800000000"));
    ::testing::internal::CaptureStdout();
    // The command also prints a line for the log, and the capture has to surround the call to
    // catch it.
    const auto reply = call("get_exact_pnl_for_trade", report("t-exact"));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(reply.ok) << reply.text;
    // The ordered parser keeps the keys as they were sent. A parser that sorts them would hide a
    // change of order.
    auto json = core::parse_ordered_json(reply.text);
    ASSERT_TRUE(json.ok());
    std::vector<std::string> keys;
    for (const auto& [key, value] : json->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"trade_id", "has_exact_data", "exact_pnl_sol", "exact_pnl_pct",
                                              "estimated_pnl_sol", "estimated_pnl_pct", "sol_spent", "sol_received",
                                              "difference_pct"}));
    const auto& j = *json;
    EXPECT_EQ(j["trade_id"], "t-exact");
    EXPECT_EQ(j["has_exact_data"], true);
    // 1.8 minus 1.5 is not exactly 0.3 in binary floating point, so results of a subtraction get a
    // tolerance, while values that are only scaled are compared as doubles.
    EXPECT_NEAR(j["exact_pnl_sol"].get<double>(), 0.3, 1e-12);
    EXPECT_NEAR(j["exact_pnl_pct"].get<double>(), 20.0, 1e-9);
    EXPECT_DOUBLE_EQ(j["estimated_pnl_sol"].get<double>(), 0.15);
    EXPECT_DOUBLE_EQ(j["estimated_pnl_pct"].get<double>(), 15.0);
    EXPECT_DOUBLE_EQ(j["sol_spent"].get<double>(), 1.5);
    EXPECT_DOUBLE_EQ(j["sol_received"].get<double>(), 1.8);
    // The difference is relative to the stored estimate, not to the exact result: |20 - 15| / 15
    // is a third, or 33.3 %.
    EXPECT_NEAR(j["difference_pct"].get<double>(), 100.0 / 3.0, 1e-9);
    EXPECT_NE(printed.find("📊 [EXACT-PNL] Trade t-exact: Exact=20.00% vs Estimated=15.00% (diff: 33.3%)\n"),
              std::string::npos)
        << printed;
}

TEST_F(ExactPnlCommandsTest, DifferenceIsRelativeToAtLeastOneHundredthOfAPercent) {
    struct Case {
        std::string id;
        double stored_pct;
        // The distance from 1.5 divided by the larger of |stored| and 0.01, times 100. For "tiny"
        // that is 1.495 / 0.01 * 100 = 14950, and for "negative" 4.5 / 3 * 100 = 150. The floor
        // keeps a stored zero from dividing by zero.
        double expected_difference;
    };
    // Exact +1.5 % each time (1 SOL in, 1.015 SOL out).
    const std::vector<Case> cases = {
        {"zero", 0.0, 15000.0},       // divided by 0.01
        {"tiny", 0.005, 14950.0},     // |0.005| < 0.01: still 0.01
        {"negative", -3.0, 150.0},    // divided by |−3|
        {"equal", 1.5, 0.0},
    };
    for (const auto& c : cases) closed_trade(c.id, c.stored_pct, buy_result("1000000000"), sell_result("1015000000"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto reply = call("get_exact_pnl_for_trade", report(c.id));
        ASSERT_TRUE(reply.ok) << reply.text;
        auto j = core::parse_json(reply.text);
        ASSERT_TRUE(j.ok());
        EXPECT_NEAR((*j)["difference_pct"].get<double>(), c.expected_difference, 1e-6);
    }
}

// Results that are missing and results that cannot be read lead to the same report, and only the
// printed line tells them apart. Neither is an error to the caller.
TEST_F(ExactPnlCommandsTest, UnusableSwapResultsGiveAReportWithoutExactData) {
    struct Case {
        std::string id;
        std::optional<std::string> buy;
        std::optional<std::string> sell;
        std::string printed;
    };
    // A missing response is logged with the sides that are there, an unreadable one with the
    // reason. The last text stops before the parser's own message, so the test does not depend on
    // its wording.
    const std::vector<Case> cases = {
        {"only-buy", buy_result("1000000000"), std::nullopt,
         "⚠️ [EXACT-PNL] Trade only-buy missing Jupiter responses (buy=true, sell=false)"},
        {"none", std::nullopt, std::nullopt, "⚠️ [EXACT-PNL] Trade none missing Jupiter responses (buy=false, sell=false)"},
        {"numeric-amount", R"({"details":{"execution":{"totalInputAmount":1000000000}}})", sell_result("1"),
         "⚠️ [EXACT-PNL] Failed to calculate exact P&L for numeric-amount: Buy execution missing totalInputAmount"},
        {"broken-sell", buy_result("1000000000"), "not json",
         "⚠️ [EXACT-PNL] Failed to calculate exact P&L for broken-sell: Failed to parse sell response: "},
    };
    for (const auto& c : cases) closed_trade(c.id, 12.5, c.buy, c.sell);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ::testing::internal::CaptureStdout();
        const auto reply = call("get_exact_pnl_for_trade", report(c.id));
        const std::string printed = ::testing::internal::GetCapturedStdout();
        // The exact figures are sent as null rather than left out, so the reply has the same keys
        // in both cases. The estimates remain: 12.5 % and 12.5 / 100 = 0.125 SOL.
        EXPECT_EQ(reply, ok(fmt::format(R"({{"trade_id":"{}","has_exact_data":false,"exact_pnl_sol":null,)"
                                        R"("exact_pnl_pct":null,"estimated_pnl_sol":0.125,"estimated_pnl_pct":12.5,)"
                                        R"("sol_spent":null,"sol_received":null,"difference_pct":null}})",
                                        c.id)));
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    }
}

TEST_F(ExactPnlCommandsTest, TradeErrors) {
    // Both trades have readable results on both sides, so it is the status alone that refuses
    // them. A partly sold trade counts as not closed.
    closed_trade("t-open", 1.0, buy_result("1"), sell_result("1"), "open");
    closed_trade("t-partial", 1.0, buy_result("1"), sell_result("1"), "partial");
    EXPECT_EQ(call("get_exact_pnl_for_trade", report("t-open")), err("Trade is not closed yet"));
    EXPECT_EQ(call("get_exact_pnl_for_trade", report("t-partial")), err("Trade is not closed yet"));
    EXPECT_EQ(call("get_exact_pnl_for_trade", report("nobody")), err("Trade not found"));
    const auto missing = call("get_exact_pnl_for_trade", "{}");
    EXPECT_FALSE(missing.ok);
    // Only the name of the missing argument is checked, not the sentence around it.
    EXPECT_NE(missing.text.find("`tradeId`"), std::string::npos) << missing.text;
}

TEST_F(ExactPnlCommandsTest, PoolErrorsAreNamed) {
    // With no pool at all, both commands give the same error before they look for a trade.
    install(nullptr);
    EXPECT_EQ(call("get_exact_pnl_for_trade", report("t")), err("Database not initialized"));
    EXPECT_EQ(call("analyze_pnl_accuracy"), err("Database not initialized"));

    install(pool_);
    // Renaming the table through the side connection makes the commands' own queries fail, while
    // the pool itself stays usable. Each command must put its own prefix before the database's
    // message.
    side().exec("ALTER TABLE trades RENAME TO trades_elsewhere");
    const auto one = call("get_exact_pnl_for_trade", report("t"));
    const auto all = call("analyze_pnl_accuracy");
    EXPECT_FALSE(one.ok);
    EXPECT_EQ(one.text.rfind("Failed to get trade: ", 0), 0u) << one.text;
    EXPECT_NE(one.text.find("no such table"), std::string::npos) << one.text;
    EXPECT_FALSE(all.ok);
    EXPECT_EQ(all.text.rfind("Failed to list trades: ", 0), 0u) << all.text;
    EXPECT_NE(all.text.find("no such table"), std::string::npos) << all.text;
}

// The only trade has perfect results but is open, so nothing is counted. The average over no
// trades must then be 0.0 rather than a division by zero, and the text comparison also fixes the
// key order.
TEST_F(ExactPnlCommandsTest, AccuracyOverNoClosedTradesIsAllZero) {
    closed_trade("t-open", 1.0, buy_result("1000000000"), sell_result("2000000000"), "open");
    EXPECT_EQ(call("analyze_pnl_accuracy"),
              ok(R"({"average_difference_pct":0.0,"max_difference_pct":0.0,"max_difference_trade_id":"",)"
                 R"("total_closed_trades":0,"with_exact_data":0,"without_exact_data":0})"));
}

TEST_F(ExactPnlCommandsTest, AccuracySummarisesClosedTradesWithReadableResults) {
    // Exact +50 % for every trade with results (1 SOL in, 1.5 SOL out).
    const auto buy = buy_result("1000000000");
    const auto sell = sell_result("1500000000");
    closed_trade("off-by-5", 45.0, buy, sell);
    closed_trade("off-by-10", 60.0, buy, sell);  // absolute difference, not relative
    closed_trade("exact", 50.0, buy, sell);
    closed_trade("no-results", 50.0, std::nullopt, std::nullopt);
    // This purchase result is valid JSON but has no amount in it, so the trade counts as closed
    // but without exact data.
    closed_trade("broken", 50.0, "{}", sell);
    closed_trade("still-open", 90.0, buy, sell, "open");
    closed_trade("partial", 90.0, buy, sell, "partial");
    const auto reply = call("analyze_pnl_accuracy");
    ASSERT_TRUE(reply.ok) << reply.text;
    auto j = core::parse_json(reply.text);
    ASSERT_TRUE(j.ok());
    // (5 + 10 + 0) / 3 = 5: the average runs over the three trades with readable results, not over
    // all five closed ones, which would give 3.
    EXPECT_NEAR((*j)["average_difference_pct"].get<double>(), 5.0, 1e-9);
    EXPECT_NEAR((*j)["max_difference_pct"].get<double>(), 10.0, 1e-9);
    EXPECT_EQ((*j)["max_difference_trade_id"], "off-by-10");
    // The open and the partial trade are in no count, and the closed ones split into 3 with and 2
    // without exact data.
    EXPECT_EQ((*j)["total_closed_trades"], 5);
    EXPECT_EQ((*j)["with_exact_data"], 3);
    EXPECT_EQ((*j)["without_exact_data"], 2);
}

TEST_F(ExactPnlCommandsTest, NoTradeIsNamedWhenEveryEstimateIsExact) {
    closed_trade("a", 50.0, buy_result("1000000000"), sell_result("1500000000"));
    // Twice the stake with the same ratio, 2 SOL in and 3 SOL out, is again +50 %, so both
    // differences are zero.
    closed_trade("b", 50.0, buy_result("2000000000"), sell_result("3000000000"));
    const auto reply = call("analyze_pnl_accuracy");
    ASSERT_TRUE(reply.ok) << reply.text;
    auto j = core::parse_json(reply.text);
    ASSERT_TRUE(j.ok());
    EXPECT_NEAR((*j)["max_difference_pct"].get<double>(), 0.0, 1e-9);
    // A difference of zero names no trade as the largest. The count of 2 below shows that the
    // empty id does not come from a lack of data.
    EXPECT_EQ((*j)["max_difference_trade_id"], "");
    EXPECT_EQ((*j)["with_exact_data"], 2);
}

}  // namespace
}  // namespace vexarin::balances
