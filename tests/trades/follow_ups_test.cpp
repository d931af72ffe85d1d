// The follow-ups of the running system (make_write_follow_ups) on fake
// neighbours: each fake records what it was asked, in one sequence with the
// events the application handle emitted, so the tests read the order of
// everything a follow-up did. The runtime is an io_context the test runs.

#include "trades/write_follow_ups.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/wall_clock.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/oneshot.hpp"
#include "model/token_json.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"

namespace vexarin::trades::test {

using namespace database_pool;

namespace {

using core::Json;
using Handle = std::shared_ptr<shell::AppHandle>;

// Every event the handle emits, as the pages receive it.
class RecordingPage final : public shell::PageEventSink {
public:
    explicit RecordingPage(std::function<void(std::string, Json)> on_event) : on_event_(std::move(on_event)) {}
    // Accepts each event name, so nothing is filtered out on the page's side.
    bool wants(std::string_view) const override { return true; }
    // The message is one JSON text with an `event` name and a `payload`; both are handed on from
    // here, on whatever thread delivers.
    void deliver(std::shared_ptr<const std::string> message) override {
        Json wire = Json::parse(*message);
        on_event_(wire["event"].get<std::string>(), wire["payload"]);
    }

private:
    std::function<void(std::string, Json)> on_event_;
};

// Fixture state shared by the tests. Follow-ups put their work on `io_`, so a test sees results
// after running it with take() or clock_.run_for; the services capture `this` and write into the
// same sequence as the page.
class FollowUpsTest : public ::testing::Test {
protected:
    FollowUpsTest() {
        auto hub = std::make_shared<shell::EventHub>(io_.get_executor());
        // An emitted event lands in `sequence_` as "event <name> <mint>", which lets a test
        // compare its place with the service calls around it. A payload without `mint` would leave
        // a trailing space.
        page_ = std::make_shared<RecordingPage>([this](std::string event, Json payload) {
            record("event " + event + " " + payload.value("mint", std::string()));
            // Locked after record() has returned: record() takes the same non-recursive mutex, so
            // locking earlier would deadlock.
            std::lock_guard lock(mutex_);
            payloads_.push_back(std::move(payload));
        });
        hub->add_page(page_);
        handle_ = std::make_shared<shell::AppHandle>(io_.get_executor(), hub, nullptr, nullptr);
    }

    // Neighbours that record and succeed; tests replace what they need.
    FollowUpServices services(bool with_handle = true) {
        FollowUpServices s;
        s.executor = io_.get_executor();
        s.clock = &clock_;
        // Without a handle the `app_handle` function is left unset rather than set to return null.
        if (with_handle) s.app_handle = [this] { return handle_; };
        s.emit_realtime_database_stats = [this](Handle) -> core::Task<core::Status> {
            record("stats");
            co_return core::Status();
        };
        s.emit_trades_update = [this](Handle) -> core::Task<core::Status> {
            record("trades-update");
            // The result is read when the call runs, not when services() builds it, so a test can
            // still set it after creating the follow-ups.
            co_return trades_update_result_;
        };
        s.emit_analytics_update = [this](Handle) -> core::Task<core::Status> {
            record("analytics");
            co_return core::Status();
        };
        // Recorded before the error check, so a failing calculation still shows up in the
        // sequence. On success the figures are fixed, which lets a test build the identical record
        // and compare the whole payload.
        s.get_or_calculate_token_mem = [this](std::string mint) -> core::Task<core::Result<model::LiveTokenData>> {
            record("calculate " + mint);
            if (token_error_) co_return core::make_error(*token_error_);
            model::LiveTokenData t;
            t.mint = mint;
            t.symbol = "SYM";
            t.current_price = 0.004;
            co_return t;
        };
        s.initialize_mem_cache_from_db = [this]() -> core::Task<core::Status> {
            record("rebuild");
            // The same status also answers remove_tokens_from_cache, so one setting makes both
            // cache operations fail.
            co_return cache_result_;
        };
        // Returns no status, so this removal has no failure to report.
        s.remove_from_mem_cache = [this](std::string mint) -> core::Task<void> {
            record("remove " + mint);
            co_return;
        };
        s.remove_tokens_from_cache = [this](std::vector<std::string> mints) -> core::Task<core::Status> {
            // Notes the batch size, not the mints: one call for two tokens reads "radar-remove 2",
            // unlike two "remove" lines.
            record("radar-remove " + std::to_string(mints.size()));
            co_return cache_result_;
        };
        return s;
    }

