/*
 * Checks how the cache and database token counts are compared and how a mismatch reaches the page
 * and the log. The fixture hands the checker a set of callbacks in place of the real pool, cache,
 * application handle and clocks; each callback reads a fixture field when it is called, so a test
 * changes the fields between checks. Single checks go through verify(), and the events are read
 * only after the ready work on the shared io context has run. The last test starts the endless
 * loop instead and moves virtual time by hand, so minutes of waiting cost no real time.
 */
#include "app/sync_checker.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/cache_test_support.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"

namespace vexarin::app {
namespace {

using namespace std::chrono_literals;
using cache::test::RecordingApp;
using core::Json;

constexpr std::int64_t kNow = 1'700'000'000'000;

class SyncCheckerTest : public ::testing::Test {
protected:
    SyncCheckerTest() {
        services_.db_token_count = [this]() -> core::Task<std::optional<core::Result<std::int64_t>>> {
            // Noted before the wait, so a check that hangs and is abandoned still counts as
            // started.
            check_times_.push_back(clock_.now());
            if (hang_for_) co_await clock_.sleep_for(*hang_for_);
            co_return db_count_;
        };
        services_.cache_stats = [this] { return cache_stats_; };
        services_.app_handle = [this] { return with_app_ ? app_.handle() : nullptr; };
        services_.now_millis = [] { return kNow; };
        services_.clock = &clock_;
    }

    // Runs one check to its end and gives back its status: a mismatch is still a success, only a
    // failed database count is an error.
    core::Status verify() { return cache::test::drive(io_, clock_, verify_cache_db_sync(services_)); }
    void counts(std::int64_t db, std::int64_t cache) {
        db_count_ = core::Result<std::int64_t>(db);
        cache_stats_ = Json{{"cache_type", "moka"}, {"entry_count", cache}};
    }

