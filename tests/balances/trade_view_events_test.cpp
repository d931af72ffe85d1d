// The page's trade lists, analytics and balance after the trades changed, on
// a real pool with a running realtime balance manager: the counters and the
// balance that follows them, the fallback list and the error notice when the
// reads fail (failures scripted in front of the pool), the analytics with
// their standard-error lines, and the state-change and closure events with
// the follow-ups they skip when refused.
#include "balances/trade_view_events.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "balances/balance_test_support.hpp"
#include "core/log.hpp"
#include "trades/event_recorder.hpp"

namespace vexarin::balances {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using database_pool::DatabasePool;

// Both clocks in services() return this value, so whole payloads can be compared as exact JSON
// text.
constexpr std::int64_t kStamp = 1'700'000'777'000;

// The refused reads replace single entries of TradeListReads. They return a fixed error without
// touching the pool, so one read can fail while the others still answer from the real database.
core::Task<core::Result<TradeList>> refused_open_trades(DatabasePool&) {
    co_return core::Error{"Get open trades failed: database is locked"};
}
core::Task<core::Result<TradeList>> refused_list(DatabasePool&) { co_return core::Error{"List trades failed: gone"}; }
core::Task<core::Result<std::int64_t>> refused_count(DatabasePool&) { co_return core::Error{"Count failed: gone"}; }

// Each test starts in simulation mode with 10 SOL and a running manager. The events go to
// recorder_, which notes a refused event as well as a delivered one, so the lists of names show
// what was attempted, in order.
class TradeViewEventsTest : public test::BalancePoolTest {
protected:
    void SetUp() override {
        test::BalancePoolTest::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so without this check the
        // set-up would go on with a store that may not be ready.
        if (HasFatalFailure()) return;
        set_mode("simulation");
        set_initial_balance(10.0);
        manager_ = start_manager(sources());
    }

    // A trade without a status column is stored as open. Partial trades count as open in the
    // counters but keep their own status in the store.
    void open_trades(int open, int partial) {
        for (int i = 0; i < open; ++i) trade("open-" + std::to_string(i));
        for (int i = 0; i < partial; ++i) trade("partial-" + std::to_string(i), {{"status", std::string("partial")}});
    }
    // Every close gains 0.1 SOL, so a store seeded here has wins and no losses. The close dates
    // are one millisecond apart, which gives the closes a definite order.
    void closed_trades(int n) {
        for (int i = 0; i < n; ++i) {
            trade("closed-" + std::to_string(i), {{"status", std::string("closed")},
                                                   {"close_date", test::kNow + 1000 + i},
                                                   {"sell_price", 0.002},
                                                   {"pnl", 0.1},
                                                   {"realized_pnl", 0.1},
                                                   {"net_pnl", 0.1}});
        }
    }

    // Price watching is off, so that price changes cannot add balance events to the exact lists
    // the tests expect. The sources are a parameter so that a test can start a manager whose reads
    // fail.
    std::shared_ptr<RealtimeBalanceManager> start_manager(BalanceSources s) {
        RealtimeBalanceOptions options;
        options.clock = &clock_;
        options.watch_prices = false;
        return RealtimeBalanceManager::start(io_.get_executor(), std::move(s), options);
    }

    // The pool and the manager are looked up at each call, so later changes to with_pool_ or
    // manager_ take effect. The reads are copied here, so reads_ must be set before this is
    // called.
    TradeViewEventServices services() {
        TradeViewEventServices s;
        s.announce.pool = [this] { return with_pool_ ? pool_ : nullptr; };
        s.announce.now_millis = [] { return kStamp; };
        s.announce.deliver = recorder_.delivery();
        s.manager = [this] { return manager_; };
        s.stats.manager = [this] { return manager_; };
        s.stats.now_millis = [] { return kStamp; };
        s.reads = reads_;
        return s;
    }