    void record(std::string what) {
        std::lock_guard lock(mutex_);
        sequence_.push_back(std::move(what));
    }
    // Runs the ready work, then hands out and empties the sequence, so each result covers what
    // happened since the previous call. The work must run before the lock is taken, because the
    // fakes lock `mutex_` in record(). `payloads_` is not emptied here and keeps growing through a
    // test.
    std::vector<std::string> take() {
        core::VirtualClock::run_ready(io_);
        std::lock_guard lock(mutex_);
        return std::exchange(sequence_, {});
    }
    // Reads the fixture's capture without clearing it, so a later call in the same test returns
    // the earlier warnings too.
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& r : capture_.records()) {
            if (r.level == core::LogLevel::Warn) out.push_back(r.message);
        }
        return out;
    }

    core::LogCapture capture_;
    core::VirtualClock clock_;
    asio::io_context io_;
    Handle handle_;
    std::shared_ptr<RecordingPage> page_;
    std::mutex mutex_;
    std::vector<std::string> sequence_;
    std::vector<Json> payloads_;
    core::Status trades_update_result_;
    core::Status cache_result_;
    // Unset means the token calculation succeeds; a text makes it fail with that text.
    std::optional<std::string> token_error_;
};

using Calls = std::vector<std::string>;

// ---------------------------------------------------------------- statistics

TEST_F(FollowUpsTest, StatisticsRefreshesCoalesceIntoOneMoreRun) {
    // Each refresh waits until the test lets it finish.
    std::vector<core::OneshotSender<void>> running;
    auto s = services();
    s.emit_realtime_database_stats = [&](Handle) -> core::Task<core::Status> {
        auto [tx, rx] = core::oneshot<void>();
        // The sender is stored before "stats" is recorded, so once take() shows run number i,
        // `running.at(i)` exists and can release it.
        running.push_back(std::move(tx));
        record("stats");
        (void)co_await rx.receive();
        co_return core::Status();
    };
    auto follow_ups = make_write_follow_ups(std::move(s));

    follow_ups->refresh_statistics();
    EXPECT_EQ(take(), Calls{"stats"});
    // All fifty arrive while the first run is still suspended on its receiver, so none may start
    // another one yet.
    for (int i = 0; i < 50; ++i) follow_ups->refresh_statistics();
    EXPECT_EQ(take(), Calls{}) << "a second refresh ran beside the first";

    // Finishing the first run alone is not enough: the clock must also move by a period before the
    // pending run is due.
    running.at(0).send();
    clock_.run_for(io_, STATISTICS_REFRESH_PERIOD);
    EXPECT_EQ(take(), Calls{"stats"}) << "the fifty requests make exactly one more run";
    running.at(1).send();
    clock_.run_for(io_, STATISTICS_REFRESH_PERIOD);
    // The second run has been released and a further period has passed, so a leftover request
    // among the fifty would show here.
    EXPECT_EQ(take(), Calls{});

    // Idle again: the next request runs at once.
    follow_ups->refresh_statistics();
    EXPECT_EQ(take(), Calls{"stats"});
    running.at(2).send();
    clock_.run_for(io_, STATISTICS_REFRESH_PERIOD);
    EXPECT_EQ(take(), Calls{});
    // One run for the first request, one for the fifty together and one after the idle phase.
    EXPECT_EQ(running.size(), 3u);
    EXPECT_EQ(clock_.sleepers(), 0u);
}

TEST_F(FollowUpsTest, StatisticsRefreshesStartAtMostOncePerPeriod) {
    std::vector<core::Clock::time_point> starts;
    auto s = services();
    s.emit_realtime_database_stats = [&](Handle) -> core::Task<core::Status> {
        // Virtual time, so the starts can be compared exactly instead of within a tolerance.
        starts.push_back(clock_.now());
        co_return core::Status();
    };
    auto follow_ups = make_write_follow_ups(std::move(s));
    const auto t0 = clock_.now();
    // A write every 100 ms for 3.05 s.
    for (int i = 0; i <= 30; ++i) {
        // Requests fall at 0, 100, ... 3000 ms. The last one comes after run_for has already
        // reached 3000 ms and started that run, so it needs a run of its own at 4000 ms.
        follow_ups->refresh_statistics();
        clock_.run_for(io_, std::chrono::milliseconds(100));
    }
    // Goes on from 3100 to 5100 ms, long enough to show the run at 4000 ms and to catch an
    // unwanted one at 5000 ms.
    clock_.run_for(io_, 2 * STATISTICS_REFRESH_PERIOD);
    using std::chrono::milliseconds;
    const std::vector<core::Clock::time_point> expected = {t0, t0 + milliseconds(1000), t0 + milliseconds(2000),
                                                           t0 + milliseconds(3000), t0 + milliseconds(4000)};
    EXPECT_EQ(starts, expected);
    EXPECT_EQ(clock_.sleepers(), 0u) << "the refresh task outlived its work";
}