    core::VirtualClock clock_;
    asio::io_context io_;
    // Built from io_ and clock_, so it has to stay declared after both.
    RecordingApp app_{io_.get_executor(), clock_};
    SyncCheckServices services_;
    // Three states: empty means no pool yet, a failure means the count query failed, a value is
    // the count. It starts empty, so a test that expects events has to fill it first.
    std::optional<core::Result<std::int64_t>> db_count_;
    Json cache_stats_ = Json::object();
    bool with_app_ = true;
    // When set, the database count answers only after this much virtual time.
    std::optional<core::Clock::duration> hang_for_;
    std::vector<core::Clock::time_point> check_times_;
};

// Every threshold is strict; the critical level is tested first; the
// force-refresh notice only comes with a critical mismatch.
TEST_F(SyncCheckerTest, ThresholdTable) {
    struct Case {
        std::int64_t db;
        std::int64_t cache;
        std::int64_t difference;
        // Share of the database count, whichever side is larger; 0.0 when that count is 0, so no
        // division by zero.
        double percentage;
        bool synced;
        std::vector<std::string> events;
        std::string log;  // the warning line, "" for none
    };
    const std::string status = "cache-db-sync-status";
    const std::string moderate = "cache-db-moderate-mismatch";
    const std::string critical = "cache-db-critical-mismatch";
    const std::string refresh = "cache-force-refresh-after-cleanup";
    // Difference and share are judged separately. 40 against 33 differs by only 7 and still counts
    // as synced, yet 7/40 = 17.5% makes it critical; 0 against 11 has a share of 0.0 but is not
    // synced. The refresh notice sets in above a difference of 100 (100 gives none, 101 does) or
    // at a high share (17.5% gives none, 30% does).
    const std::vector<Case> cases{
        {0, 0, 0, 0.0, true, {status}, ""},
        {100, 95, 5, 5.0, true, {status}, ""},
        // The same difference the other way round, but a share of the smaller count.
        {95, 100, 5, 100.0 * 5 / 95, true, {moderate, status}, "⚠️ [SYNC-CHECK] Moderate mismatch: DB=95, Cache=100, Diff=5(5.3%)"},
        {100, 94, 6, 6.0, true, {moderate, status}, "⚠️ [SYNC-CHECK] Moderate mismatch: DB=100, Cache=94, Diff=6(6.0%)"},
        {0, 11, 11, 0.0, false, {moderate, status}, "⚠️ [SYNC-CHECK] Moderate mismatch: DB=0, Cache=11, Diff=11(0.0%)"},
        {1000, 940, 60, 6.0, false, {critical, status}, "🚨 [SYNC-CHECK] CRITICAL mismatch: DB=1000, Cache=940, Diff=60(6.0%)"},
        {1000, 1060, 60, 6.0, false, {critical, status}, "🚨 [SYNC-CHECK] CRITICAL mismatch: DB=1000, Cache=1060, Diff=60(6.0%)"},
        {40, 33, 7, 17.5, true, {critical, status}, "🚨 [SYNC-CHECK] CRITICAL mismatch: DB=40, Cache=33, Diff=7(17.5%)"},
        {20, 14, 6, 30.0, true, {critical, refresh, status}, "🚨 [SYNC-CHECK] CRITICAL mismatch: DB=20, Cache=14, Diff=6(30.0%)"},
        {0, 101, 101, 0.0, false, {critical, refresh, status}, "🚨 [SYNC-CHECK] CRITICAL mismatch: DB=0, Cache=101, Diff=101(0.0%)"},
        {1000, 900, 100, 10.0, false, {critical, status}, "🚨 [SYNC-CHECK] CRITICAL mismatch: DB=1000, Cache=900, Diff=100(10.0%)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.db) + " / " + std::to_string(c.cache));
        // A fresh recorder for each row, so the exact list of event names holds nothing from the
        // row before.
        RecordingApp app(io_.get_executor(), clock_);
        services_.app_handle = [&app] { return app.handle(); };
        counts(c.db, c.cache);
        core::LogCapture log(core::LogLevel::Warn);
        EXPECT_TRUE(verify());
        core::VirtualClock::run_ready(io_);

        EXPECT_EQ(app.names(), c.events);
        const auto sent = app.named(status);
        ASSERT_EQ(sent.size(), 1u);
        const Json& payload = sent[0].payload;
        EXPECT_EQ(payload["db_count"], c.db);
        EXPECT_EQ(payload["cache_count"], c.cache);
        EXPECT_EQ(payload["difference"], c.difference);
        // A whole share such as 0.0 or 6.0 must still go out as a float; the value comparison
        // below would also accept an integer.
        EXPECT_TRUE(payload["difference_percentage"].is_number_float());
        EXPECT_DOUBLE_EQ(payload["difference_percentage"].get<double>(), c.percentage);
        EXPECT_EQ(payload["is_synced"], c.synced);
        EXPECT_EQ(payload["timestamp"], kNow);

        const auto records = log.records();
        if (c.log.empty()) {
            EXPECT_TRUE(records.empty());
        } else {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].message, c.log);
        }
    }
}

TEST_F(SyncCheckerTest, MismatchPayloads) {
    // 6 of 20 is 30%, which brings all three events: critical first, then the refresh notice, then
    // the status.
    counts(20, 14);
    EXPECT_TRUE(verify());
    core::VirtualClock::run_ready(io_);
    ASSERT_EQ(app_.events().size(), 3u);
    const auto events = app_.events();
    // Comparing the whole text also catches a field that was added, dropped or renamed.
    EXPECT_EQ(events[0].payload.dump(),
              R"({"cache_count":14,"db_count":20,"difference":6,"difference_percentage":30.0,"severity":"critical","timestamp":1700000000000})");
    EXPECT_EQ(events[1].payload.dump(),
              R"({"cache_count":14,"db_count":20,"reason":"critical_mismatch_detected","timestamp":1700000000000})");

    // app_ already holds the three events above, so the moderate case gets its own recorder and
    // its event is at index 0.
    RecordingApp moderate_app(io_.get_executor(), clock_);
    services_.app_handle = [&] { return moderate_app.handle(); };
    counts(100, 94);
    EXPECT_TRUE(verify());
    core::VirtualClock::run_ready(io_);
    ASSERT_FALSE(moderate_app.events().empty());
    EXPECT_EQ(moderate_app.events()[0].payload.dump(),
              R"({"cache_count":94,"db_count":100,"difference":6,"difference_percentage":6.0,"severity":"moderate","timestamp":1700000000000})");
}

TEST_F(SyncCheckerTest, QuietWithoutPoolAndReportsStatsErrors) {
    core::LogCapture log(core::LogLevel::Warn);
    db_count_.reset();  // no pool registered yet
    EXPECT_TRUE(verify());
    db_count_ = core::Result<std::int64_t>::failure("database is locked");
    // The caller and the log get the same cause under different prefixes. The capture spans both
    // checks, so the single record below also shows that the one without a pool logged nothing.
    const core::Status failed = verify();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "DB stats error: database is locked");
    core::VirtualClock::run_ready(io_);
    EXPECT_TRUE(app_.events().empty());
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].message, "🚨 [SYNC-CHECK] Failed to get DB stats: database is locked");
}

