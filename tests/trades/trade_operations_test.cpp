/*
 * Exercises closing trades and booking take-profit steps against a seeded database pool, then
 * checks the stored rows, the returned status, the log lines and the announcements. An operation
 * runs on the fixture's runtime and hands its write to the pool's write worker; its announcements
 * run as detached tasks that reach a recording fake. Rows are read back through a separate helper
 * connection, so they show what was really stored. Because announcements may still be queued when
 * an operation returns, a test must drive the runtime before judging them, and most so when it
 * expects none. Stalled workers and virtual time make timeouts and races repeatable.
 */
#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/pool.hpp"
#include "trades/trade_operations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/async_test_util.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "trades/neighbour_fakes.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/seeded_pool.hpp"
#include "database_pool/worker_blocker.hpp"

namespace vexarin::trades::test {

using namespace database_pool;
using namespace database_pool::test;

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using namespace std::chrono_literals;

// Adds the recording neighbours to the seeded pool fixture, which supplies the runtime, the
// virtual clock and the SQL helpers. Detached work advances only while a test drives `io_`, so
// what has been recorded at a given point is under the test's control.
class TradeOperationsTest : public SeededPoolTest {
protected:
    void SetUp() override {
        SeededPoolTest::SetUp();
        // A fatal assertion in the base set-up returns only from that function, so without this
        // check the lines below would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        // The close estimates fees with the code defaults when nothing is stored.
        side().exec("DELETE FROM global_trading_config");
        // The notice after a final step is sent through this registered pool, not through the pool
        // passed to the operation; a test that resets it gets a log line instead of a notice.
        neighbours_.pool = pool_;
    }
    void TearDown() override {
        // Let go before the base fixture tears down, so the fake holds no handle on the pool while
        // that runs.
        neighbours_.pool.reset();
        SeededPoolTest::TearDown();
    }

    // Runs the runtime until `done` holds: the detached announcements finish
    // on it after the operation has returned.
    void run_until(const std::function<bool()>& done) {
        // The restart is needed because a context that has run out of work counts as stopped, and
        // `run_one` would then return at once without running anything. There is no time limit
        // here: wait only for something that must happen, or the loop never ends.
        while (!done()) {
            io_.restart();
            io_.run_one();
        }
    }
    // Runs what is ready now and then everything the workers answer until
    // nothing more is queued: enough for announcements that only await seams.
    void settle() { core::VirtualClock::run_ready(io_); }

    double real(const std::string& sql) { return side().execAndGet(sql).getDouble(); }