TEST_F(FollowUpsTest, ARefreshThatThrowsDoesNotStopLaterRefreshes) {
    int calls = 0;
    auto s = services();
    s.emit_realtime_database_stats = [&](Handle) -> core::Task<core::Status> {
        record("stats");
        // Throws on the first call, after recording it, so both the failed and the following run
        // are visible.
        if (++calls == 1) throw std::runtime_error("emitter failed");
        co_return core::Status();
    };
    auto follow_ups = make_write_follow_ups(std::move(s));
    follow_ups->refresh_statistics();
    EXPECT_EQ(take(), Calls{"stats"});
    // The clock has not been moved since the throw: the next refresh starts without waiting out a
    // period.
    follow_ups->refresh_statistics();
    EXPECT_EQ(take(), Calls{"stats"});
    // Lets the period after the second run elapse while `calls`, which the fake captured by
    // reference, is still alive.
    clock_.run_for(io_, STATISTICS_REFRESH_PERIOD);
}

// ---------------------------------------------------------------- without an application handle

TEST_F(FollowUpsTest, WithoutAnApplicationHandleNothingIsEmitted) {
    auto follow_ups = make_write_follow_ups(services(/*with_handle=*/false));
    follow_ups->refresh_statistics();
    follow_ups->trades_cleared(ClearKind::trades);
    follow_ups->trades_cleared(ClearKind::all_data);
    follow_ups->announce_inactive_removal({"MintA"});
    EXPECT_EQ(take(), Calls{});
    // The cache is still kept right; only the events are left out.
    follow_ups->sync_token("MintA");
    EXPECT_EQ(take(), Calls{"calculate MintA"});
    follow_ups->tokens_removed_by_mint_list({"MintA", "MintB"});
    // Compared with the same task under a handle, the statistics refresh and the removal events
    // are missing, while both cache removals remain.
    EXPECT_EQ(take(), (Calls{"remove MintA", "remove MintB"}));
}

// ---------------------------------------------------------------- token sync

TEST_F(FollowUpsTest, ASyncedTokenIsAnnouncedWithItsRecord) {
    auto follow_ups = make_write_follow_ups(services());
    follow_ups->sync_token("MintA");
    EXPECT_EQ(take(), (Calls{"calculate MintA", "event individual-token-update MintA"}));
    model::LiveTokenData expected;
    expected.mint = "MintA";
    expected.symbol = "SYM";
    expected.current_price = 0.004;
    ASSERT_EQ(payloads_.size(), 1u);
    // The announcement carries the calculated record whole, not just its mint.
    EXPECT_EQ(payloads_[0], Json(expected));
    EXPECT_EQ(warnings(), Calls{});
}

TEST_F(FollowUpsTest, AFailedTokenSyncWarnsTwiceAndAnnouncesNothing) {
    struct Case {
        std::string mint;
        std::string shown_short;
    };
    // The first warning shortens the mint to eight characters, the second shows it in full. The
    // cases cover a longer mint, one of exactly eight and one of five, where the cut must not run
    // past the end.
    const std::vector<Case> cases = {
        {"7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU", "7xKXtg2C"},
        {"ABCDEFGH", "ABCDEFGH"},
        {"ABCDE", "ABCDE"},
    };
    token_error_ = "no trades stored";
    auto follow_ups = make_write_follow_ups(services());
    Calls expected;
    for (const auto& c : cases) {
        follow_ups->sync_token(c.mint);
        // No event line follows the calculation, although a handle is present.
        EXPECT_EQ(take(), Calls{"calculate " + c.mint});
        // Collected over the loop because warnings() returns everything logged since the test
        // began.
        expected.push_back("Failed to recalculate token " + c.shown_short + " during sync: no trades stored");
        expected.push_back("Failed to sync token " + c.mint + " to cache V2: Sync failed: no trades stored");
    }
    EXPECT_EQ(warnings(), expected);
}

// ---------------------------------------------------------------- mint-list cleanup