    trades::test::EventRecorder recorder_;
    std::shared_ptr<shell::AppHandle> app_;  // never used: the recorder delivers
    std::shared_ptr<RealtimeBalanceManager> manager_;
    // Left as it is, it reads the real pool; a test overrides only the reads it wants to fail.
    TradeListReads reads_;
    bool with_pool_ = true;
};

TEST_F(TradeViewEventsTest, TheCountersThenTheRecalculatedBalance) {
    open_trades(3, 2);
    closed_trades(12);
    core::LogCapture log(core::LogLevel::Debug);
    EXPECT_TRUE(run(emit_trades_update(app_, services())));
    EXPECT_THAT(recorder_.names(), ElementsAre("trades-stats-update", "realtime-balance-update"))
        << "the open trades themselves are not sent";
    // Three open and two partial trades make open_count 5; with the 12 closed ones the total is
    // 17.
    EXPECT_EQ(core::dump_json(recorder_.payload("trades-stats-update")),
              R"({"stats":{"closed_count":12,"open_count":5,"total_count":17},"timestamp":1700000777000})");
    EXPECT_EQ(recorder_.payload("realtime-balance-update")["update_reason"], "Manual update");
    EXPECT_TRUE(log.contains("✅ [TRADES-STATS] Emitted stats: 5 open, 12 closed"));
    EXPECT_TRUE(log.contains("✅ [BALANCE-UPDATE] Triggered immediate balance refresh after trades update"));
}

TEST_F(TradeViewEventsTest, AFailedClosedCountIsZeroAndNotMentioned) {
    open_trades(2, 0);
    reads_.closed_count = refused_count;
    core::LogCapture log(core::LogLevel::Debug);
    // The failed count costs neither the event nor the result: the total is the two open trades
    // plus zero.
    EXPECT_TRUE(run(emit_trades_update(app_, services())));
    const core::Json stats = recorder_.payload("trades-stats-update")["stats"];
    EXPECT_EQ(stats["closed_count"], 0);
    EXPECT_EQ(stats["total_count"], 2);
    EXPECT_FALSE(log.contains("Count failed"));
}

TEST_F(TradeViewEventsTest, WithoutABalanceOrWithAFailingOneNothingFollowsTheCounters) {
    open_trades(1, 0);
    BalanceSources failing = sources();
    // The manager starts normally and fails only when it reads its figures, which is a different
    // path from having no manager at all.
    failing.read_figures = []() -> core::Task<core::Result<database::BalanceFigures>> {
        co_return core::Error{"Failed to get initial balance: gone"};
    };
    // The first round has no manager, the second a failing one. The recorder is cleared and the
    // log captured afresh in each round, so nothing from the first can satisfy or spoil the
    // second.
    for (auto manager : {std::shared_ptr<RealtimeBalanceManager>{}, start_manager(failing)}) {
        manager_ = manager;
        recorder_.clear();
        // Capturing from the debug level up makes the absence checks below cover debug lines too.
        core::LogCapture log(core::LogLevel::Debug);
        EXPECT_TRUE(run(emit_trades_update(app_, services())));
        EXPECT_THAT(recorder_.names(), ElementsAre("trades-stats-update")) << (manager ? "failing" : "none");
        EXPECT_FALSE(log.contains("BALANCE-UPDATE"));
        EXPECT_FALSE(log.contains("initial balance"));
    }
}

TEST_F(TradeViewEventsTest, ARefusedCounterStillRefreshesTheBalance) {
    // The recorder answers a refused event with the error "page gone". The update logs it and goes
    // on to the balance, so the caller still gets success.
    recorder_.refuse({"trades-stats-update"});
    core::LogCapture log;
    EXPECT_TRUE(run(emit_trades_update(app_, services())));
    EXPECT_THAT(recorder_.names(), ElementsAre("trades-stats-update", "realtime-balance-update"));
    EXPECT_TRUE(log.contains("Failed to emit trades stats update: page gone"));
}

TEST_F(TradeViewEventsTest, UnreadableOpenTradesSendTheWholeListInstead) {
    trade("t-open");
    trade("t-partial", {{"status", std::string("partial")}});
    closed_trades(1);
    reads_.open_trades = refused_open_trades;
    core::LogCapture log(core::LogLevel::Debug);
    EXPECT_TRUE(run(emit_trades_update(app_, services())));
    EXPECT_THAT(recorder_.names(), ElementsAre("trades-update", "realtime-balance-update"))
        << "no counters in this path";
    const core::Json list = recorder_.payload("trades-update");
    // The count holds only the open and the partial trade, although the list carries all three;
    // the closed one is counted apart.
    EXPECT_EQ(list["count"], 2);
    EXPECT_EQ(list["closed_count"], 1);
    EXPECT_EQ(list["source"], "database_fallback");
    // This stops the test before the indexes below could reach past a shorter list.
    ASSERT_EQ(list["trades"].size(), 3u);
    EXPECT_EQ(list["trades"][0]["id"], "t-open") << "the store's order: open, partial, closed";
    EXPECT_EQ(list["trades"][2]["id"], "closed-0");
    EXPECT_TRUE(log.contains(
        "Failed to get open trades from cache for update: Get open trades failed: database is locked"));
    EXPECT_TRUE(log.contains("⚠️ [TRADES-UPDATE] Emitted 3 total trades from database (fallback)"));
    EXPECT_FALSE(log.contains("BALANCE-UPDATE")) << "the refresh runs without its line here";
}

TEST_F(TradeViewEventsTest, WhenBothReadsFailTheErrorNoticeAndNoBalance) {
    reads_.open_trades = refused_open_trades;
    reads_.all_trades = refused_list;
    // The notice is refused as well, so three failures meet in one call: both reads and the report
    // about them. The call still succeeds, and the balance refresh is skipped.
    recorder_.refuse({"trades-update"});
    core::LogCapture log;
    EXPECT_TRUE(run(emit_trades_update(app_, services())));
    EXPECT_THAT(recorder_.names(), ElementsAre("trades-update"));
    // The raw string needs the delimiter j because the message holds a parenthesis followed by a
    // quote, which would end a plain raw string early.
    EXPECT_EQ(core::dump_json(recorder_.payload("trades-update")),
              R"j({"cache_error":"Get open trades failed: database is locked","db_error":"List trades failed: gone",)j"
              R"j("message":"trades updated (error)","timestamp":1700000777000})j");
    EXPECT_TRUE(log.contains("Both cache and database failed for trades update. Cache: Get open trades failed: "
                             "database is locked, DB: List trades failed: gone"));
    EXPECT_TRUE(log.contains("Failed to emit error trades update: page gone"));
}

TEST_F(TradeViewEventsTest, WithoutAPoolOnlyTheNoDatabaseNotice) {
    with_pool_ = false;
    core::LogCapture log;
    // A missing pool is not an error for the caller: the page gets a notice, the log gets a line,
    // and neither counters nor balance follow.
    EXPECT_TRUE(run(emit_trades_update(app_, services())));
    EXPECT_THAT(recorder_.names(), ElementsAre("trades-update"));
    EXPECT_EQ(recorder_.payload("trades-update")["message"], "trades updated (no db)");
    EXPECT_TRUE(log.contains("Database pool not available for trades update"));

    recorder_.refuse({"trades-update"});
    // Even when that notice cannot be sent, the failure is only logged and the result stays a
    // success.
    EXPECT_TRUE(run(emit_trades_update(app_, services())));
    EXPECT_TRUE(log.contains("Failed to emit trades update: page gone"));

    // The analytics stay silent without a pool.
    recorder_.clear();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(run(emit_analytics_update(app_, services())));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(recorder_.names().empty());
}

TEST_F(TradeViewEventsTest, TheAnalyticsThenThePnlNotice) {
    open_trades(1, 0);
    closed_trades(2);
    EXPECT_TRUE(run(emit_analytics_update(app_, services())));
    // The notice follows the statistics as a separate event, and this order is part of what is
    // checked.
    EXPECT_THAT(recorder_.names(), ElementsAre("analytics-update", "trades-pnl-update"));
    const core::Json stats = recorder_.payload("analytics-update")["unified_stats"];
    // One open and two closed trades; the open one counts in the total only.
    EXPECT_EQ(stats["total_trades"], 3);
    EXPECT_EQ(stats["closed_trades"], 2);
    EXPECT_EQ(stats["calculated_at"], kStamp);
    EXPECT_TRUE(stats["profit_factor"].is_null()) << "profit without loss: infinite";
    EXPECT_EQ(recorder_.payload("trades-pnl-update")["message"], "PnL updated");
}

TEST_F(TradeViewEventsTest, AnalyticsFailuresGoToStandardError) {
    // A refused "analytics-update" does not keep the notice back.
    recorder_.refuse({"analytics-update", "trades-pnl-update"});
    core::LogCapture log;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(run(emit_analytics_update(app_, services())));
    // The two failures go to different places: the refused statistics to standard error, as this
    // exact line, and the refused notice to the log, checked below.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to emit analytics update: page gone\n");
    EXPECT_THAT(recorder_.names(), ElementsAre("analytics-update", "trades-pnl-update"));
    EXPECT_TRUE(log.contains("Failed to emit trades PnL update: page gone"));

    // Statistics that cannot be computed send neither.
    recorder_.clear();
    // Closing the pool differs from having none: the services still hand out a pool, so the
    // calculation starts, fails and is reported, where a missing pool stays silent.
    pool_->close();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(run(emit_analytics_update(app_, services())));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("Failed to generate unified stats for analytics update: Database pool disconnected\n"));
    EXPECT_TRUE(recorder_.names().empty());
}