    // Every `make()` in a test reports to this one recorder, so lines pile up across calls. Tests
    // either count from a baseline or pass `make(false)` for preparatory steps that should leave
    // no lines behind.
    RecordingNeighbours neighbours_{io_.get_executor()};
};

// Traces one full sale: 1 SOL at 0.001 is 1000 tokens, worth 2.0 SOL at 0.002. Taking off 0.02 for
// slippage leaves 1.98 gross, and the fees come out of that.
TEST_F(TradeOperationsTest, CloseTradeBooksTheFixedRateFeesOfTheSale) {
    // Bought 1 SOL at 0.001, sold at 0.002, default fees 0.00005 + 0.000005.
    auto closed = run(close_trade(*pool_, neighbours_.make(), "t-open", 0.002, 100.0, "Take Profit"));
    ASSERT_TRUE(closed) << closed.error();

    EXPECT_EQ(text("SELECT status FROM trades WHERE id = 't-open'"), "closed");
    EXPECT_EQ(text("SELECT close_reason FROM trades WHERE id = 't-open'"), "Take Profit");
    // 2 × 0.0099 platform fee + 0.00005 + 0.000005 = 0.019855.
    EXPECT_NEAR(real("SELECT total_fees_sol FROM trades WHERE id = 't-open'"), 0.019855, 1e-12);
    // 1.98 gross − 1 paid − 0.019855 fees = 0.960145.
    EXPECT_NEAR(real("SELECT net_pnl FROM trades WHERE id = 't-open'"), 0.960145, 1e-12);
    // The net proceeds spread over the tokens sold: (1.98 − 0.019855) / 1000.
    EXPECT_NEAR(real("SELECT effective_sell_price FROM trades WHERE id = 't-open'"), 0.001960145, 1e-15);

    auto breakdown = core::parse_json(text("SELECT sell_fees_breakdown FROM trades WHERE id = 't-open'"));
    ASSERT_TRUE(breakdown) << breakdown.error();
    const core::Json& f = *breakdown;
    EXPECT_DOUBLE_EQ(f.at("input_amount_sol").get<double>(), 0.0);
    EXPECT_NEAR(f.at("gross_amount_sol").get<double>(), 1.98, 1e-12);
    // 0.5% of the 1.98 gross. This field shows the fee once, while the total below counts it
    // twice, so the listed fees do not simply add up to the total.
    EXPECT_NEAR(f.at("vexarin_platform_fee_sol").get<double>(), 0.0099, 1e-12);
    EXPECT_DOUBLE_EQ(f.at("priority_fee_sol").get<double>(), 0.00005);
    EXPECT_DOUBLE_EQ(f.at("network_fee_sol").get<double>(), 0.000005);
    EXPECT_NEAR(f.at("slippage_impact_sol").get<double>(), 0.02, 1e-12);
    EXPECT_NEAR(f.at("total_fees_sol").get<double>(), 0.019855, 1e-12);
    EXPECT_NEAR(f.at("net_amount_sol").get<double>(), 1.960145, 1e-12);
    EXPECT_NEAR(f.at("effective_price").get<double>(), 0.001960145, 1e-15);
    // Written in the breakdown's own key order, not sorted.
    EXPECT_THAT(text("SELECT sell_fees_breakdown FROM trades WHERE id = 't-open'"),
                ::testing::StartsWith(R"({"input_amount_sol":0.0,"gross_amount_sol":)"));

    // Announced as closed, and the lists refreshed from the detached task.
    run_until([&] { return neighbours_.saw("analytics-update"); });
    // The wait above ends on the analytics line, so this line and the next must have been recorded
    // by then; moving either one behind the analytics update would make these checks unreliable.
    EXPECT_THAT(neighbours_.lines(), Contains("cache-trade-closed t-open"));
    EXPECT_THAT(neighbours_.lines(), Contains("trades-update"));
    auto announced = neighbours_.payload_of("cache-trade-closed");
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->at("closed_trade").at("status"), "closed");
    EXPECT_EQ(announced->at("timestamp"), kEventTime);
}

// Separates two amounts that are easy to mix up: the fees of this one sale, kept in the breakdown,
// and the running total on the trade, which also carries what earlier steps paid.
TEST_F(TradeOperationsTest, CloseTradeUsesTheStoredFeeSettingsAndKeepsEarlierStepFees) {
    model::GlobalTradingConfig global;
    global.priority_fee_sol = 0.001;
    global.network_fee_sol = 0.0001;
    // Saved through the pool and awaited before the close starts, so the close finds these
    // settings rather than the defaults.
    ASSERT_TRUE(run(pool_->request(SaveGlobalTradingConfig{global})));
    // A take-profit step has already paid 0.01 SOL of fees on this trade.
    side().exec("UPDATE trades SET total_fees_sol = 0.01 WHERE id = 't-open'");

    auto closed = run(close_trade(*pool_, neighbours_.make(), "t-open", 0.002, 100.0, "Stop Loss"));
    ASSERT_TRUE(closed) << closed.error();

    // Sale: 2 × 0.0099 + 0.001 + 0.0001 = 0.0209; counted once, on top of the step's.
    EXPECT_NEAR(real("SELECT total_fees_sol FROM trades WHERE id = 't-open'"), 0.01 + 0.0209, 1e-12);
    auto breakdown = core::parse_json(text("SELECT sell_fees_breakdown FROM trades WHERE id = 't-open'"));
    ASSERT_TRUE(breakdown);
    // The breakdown describes this sale alone; the 0.01 from the earlier step must not leak into
    // it.
    EXPECT_NEAR(breakdown->at("total_fees_sol").get<double>(), 0.0209, 1e-12);
    // Net = realised (1.98 − 1) − every fee booked on the trade, the step's too.
    EXPECT_NEAR(real("SELECT net_pnl FROM trades WHERE id = 't-open'"), 1.98 - 1.0 - (0.01 + 0.0209), 1e-12);
    // Realised profit is kept before fees, 1.98 − 1 = 0.98; only the net figure above takes off
    // the 0.0309.
    EXPECT_NEAR(real("SELECT realized_pnl FROM trades WHERE id = 't-open'"), 0.98, 1e-12);
}

