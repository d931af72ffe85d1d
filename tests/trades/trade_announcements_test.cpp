// The announcements of one trade on a real pool over the seeded store: the
// closed trade followed by the statistics of every trade (also when the page
// refused the trade itself), the update that stands alone, the statistics
// with and without a pool and when the pool cannot serve them, and delivery
// through a real application handle.
#include "trades/trade_announcements.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/cache_test_support.hpp"
#include "core/log.hpp"
#include "database_pool/seeded_pool.hpp"
#include "events/trade_change_events.hpp"
#include "trades/event_recorder.hpp"

namespace vexarin::trades::test {
namespace {

using ::testing::ElementsAre;

// Runs the announcement coroutines against the seeded store, with a recorder in place of the page
// and a fixed clock. A closed trade goes out first and the statistics, read from the pool, follow
// it; an update goes out alone. The recorder gathers events through a whole test, so later checks
// of the names include earlier sends. The last test drops the recorder and delivers through an
// application handle.
constexpr std::int64_t kStamp = 1'700'000'777'000;

class TradeAnnouncementsTest : public database_pool::test::SeededPoolTest {
protected:
    AnnouncementServices services(bool with_pool = true) {
        AnnouncementServices s;
        // Without a pool the member stays unset, which is a different case from a function that
        // returns a closed pool.
        if (with_pool) s.pool = [this] { return pool_; };
        s.now_millis = [] { return kStamp; };
        s.deliver = recorder_.delivery();
        return s;
    }
    // The steps are named tp0, tp1 and so on, all executed; their number is what the log line and
    // the payload are checked for.
    static model::TradeRecord closed(std::size_t steps) {
        model::TradeRecord t = database_pool::test::trade_record("t-closed", "MintA", "closed");
        for (std::size_t i = 0; i < steps; ++i) {
            t.steps.push_back({.id = "tp" + std::to_string(i), .status = model::StepStatus::executed});
        }
        return t;
    }