TEST_F(TradeViewEventsTest, AStateChangeIsFollowedByTheAnalyticsUnlessRefused) {
    // The store holds no trades here, and the analytics still follow. The absent P&L is sent as an
    // explicit null, so the key is always in the payload.
    EXPECT_TRUE(run(emit_trade_state_changed(app_, "t-1", "MintA", "open", "closed", std::nullopt, services())));
    EXPECT_THAT(recorder_.names(), ElementsAre("trade_state_changed", "analytics-update", "trades-pnl-update"));
    EXPECT_EQ(core::dump_json(recorder_.payload("trade_state_changed")),
              R"({"mint":"MintA","new_status":"closed","old_status":"open","pnl":null,)"
              R"("timestamp":1700000777000,"trade_id":"t-1"})");

    recorder_.clear();
    recorder_.refuse({"trade_state_changed"});
    // Unlike the list and analytics updates, a refused state change is returned to the caller as
    // an error, and it ends the call before the analytics.
    auto refused = run(emit_trade_state_changed(app_, "t-1", "MintA", "open", "closed", 0.5, services()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to emit trade state change: page gone");
    EXPECT_THAT(recorder_.names(), ElementsAre("trade_state_changed"));
}

TEST_F(TradeViewEventsTest, AClosureResetsThePaginationThenRefreshesTheListsUnlessRefused) {
    open_trades(1, 0);
    EXPECT_TRUE(run(emit_trade_closure_update(app_, services())));
    // After the closure event come the same two events as in a plain trades update: the counters,
    // then the balance.
    EXPECT_THAT(recorder_.names(),
                ElementsAre("trade-closure-update", "trades-stats-update", "realtime-balance-update"));

    recorder_.clear();
    recorder_.refuse({"trade-closure-update"});
    // The closure event is the gate: once it is refused the caller gets the error, and neither the
    // counters nor the balance are sent.
    auto refused = run(emit_trade_closure_update(app_, services()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to emit trade closure update: page gone");
    EXPECT_THAT(recorder_.names(), ElementsAre("trade-closure-update"));
}

}  // namespace
}  // namespace vexarin::balances