// The missing trade is noticed before a write is attempted, which is why the error lacks the
// "Close trade failed: " prefix that failures of the write carry.
TEST_F(TradeOperationsTest, CloseTradeOfAnUnknownTradeSendsNothing) {
    auto closed = run(close_trade(*pool_, neighbours_.make(), "nope", 0.002, 0.0, "x"));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "Trade not found: nope");
    // The seed's own closed trades; a fourth would mean that some other row had been closed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE status = 'closed'"), 3);
    // An announcement queued by mistake would still be waiting here, so the runtime is drained
    // before the list is expected to be empty.
    settle();
    EXPECT_TRUE(neighbours_.lines().empty());
}

TEST_F(TradeOperationsTest, WorkerErrorsComeBackWithTheirText) {
    // Closing an already closed trade is refused by the store.
    auto closed = run(close_trade(*pool_, neighbours_.make(), "t-closed", 0.002, 0.0, "x"));
    ASSERT_FALSE(closed);
    EXPECT_THAT(closed.error(), ::testing::StartsWith("Close trade failed: "));

    database::SaleClose sale;
    sale.trade_id = "missing";
    sale.close_reason = "x";
    auto with_fees = run(close_trade_with_fees(*pool_, sale));
    ASSERT_FALSE(with_fees);
    EXPECT_THAT(with_fees.error(), ::testing::StartsWith("Close trade failed: "));

    // Unlike `close_trade`, the close by id reports an unknown trade with the write's prefix, so
    // callers cannot rely on one wording for both.
    auto manual = run(close_trade_by_id(*pool_, neighbours_.make(), "missing", 0.002, 1));
    ASSERT_FALSE(manual);
    EXPECT_THAT(manual.error(), ::testing::StartsWith("Close trade failed: "));

    // Here the trade exists and only the step is unknown, which must fail just as a missing trade
    // does.
    auto step = run(execute_take_profit_step(
        *pool_, neighbours_.make(),
        {.trade_id = "t-steps", .step_id = "no-such-step", .sell_price = 0.002, .sol_received = 0.5}));
    ASSERT_FALSE(step);
    EXPECT_THAT(step.error(), ::testing::StartsWith("Execute take profit step failed: "));
    settle();
    EXPECT_THAT(neighbours_.lines(), Not(Contains("cache-trade-closed t-closed")));
}

// The two fee-booking closes report a closed channel and also log it, while the manual close and
// the step report a disconnected pool. The texts differ by operation, so a change to one must not
// be carried over to the others unnoticed.
TEST_F(TradeOperationsTest, AStoppedWriteWorkerIsReportedPerOperation) {
    struct Case {
        const char* name;
        // Held as a function so that the operation is created inside the loop, after the worker
        // has been stopped.
        std::function<core::Task<core::Status>()> start;
        const char* error;
    };
    TradeNeighbours n = neighbours_.make();
    database::SaleClose sale;
    sale.trade_id = "t-open";
    const std::vector<Case> cases = {
        {"close_trade", [&] { return close_trade(*pool_, n, "t-open", 0.002, 0.0, "x"); },
         "Database write channel is closed"},
        {"close_trade_with_fees", [&] { return close_trade_with_fees(*pool_, sale); },
         "Database write channel is closed"},
        {"close_trade_by_id", [&] { return close_trade_by_id(*pool_, n, "t-open", 0.002, 1); },
         "Database pool disconnected"},
        {"execute_take_profit_step",
         [&] {
             return execute_take_profit_step(
                 *pool_, n,
                 {.trade_id = "t-steps", .step_id = "tp1", .sell_price = 0.002, .sol_received = 0.5, .fees = 0.001});
         },
         "Database pool disconnected"},
    };
    // Stopped once for all cases and not started again; nothing after this line can write through
    // the pool.
    pool_->stop_write_worker_for_testing();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::LogCapture logs;
        auto result = run(c.start());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        // Converted to a string because comparing two `const char*` would compare addresses, not
        // text.
        if (std::string(c.error) == "Database write channel is closed") {
            EXPECT_TRUE(logs.contains("💥 Database write channel is closed! Cannot process close trade for: t-open"));
        }
    }
    EXPECT_EQ(text("SELECT status FROM trades WHERE id = 't-open'"), "open");
    settle();
    EXPECT_TRUE(neighbours_.lines().empty());
}