TEST_F(FollowUpsTest, TheMintListTaskRemovesThenRefreshesThenAnnouncesInListOrder) {
    auto follow_ups = make_write_follow_ups(services());
    // The payload's timestamp comes from the wall clock, not from `clock_`, so it can only be
    // bounded by a reading on either side.
    const std::int64_t before = core::now_millis();
    follow_ups->tokens_removed_by_mint_list({"MintC", "MintA", "MintB"});
    // The list is deliberately unsorted, so sorting the mints anywhere would change this sequence.
    EXPECT_EQ(take(), (Calls{"remove MintC", "remove MintA", "remove MintB", "stats",
                             "event cache-token-removed MintC", "event cache-token-removed MintA",
                             "event cache-token-removed MintB"}));
    // Read after take(), since that is where the task runs and stamps its events.
    const std::int64_t after = core::now_millis();
    ASSERT_EQ(payloads_.size(), 3u);
    for (const auto& p : payloads_) {
        // The three fields are `mint`, `reason` and `timestamp`; the mint was already checked
        // through the event lines above.
        EXPECT_EQ(p.size(), 3u) << p.dump();
        EXPECT_EQ(p["reason"], "cleanup_by_mint_list");
        ASSERT_TRUE(p["timestamp"].is_number_integer()) << p.dump();
        EXPECT_GE(p["timestamp"].get<std::int64_t>(), before);
        EXPECT_LE(p["timestamp"].get<std::int64_t>(), after);
    }

    follow_ups->tokens_removed_by_mint_list({});
    // An empty list still refreshes the statistics, with no removal or event around it.
    EXPECT_EQ(take(), Calls{"stats"});
}

// ---------------------------------------------------------------- inactive-token cleanup

TEST_F(FollowUpsTest, InactiveTokensAreAnnouncedOneByOneThenRemovedFromTheCacheInOneGo) {
    auto follow_ups = make_write_follow_ups(services());
    follow_ups->announce_inactive_removal({"MintB", "MintA"});
    // Announcing touches no cache: the removal is a separate follow-up, called below.
    EXPECT_EQ(take(), (Calls{"event cache-token-removed MintB", "event cache-token-removed MintA"}));
    for (const auto& p : payloads_) EXPECT_EQ(p["reason"], "token_cleanup_inactive");
    follow_ups->inactive_tokens_removed({"MintB", "MintA"});
    EXPECT_EQ(take(), Calls{"radar-remove 2"});
}

// ---------------------------------------------------------------- clears

TEST_F(FollowUpsTest, AClearRefreshesTheTradeListsThenTheAnalyticsWhateverTheFirstGave) {
    struct Case {
        ClearKind kind;
        bool trades_update_fails;
        Calls warnings;
    };
    const std::vector<Case> cases = {
        {ClearKind::trades, false, {}},
        {ClearKind::all_data, false, {}},
        {ClearKind::trades, true, {"Failed to emit trades update after clearing trades: no window"}},
        {ClearKind::all_data, true, {"Failed to emit trades update after clearing all data: no window"}},
    };
    for (const auto& c : cases) {
        // Twice the kind plus 0 or 1 gives each combination its own number in a failure message.
        SCOPED_TRACE(static_cast<int>(c.kind) * 2 + c.trades_update_fails);
        // A capture per case keeps the warnings of earlier cases out of the comparison; the
        // fixture's own one would add them up.
        core::LogCapture capture;
        trades_update_result_ = c.trades_update_fails ? core::Status::failure("no window") : core::Status();
        auto follow_ups = make_write_follow_ups(services());
        follow_ups->trades_cleared(c.kind);
        // The analytics refresh follows even when the trade list refresh failed, and that failure
        // ends as a warning.
        EXPECT_EQ(take(), (Calls{"trades-update", "analytics"}));
        std::vector<std::string> logged;
        for (const auto& r : capture.records()) {
            if (r.level == core::LogLevel::Warn) logged.push_back(r.message);
        }
        EXPECT_EQ(logged, c.warnings);
    }
}

// ---------------------------------------------------------------- cache failures

TEST_F(FollowUpsTest, CacheFailuresAreLoggedAsWarnings) {
    // Fails both the rebuild and the batch removal; the follow-ups return nothing to the caller,
    // so the log is where the test looks.
    cache_result_ = core::Status::failure("cache busy");
    auto follow_ups = make_write_follow_ups(services());
    follow_ups->rebuild_token_cache();
    EXPECT_EQ(take(), Calls{"rebuild"});
    follow_ups->inactive_tokens_removed({"MintA"});
    EXPECT_EQ(take(), Calls{"radar-remove 1"});
    EXPECT_EQ(warnings(), (Calls{"Failed to sync new tokens to cache V2: cache busy",
                                 "Failed to sync cache cleanup for cleanup_inactive_tokens: cache busy"}));
}

}  // namespace
}  // namespace vexarin::trades::test