TEST_F(SyncCheckerTest, CacheCountWithoutANonNegativeIntegerIsZero) {
    // Missing, negative, fractional, text and null counts, in that order.
    for (const Json& stats : {Json::object(), Json{{"entry_count", -3}}, Json{{"entry_count", 2.5}},
                              Json{{"entry_count", "7"}}, Json()}) {
        SCOPED_TRACE(stats.dump());
        RecordingApp app(io_.get_executor(), clock_);
        services_.app_handle = [&app] { return app.handle(); };
        db_count_ = core::Result<std::int64_t>(3);
        cache_stats_ = stats;
        EXPECT_TRUE(verify());
        core::VirtualClock::run_ready(io_);
        // 3 against 0 is a 100% mismatch and brings other events too, so the status is picked by
        // name.
        const auto sent = app.named("cache-db-sync-status");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].payload["cache_count"], 0);
    }
}

TEST_F(SyncCheckerTest, WithoutAnApplicationHandleOnlyTheLogSpeaks) {
    with_app_ = false;
    counts(1000, 940);
    core::LogCapture log(core::LogLevel::Warn);
    EXPECT_TRUE(verify());
    core::VirtualClock::run_ready(io_);
    EXPECT_TRUE(app_.events().empty());
    EXPECT_TRUE(log.contains("CRITICAL mismatch: DB=1000, Cache=940, Diff=60(6.0%)"));
}

// The first check runs at once, then one every 120 s; a check that hangs is
// abandoned after 5 s and the rhythm goes on.
TEST_F(SyncCheckerTest, LoopRunsEveryTwoMinutesAndAbandonsSlowChecks) {
    counts(10, 10);
    core::LogCapture log(core::LogLevel::Warn);
    const auto start = clock_.now();
    // Longer than the 5 s limit, so the first check can't finish before it is abandoned.
    hang_for_ = 10s;
    asio::co_spawn(io_, start_cache_db_sync_checker(services_), asio::detached);
    clock_.run_for(io_, 4s);
    EXPECT_FALSE(log.contains("Timeout during cache-DB sync verification"));
    // 6 s since the start, just past the limit; at 4 s above the check was still waiting.
    clock_.run_for(io_, 2s);
    EXPECT_TRUE(log.contains("🚨 [SYNC-CHECK] Timeout during cache-DB sync verification"));
    EXPECT_TRUE(app_.events().empty());  // the abandoned check sent nothing

    hang_for_.reset();
    // Ends at 256 s, after the checks at 120 s and 240 s and before the one due at 360 s. The
    // rhythm counts from the start of a check: counted from the timeout at 5 s, the second would
    // come at 125 s.
    clock_.run_for(io_, 250s);
    ASSERT_EQ(check_times_.size(), 3u);
    EXPECT_EQ(check_times_[0] - start, 0s);
    EXPECT_EQ(check_times_[1] - start, 120s);
    EXPECT_EQ(check_times_[2] - start, 240s);
    // One each from the second and third checks; the abandoned one would have woken at 10 s and
    // adds none.
    EXPECT_EQ(app_.named("cache-db-sync-status").size(), 2u);
}

}  // namespace
}  // namespace vexarin::app