// A stalled write worker: the close waits its limit in virtual time, then
// tells the caller the outcome is unknown; the late reply is still taken.
TEST_F(TradeOperationsTest, ABoundedCloseTimesOutAndItsLateReplyIsFollowedUp) {
    // `limit` differs per operation, 10 s against 5 s. `follow_ups` says whether a late success is
    // still announced: `close_trade_with_fees` is given no neighbours, so it can only log.
    struct Case {
        const char* name;
        std::chrono::milliseconds limit;
        std::function<core::Task<core::Status>()> start;
        const char* timeout_log;
        const char* late_log;
        bool follow_ups;
    };
    TradeNeighbours n = neighbours_.make();
    database::SaleClose sale;
    sale.trade_id = "t-open";
    sale.sell_price = 0.002;
    sale.close_reason = "Stop Loss";
    const std::vector<Case> cases = {
        {"close_trade", 10s, [&] { return close_trade(*pool_, n, "t-open", 0.002, 100.0, "Stop Loss"); },
         "⏰ Timeout waiting for CloseTrade response for: t-open",
         "Trade t-open was closed after its wait had timed out", true},
        {"close_trade_with_fees", 5s, [&] { return close_trade_with_fees(*pool_, sale); },
         "⏰ CloseTrade timeout for: t-open", "Trade t-open was closed with fees after its wait had timed out",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case ends with the trade closed by its late reply, so it is reopened for
        // the next one.
        side().exec("UPDATE trades SET status = 'open', close_date = NULL WHERE id = 't-open'");
        core::LogCapture logs;
        auto announced = [&] {
            // Copied once so that both iterators belong to the same vector.
            auto l = neighbours_.lines();
            return std::count(l.begin(), l.end(), "cache-trade-closed t-open");
        };
        const auto announced_before = announced();
        core::VirtualClock::run_ready(io_);
        // Timers may already be asleep on the virtual clock, so the close's own timer is
        // recognised by the count moving away from this baseline.
        const std::size_t idle_sleepers = clock_.sleepers();

        Gate gate;
        ASSERT_TRUE(run_on_worker(*pool_, Worker::write, gate.hold()));
        // The worker must really be inside the gate before the close is queued; otherwise it could
        // serve the close at once and no timeout would occur.
        gate.wait_entered();
        auto outcome = core::test::spawn(io_, c.start());
        // Until the close is queued and its timer runs.
        while (clock_.sleepers() == idle_sleepers && outcome->pending()) {
            io_.restart();
            io_.run_one();
        }
        ASSERT_TRUE(outcome->pending());

        // Stops one millisecond short, at 9.999 s for the first case, to prove that the wait is
        // not cut early; the single millisecond that follows reaches the limit exactly.
        clock_.advance(c.limit - 1ms);
        core::VirtualClock::run_ready(io_);
        EXPECT_TRUE(outcome->pending()) << "gave up before its limit";

        clock_.advance(1ms);
        run_until([&] { return outcome->finished(); });
        // The timeout has to arrive as a failed status inside the value, so the task's own error
        // must be empty before the value is read.
        ASSERT_FALSE(outcome->error);
        ASSERT_FALSE(*outcome->value);
        EXPECT_EQ(outcome->value->error(), "Database operation timeout: the close of trade t-open may still complete");
        EXPECT_TRUE(logs.contains(c.timeout_log));
        // The gate still holds the worker, so the row is untouched: giving up the wait does not
        // mean that the close has failed.
        EXPECT_EQ(text("SELECT status FROM trades WHERE id = 't-open'"), "open");

        // The abandoned close is still queued and now runs, which is why the caller was told that
        // it may yet complete.
        gate.open();
        run_until([&] { return logs.contains(c.late_log); });
        EXPECT_EQ(text("SELECT status FROM trades WHERE id = 't-open'"), "closed");
        if (c.follow_ups) {
            run_until([&] { return announced() == announced_before + 1; });
        } else {
            // Nothing is expected here, so there is no line to wait for; draining the runtime is
            // what gives the unchanged count its meaning.
            settle();
            EXPECT_EQ(announced(), announced_before);
        }
    }
}

TEST_F(TradeOperationsTest, AManualCloseAnnouncesTheClosedTrade) {
    neighbours_.cache->put("t-open", CachedTradeFigures{});
    auto closed = run(close_trade_by_id(*pool_, neighbours_.make(), "t-open", 0.002, now_));
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(text("SELECT close_reason FROM trades WHERE id = 't-open'"), "Manual Close (User Action)");

    run_until([&] { return neighbours_.saw("force-refresh-trades trade_closed t-open"); });
    // One manual close leads to two analytics updates, so both are awaited before the lines are
    // copied.
    run_until([&] {
        auto l = neighbours_.lines();
        return std::count(l.begin(), l.end(), "analytics-update") == 2;
    });
    auto lines = neighbours_.lines();
    // The announcement task's own order.
    std::vector<std::string> announcement;
    // Lines from other detached tasks may fall in between, so only the two kinds whose order
    // matters are kept. `rfind` with position 0 is a prefix test.
    for (const auto& l : lines) {
        if (l == "closed-trade t-open" || l.rfind("force-refresh-trades", 0) == 0) announcement.push_back(l);
    }
    EXPECT_THAT(announcement, ElementsAre("closed-trade t-open", "force-refresh-trades trade_closed t-open"));
    EXPECT_THAT(lines, Contains("cache-trade-closed t-open"));
    auto payload = neighbours_.payload_of("force-refresh-trades");
    ASSERT_TRUE(payload);
    // Compares the whole object, so an added or missing key fails as well as a changed value.
    EXPECT_EQ(*payload, (core::Json{{"reason", "trade_closed"}, {"timestamp", kEventTime}, {"trade_id", "t-open"}}));
}

// The close is already stored when the emitters run, so their failures must not turn its result
// into an error.
TEST_F(TradeOperationsTest, FailingEmittersAreOnlyWarnings) {
    neighbours_.fail({"closed-trade", "trades-update", "force-refresh-trades", "analytics-update"});
    core::LogCapture logs;
    auto closed = run(close_trade_by_id(*pool_, neighbours_.make(), "t-open", 0.002, now_));
    ASSERT_TRUE(closed) << closed.error();
    // Refused emits are followed through the log. The two waits cover the tasks' later messages,
    // and the other two warnings must already be there once both have passed.
    run_until([&] { return logs.contains("Failed to emit force-refresh-trades: emit refused"); });
    run_until([&] { return logs.contains("Failed to emit trades update after manual close for MintA"); });
    EXPECT_TRUE(logs.contains("Failed to emit closed trade event: emit refused"));
    EXPECT_TRUE(logs.contains("Failed to emit all open trades update after close: emit refused"));
}

// The missing handle silences the events only; the cache work that follows an operation must not
// depend on it.
TEST_F(TradeOperationsTest, WithoutAnApplicationHandleNothingIsAnnounced) {
    TradeNeighbours n = neighbours_.make(/*with_handle=*/false);
    ASSERT_TRUE(run(close_trade_by_id(*pool_, n, "t-open", 0.002, now_)));
    ASSERT_TRUE(run(execute_take_profit_step(
        *pool_, n,
        {.trade_id = "t-steps", .step_id = "tp1", .sell_price = 0.0011, .sol_received = 0.5, .fees = 0.001})));
    settle();
    EXPECT_TRUE(neighbours_.lines().empty());
    // The cache is still re-priced: t-steps stays open at MintB.
    EXPECT_TRUE(neighbours_.cache->read_trade("t-steps"));
}

// The amount sold follows from the report: 0.55 SOL at 0.0011 is 500 of the 1000 tokens, so the
// trade stays open with half left.
TEST_F(TradeOperationsTest, ATakeProfitStepThatLeavesTheTradeOpenAnnouncesAnUpdate) {
    auto step = run(execute_take_profit_step(
        *pool_, neighbours_.make(),
        {.trade_id = "t-steps", .step_id = "tp1", .sell_price = 0.0011, .sol_received = 0.55, .fees = 0.002}));
    ASSERT_TRUE(step) << step.error();
    EXPECT_NEAR(real("SELECT total_fees_sol FROM trades WHERE id = 't-steps'"), 0.002, 1e-12);
    run_until([&] {
        auto l = neighbours_.lines();
        return std::count(l.begin(), l.end(), "analytics-update") == 2;
    });
    // The matcher accepts exactly these four lines in any order, so a stray closing announcement
    // or notice would fail it too.
    EXPECT_THAT(neighbours_.lines(), UnorderedElementsAre("trade-update t-steps partial", "trades-update",
                                                          "analytics-update", "analytics-update"));
}

TEST_F(TradeOperationsTest, TheLastTakeProfitStepClosesAndSendsTheNotice) {
    // Run without a handle so that the lines checked later come from the closing step alone. It
    // sells 0.55 / 0.0011 = 500 tokens, and the next one sells the other 0.75 / 0.0015 = 500.
    ASSERT_TRUE(run(execute_take_profit_step(
        *pool_, neighbours_.make(false),
        {.trade_id = "t-steps", .step_id = "tp1", .sell_price = 0.0011, .sol_received = 0.55})));
    auto last = run(execute_take_profit_step(
        *pool_, neighbours_.make(),
        {.trade_id = "t-steps", .step_id = "tp2", .sell_price = 0.0015, .sol_received = 0.75}));
    ASSERT_TRUE(last) << last.error();
    // Fatal on purpose: with the trade still open, the wait for the notice below would never end.
    ASSERT_EQ(text("SELECT status FROM trades WHERE id = 't-steps'"), "closed");
    run_until([&] { return neighbours_.saw("notice t-steps"); });
    run_until([&] {
        auto l = neighbours_.lines();
        return std::count(l.begin(), l.end(), "analytics-update") == 2;
    });
    EXPECT_THAT(neighbours_.lines(), Contains("closed-trade t-steps"));
    EXPECT_THAT(neighbours_.lines(), Contains("force-refresh-trades tp_complete t-steps"));
    // A closing step announces the close in place of the partial update, not in addition to it.
    EXPECT_THAT(neighbours_.lines(), Not(Contains(HasSubstr("trade-update t-steps"))));
}

TEST_F(TradeOperationsTest, TheNoticeNeedsARegisteredPool) {
    // Only the registered handle goes; the steps still write through `pool_`, so they succeed and
    // just the notice is dropped.
    neighbours_.pool.reset();
    core::LogCapture logs;
    ASSERT_TRUE(run(execute_take_profit_step(
        *pool_, neighbours_.make(false),
        {.trade_id = "t-steps", .step_id = "tp1", .sell_price = 0.0011, .sol_received = 0.55})));
    ASSERT_TRUE(run(execute_take_profit_step(
        *pool_, neighbours_.make(),
        {.trade_id = "t-steps", .step_id = "tp2", .sell_price = 0.0015, .sol_received = 0.75})));
    run_until([&] { return logs.contains("Could not get db_pool for Telegram notification"); });
    EXPECT_FALSE(neighbours_.saw("notice t-steps"));
}

// The close reads the trade and prices its sale before its write is served:
// a step booked in between must not be sold a second time. The held write
// worker fixes the order: the step is queued first, the close reads the
// trade while the step is still unwritten and queues its write behind it.
TEST_F(TradeOperationsTest, ACloseRacingATakeProfitStepSellsOnlyWhatTheStepLeft) {
    auto pump_until = [&](const std::function<bool()>& done) {
        while (!done()) {
            io_.restart();
            io_.run_one();
        }
    };
    // Optional so that the worker can be released at a chosen moment by `reset()`, before the end
    // of the scope.
    std::optional<WorkerBlocker> held;
    held.emplace(*pool_, Worker::write);
    // 1000 tokens for 1 SOL: the step sells 250 of them at 0.003 (0.75 SOL).
    auto step = core::test::spawn(
        io_, execute_take_profit_step(
                 *pool_, neighbours_.make(false),
                 {.trade_id = "t-steps", .step_id = "tp1", .sell_price = 0.003, .sol_received = 0.75, .fees = 0.001}));
    // Waiting for the step to be queued first fixes its place ahead of the close.
    pump_until([&] { return pool_->queued(Worker::write) == 1; });
    auto close = core::test::spawn(io_, close_trade(*pool_, neighbours_.make(false), "t-steps", 0.002, 100.0, "Stop Loss"));
    // A second queued write means that the close has finished reading, and it saw all 1000 tokens.
    // Releasing the worker earlier could let it read the row after the step and miss the race.
    pump_until([&] { return pool_->queued(Worker::write) == 2; });
    held.reset();
    run_until([&] { return step->finished() && close->finished(); });
    ASSERT_FALSE(step->error);
    ASSERT_TRUE(*step->value) << step->value->error();
    ASSERT_FALSE(close->error);
    ASSERT_TRUE(*close->value) << close->value->error();

    // The close sold the 750 left at 0.002: gross 0.99 × 0.002 × 750 = 1.485,
    // so +1.235 in all (not the +1.73 of selling all 1000 again).
    EXPECT_EQ(text("SELECT status FROM trades WHERE id = 't-steps'"), "closed");
    auto breakdown = core::parse_json(text("SELECT sell_fees_breakdown FROM trades WHERE id = 't-steps'"));
    ASSERT_TRUE(breakdown) << breakdown.error();
    EXPECT_NEAR(breakdown->at("gross_amount_sol").get<double>(), 1.485, 1e-12);
    // 2 × 0.005 × 1.485 = 0.01485, plus 0.000055, gives 0.014905.
    const double sale_fees = 2.0 * 0.005 * 1.485 + 0.00005 + 0.000005;
    EXPECT_NEAR(breakdown->at("total_fees_sol").get<double>(), sale_fees, 1e-12);
    EXPECT_NEAR(breakdown->at("effective_price").get<double>(), (1.485 - sale_fees) / 750.0, 1e-15);
    EXPECT_NEAR(real("SELECT total_sold_sol FROM trades WHERE id = 't-steps'"), 0.75 + 1.485, 1e-12);
    // 0.75 from the step + 1.485 from the close − 1 paid.
    EXPECT_NEAR(real("SELECT realized_pnl FROM trades WHERE id = 't-steps'"), 1.235, 1e-12);
    EXPECT_NEAR(real("SELECT total_fees_sol FROM trades WHERE id = 't-steps'"), 0.001 + sale_fees, 1e-12);
    // Both fees come off, the step's 0.001 and the sale's 0.014905, leaving 1.219095.
    EXPECT_NEAR(real("SELECT net_pnl FROM trades WHERE id = 't-steps'"), 1.235 - 0.001 - sale_fees, 1e-12);
    EXPECT_NEAR(real("SELECT effective_sell_price FROM trades WHERE id = 't-steps'"), (1.485 - sale_fees) / 750.0,
                1e-15);
}

// A closed trade's step report is refused whatever became of its step, and
// nothing of the step is announced again: no event, no notice, no follow-up.
TEST_F(TradeOperationsTest, AStepReportOnAClosedTradeIsRefusedAndAnnouncesNothing) {
    // `close` brings the trade to its closed state and `step` is reported afterwards; the cases
    // differ in whether that step was cancelled or had already been sold.
    struct Case {
        const char* name;
        const char* trade;
        std::function<void(const std::string&)> close;
        const char* step;
    };
    const std::vector<Case> cases = {
        {"closed by hand: its steps cancelled", "c-hand",
         [&](const std::string& id) { ASSERT_TRUE(run(close_trade_by_id(*pool_, neighbours_.make(false), id, 0.002, now_))); },
         "tp1"},
        {"closed by its last step: that sale reported again", "c-last",
         [&](const std::string& id) {
             for (const char* s : {"tp1", "tp2"}) {
                 ASSERT_TRUE(run(execute_take_profit_step(
                     *pool_, neighbours_.make(false),
                     {.trade_id = id, .step_id = s, .sell_price = 0.0015, .sol_received = 0.75})));
             }
         },
         "tp2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own trade with the step list copied from `t-steps`, so `tp1` and
        // `tp2` exist and a refusal cannot come from an unknown step.
        put_trade(side(), c.trade,
                  {{"mint", std::string("MintB")},
                   {"take_profit_mode", std::string("partial_steps")},
                   {"original_token_amount", 1000.0},
                   {"remaining_token_amount", 1000.0},
                   {"steps_json", text("SELECT steps_json FROM trades WHERE id = 't-steps'")}});
        c.close(c.trade);
        settle();
        // A fatal assertion inside the `close` function returns only from that function, so the
        // state is checked again here before going on.
        ASSERT_EQ(text(fmt::format("SELECT status FROM trades WHERE id = '{}'", c.trade)), "closed");
        // Joins the columns into one string so that a change in any of them shows. In SQL, joining
        // with NULL gives NULL, hence the COALESCE for the response, which may not have been set.
        const std::string row_sql = fmt::format(
            "SELECT status || steps_json || total_sold_sol || realized_pnl || net_pnl || total_fees_sol || close_date "
            "|| COALESCE(sell_response_raw, '-') FROM trades WHERE id = '{}'",
            c.trade);
        const std::string closed_row = text(row_sql);
        // The lines are kept as a baseline and the follow-ups left by the close are drained, so
        // what appears later can only come from the refused report.
        const auto lines_before = neighbours_.lines();
        (void)follow_ups_->take();

        auto step = run(execute_take_profit_step(*pool_, neighbours_.make(),
                                                 {.trade_id = c.trade,
                                                  .step_id = c.step,
                                                  .sell_price = 0.002,
                                                  .sol_received = 0.5,
                                                  .fees = 0.001,
                                                  .sell_response = "raw"}));
        ASSERT_FALSE(step);
        EXPECT_EQ(step.error(), fmt::format("Execute take profit step failed: Trade {} is already closed", c.trade));
        settle();
        EXPECT_EQ(neighbours_.lines(), lines_before);
        EXPECT_TRUE(follow_ups_->take().empty());
        EXPECT_EQ(text(row_sql), closed_row);

        // A report without usable figures books nothing (and is answered as
        // before), so it has nothing to announce either: not the close again.
        auto empty = run(execute_take_profit_step(
            *pool_, neighbours_.make(), {.trade_id = c.trade, .step_id = c.step, .sell_price = 0.0, .sol_received = 0.5}));
        EXPECT_TRUE(empty);
        settle();
        EXPECT_EQ(neighbours_.lines(), lines_before);
        EXPECT_TRUE(follow_ups_->take().empty());
        EXPECT_EQ(text(row_sql), closed_row);
    }
}

// The faults once found in the pool's money paths, one row each.
TEST_F(TradeOperationsTest, MoneyProbesThroughThePool) {
    struct Probe {
        const char* name;
        std::function<void()> run;
    };
    // Both probes share one database and run in order; they work on different trades, so the first
    // does not disturb the second.
    const std::vector<Probe> probes = {
        {"close_trade of a partial trade sells only what the steps left",
         [&] {
             // 1000 tokens for 1 SOL; the first step sold 500 for 0.75 SOL (fee 0.001).
             ASSERT_TRUE(run(execute_take_profit_step(
                 *pool_, neighbours_.make(),
                 {.trade_id = "t-steps", .step_id = "tp1", .sell_price = 0.0015, .sol_received = 0.75, .fees = 0.001})));
             // The step took 0.75 / 0.0015 = 500 tokens. The close adds 0.99, so realised profit
             // is 0.74, and fees of 0.001 + 0.009955 leave 0.729045 net.
             ASSERT_TRUE(run(close_trade(*pool_, neighbours_.make(), "t-steps", 0.002, 100.0, "Take Profit")));
             // The 500 left: gross 0.99 × 0.002 × 500 = 0.99, fees 2 × 0.00495 + 0.000055.
             auto breakdown = core::parse_json(text("SELECT sell_fees_breakdown FROM trades WHERE id = 't-steps'"));
             ASSERT_TRUE(breakdown);
             EXPECT_NEAR(breakdown->at("gross_amount_sol").get<double>(), 0.99, 1e-12);
             EXPECT_NEAR(real("SELECT realized_pnl FROM trades WHERE id = 't-steps'"), 0.75 + 0.99 - 1.0, 1e-12);
             EXPECT_NEAR(real("SELECT total_fees_sol FROM trades WHERE id = 't-steps'"), 0.001 + 0.009955, 1e-12);
             EXPECT_NEAR(real("SELECT net_pnl FROM trades WHERE id = 't-steps'"), 0.74 - 0.010955, 1e-12);
             // Compared exactly, not within a tolerance: a closed trade must not keep a tiny
             // remainder.
             EXPECT_EQ(real("SELECT remaining_token_amount FROM trades WHERE id = 't-steps'"), 0.0);
         }},
        {"free SQL runs on the write worker; the reading connection cannot write",
         [&] {
             auto written = run(pool_->request(database_pool::ExecuteCustomQuery{"UPDATE trades SET symbol = 'NEW' WHERE id = 't-open'"}));
             ASSERT_TRUE(written) << written.error();
             EXPECT_EQ(text("SELECT symbol FROM trades WHERE id = 't-open'"), "NEW");
             // Opened directly on the same file in reading mode, so the refusal comes from the
             // connection itself and not from how the pool routes requests.
             auto reader = database::Database::open(file(), {.reading = true});
             ASSERT_TRUE(reader) << reader.error();
             auto refused = reader->execute_custom_query("DELETE FROM trades");
             ASSERT_FALSE(refused);
             EXPECT_THAT(refused.error(), HasSubstr("readonly"));
             // The error alone would not show that the delete had no effect, so the row is looked
             // up again.
             EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE id = 't-open'"), 1);
         }},
    };
    for (const auto& p : probes) {
        SCOPED_TRACE(p.name);
        // A fatal assertion ends only the probe it is in; the loop goes on, and the trace names
        // the one that failed.
        p.run();
    }
}

}  // namespace
}  // namespace vexarin::trades::test