    EventRecorder recorder_;
    std::shared_ptr<shell::AppHandle> app_;  // never used: the recorder delivers
};

TEST_F(TradeAnnouncementsTest, AClosedTradeIsFollowedByTheStatisticsOfEveryTrade) {
    core::LogCapture log(core::LogLevel::Debug);
    auto done = run(emit_closed_trade(app_, closed(2), services()));
    EXPECT_TRUE(done);
    EXPECT_THAT(recorder_.names(), ElementsAre("closed-trade", "trades-stats-update"));
    EXPECT_EQ(recorder_.payload("closed-trade")["id"], "t-closed");
    EXPECT_EQ(recorder_.payload("closed-trade")["timestamp"], kStamp);
    // Seeded: two open trades, and three closed of both modes: +1, -0.5 and +0.1.
    const core::Json stats = recorder_.payload("trades-stats-update")["stats"];
    // The total is every trade in the store, 2 open + 3 closed = 5. The announced t-closed is only
    // sent, not stored, so it does not count.
    EXPECT_EQ(stats["total"], 5);
    EXPECT_EQ(stats["openCount"], 2);
    EXPECT_EQ(stats["closedCount"], 3);
    EXPECT_EQ(stats["wins"], 2);
    EXPECT_EQ(stats["losses"], 1);
    // The rate is taken over closed trades only: 2 wins of 3 give 66.666..., which the page gets
    // in full while the log line shows 66.67%.
    EXPECT_NEAR(stats["winRate"].get<double>(), 200.0 / 3.0, 1e-9) << "unrounded on the page";
    EXPECT_EQ(recorder_.payload("trades-stats-update")["timestamp"], kStamp);
    EXPECT_TRUE(log.contains("📉 [CLOSED-TRADE] Emitted closed trade: t-closed with 2 steps"));
    EXPECT_TRUE(log.contains(
        "📊 [EMIT-STATS] Emitting stats: total=5, open=2, closed=3, wins=2, losses=1, win_rate=66.67%"));
    EXPECT_TRUE(log.contains("✅ [EMIT-STATS] Successfully emitted stats event with total=5 trades"));
}

TEST_F(TradeAnnouncementsTest, ARefusedClosedTradeStillSendsTheStatisticsAndAnswersSuccess) {
    core::LogCapture log(core::LogLevel::Debug);
    recorder_.refuse({"closed-trade", "trades-stats-update"});
    auto done = run(emit_closed_trade(app_, closed(0), services()));
    EXPECT_TRUE(done) << "the caller never hears of a refused announcement";
    // The recorder lists refused events as well, so this shows that the statistics were attempted
    // after the trade itself was refused.
    EXPECT_THAT(recorder_.names(), ElementsAre("closed-trade", "trades-stats-update"));
    EXPECT_TRUE(log.contains("Failed to emit closed trade: page gone"));
    EXPECT_TRUE(log.contains("Failed to emit complete trade stats: page gone"));
    EXPECT_FALSE(log.contains("[CLOSED-TRADE] Emitted"));
    EXPECT_FALSE(log.contains("Successfully emitted stats"));
}

TEST_F(TradeAnnouncementsTest, TheUpdateStandsAloneAndARefusalIsOnlyAWarning) {
    core::LogCapture log;
    model::TradeRecord t = closed(0);
    t.status = model::TradeStatus::partial;
    EXPECT_TRUE(run(emit_trade_update(app_, t, services())));
    EXPECT_THAT(recorder_.names(), ElementsAre("trade-update"));
    EXPECT_EQ(recorder_.payload("trade-update")["status"], "partial");

    recorder_.refuse({"trade-update"});
    EXPECT_TRUE(run(emit_trade_update(app_, t, services())));
    EXPECT_TRUE(log.contains("Failed to emit trade update: page gone"));
    // One accepted and one refused update make two names; statistics sent after either would make
    // more.
    EXPECT_EQ(recorder_.names().size(), 2u) << "no follow-up";
}

TEST_F(TradeAnnouncementsTest, TheStatisticsWithoutAPoolAndFromAPoolThatCannotServe) {
    core::LogCapture log;
    EXPECT_TRUE(run(emit_complete_trade_stats(app_, services(false))));
    EXPECT_TRUE(recorder_.names().empty());
    EXPECT_TRUE(log.contains("❌ [EMIT-STATS] Database pool not available"));

    // The closed trade still goes out; its statistics are skipped.
    EXPECT_TRUE(run(emit_closed_trade(app_, closed(0), services(false))));
    EXPECT_THAT(recorder_.names(), ElementsAre("closed-trade"));

    pool_->close();
    EXPECT_TRUE(run(emit_complete_trade_stats(app_, services())));
    // The first name is left from the call without a pool above; only the statistics are new. A
    // closed pool therefore still leads to an event, unlike a missing one.
    EXPECT_THAT(recorder_.names(), ElementsAre("closed-trade", "trades-stats-update"));
    const core::Json stats = recorder_.payload("trades-stats-update")["stats"];
    // The size is checked first because the loop below would pass on an empty object without
    // comparing anything.
    ASSERT_EQ(stats.size(), 9u);
    for (const auto& [key, value] : stats.items()) EXPECT_EQ(value, 0) << key;
}

TEST_F(TradeAnnouncementsTest, DeliveryThroughTheApplicationHandle) {
    cache::test::RecordingApp page{io_.get_executor(), clock_};
    EXPECT_TRUE(deliver_to_app(page.handle(), events::trade_closure_update(kStamp)));
    // A null handle must come back as an error in the status, as there is no page to deliver to.
    EXPECT_EQ(deliver_to_app(nullptr, events::trade_closure_update(kStamp)).error(),
              "Application handle not available");

    AnnouncementServices s = services();
    // With no delivery function set, the announcements go through the handle passed to the call,
    // so the recorder sees none of them.
    s.deliver = nullptr;  // the handle's own emit
    EXPECT_TRUE(run(emit_closed_trade(page.handle(), closed(1), s)));
    // An io_context that has stopped runs nothing until it is restarted; the poll then runs the
    // handlers that are ready, so that the page has its events before they are checked.
    io_.restart();
    io_.poll();
    EXPECT_THAT(page.names(), ElementsAre("trade-closure-update", "closed-trade", "trades-stats-update"));
    EXPECT_EQ(page.named("closed-trade").at(0).payload["steps"].size(), 1u);
}

}  // namespace
}  // namespace vexarin::trades::test
