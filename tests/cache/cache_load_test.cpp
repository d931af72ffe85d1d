// The cache load on a real pool over a temporary database, with a fake
// rebuild, a fake radar, a recording application handle and virtual time:
// the events in order with their payloads and times (empty database, one
// progress event per token, the completion after the pause, the statistics
// and the radar sync), failing tokens, the radar initialising, no handle, no
// pool, a failed metadata read, and the guard against a second load.

#include "cache/cache_load.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/wall_clock.hpp"
#include "cache/cache_test_support.hpp"
#include "cache/mem_cache.hpp"
#include "cache/mem_cache_keys.hpp"
#include "core/log.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/token_metadata_store.hpp"
#include "database_pool/seeded_pool.hpp"
#include "feed/radar_seam.hpp"

namespace vexarin::cache::test {
namespace {

using namespace std::chrono_literals;
using core::Json;
using model::LiveTokenData;

// Long enough that the events carry the short form.
const std::string kMintA = "AAAAAAAAaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
// The first eight characters differ between the three mints because events and log lines show just
// those, such as BBBBBBBB.
const std::string kMintB = "BBBBBBBBbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string kMintC = "CCCCCCCCcccccccccccccccccccccccccccccccccccc";

// Answers each mint's rebuild from a table (a failure for mints not in it),
// optionally after a pause in virtual time.
class FakeRebuild {
public:
    // A later answer for the same mint replaces the earlier one, success or failure, so a test can
    // change a score between two loads.
    void answer(const std::string& mint, double score) {
        std::lock_guard lock(mutex_);
        answers_.insert_or_assign(mint, token_with_score(mint, score));
    }
    // Stores an explicit error text. A mint that was never set also fails, but with "no stored
    // trades", so tests can tell the two apart in the log.
    void fail(const std::string& mint, std::string error) {
        std::lock_guard lock(mutex_);
        answers_.insert_or_assign(mint, core::Result<LiveTokenData>::failure(std::move(error)));
    }
    // Makes each later rebuild sleep one virtual second on this clock. The clock is borrowed and
    // must outlive the rebuilds. The pointer is not guarded by the mutex, so set it before a load
    // starts.
    void pause_each_on(core::Clock* clock) { pause_time_ = clock; }

    // Records the call, sleeps if a clock is set, then looks the mint up. The mint is taken by
    // value so that the coroutine still owns it after the suspension.
    core::Task<core::Result<LiveTokenData>> rebuild(std::string mint) {
        {
            // This inner scope releases the mutex before the co_await below. Held across the
            // sleep, it would block other users of the fake, and a std::mutex must be unlocked by
            // the thread that locked it.
            std::lock_guard lock(mutex_);
            calls_.push_back(mint);
        }
        if (pause_time_ != nullptr) {
            auto pause = pause_time_->sleep_for(1s);
            co_await std::move(pause);
        }
        // The table is read after the sleep, so an answer set in the meantime is the one returned.
        std::lock_guard lock(mutex_);
        auto it = answers_.find(mint);
        if (it == answers_.end()) co_return core::Result<LiveTokenData>::failure("no stored trades");
        co_return it->second;
    }

    // Returns a copy made under the lock, so a test can keep comparing it while later rebuilds
    // append to the list.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // A batch answered token by token from the same table; `seen()` says
    // how many events had been emitted by then.
    core::Task<std::vector<core::Result<LiveTokenData>>> rebuild_batch(std::vector<model::TokenMetadata> tokens,
                                                                       std::function<std::size_t()> seen) {
        // Goes through rebuild(), so calls() lists batched mints too. The mutex is not recursive
        // and rebuild() locks it, hence the lock below is taken after the loop.
        std::vector<core::Result<LiveTokenData>> out;
        std::vector<std::string> batch;
        for (const auto& token : tokens) {
            batch.push_back(token.mint);
            auto one = rebuild(token.mint);
            out.push_back(co_await std::move(one));
        }
        std::lock_guard lock(mutex_);
        // seen() runs once every token of the batch has been answered. A count of 256 for the
        // first 256 tokens therefore shows that no event of the next batch came out while this one
        // was being rebuilt.
        batches_.push_back({std::move(batch), seen()});
        co_return out;
    }

    // One recorded batch: its mints in the order given, and the number of events of any name
    // emitted by the time it was answered.
    struct Batch {
        std::vector<std::string> mints;
        std::size_t events_before;
    };
    std::vector<Batch> batches() const {
        std::lock_guard lock(mutex_);
        return batches_;
    }

private:
    // Guards answers_, calls_ and batches_, and is mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, core::Result<LiveTokenData>> answers_;
    std::vector<std::string> calls_;
    std::vector<Batch> batches_;
    core::Clock* pause_time_ = nullptr;
};

// Emits "cache-radar-sync" as the real radar does, so the sync shows in the
// event sequence, and answers as told.
class FakeRadar final : public feed::RadarOperations {
public:
    // Succeeds without doing anything; it is here to complete the interface, and the tests look at
    // the full sync below.
    core::Task<core::Status> process_token_transaction(model::RawTransaction) override {
        co_return core::Status::success();
    }
    // The count is read when the sync runs, not when it is requested, so the payload shows whether
    // the cache had been filled by then. The event goes out before the answer is returned, so a
    // sync told to fail still emits it. The handle must not be null.
    core::Task<core::Status> emit_all_cached_tokens(std::shared_ptr<shell::AppHandle> app) override {
        ++syncs;
        Json payload = Json::object();
        payload["count"] = listed_mint_count();
        app->emit("cache-radar-sync", payload);
        co_return answer;
    }

    std::atomic<int> syncs{0};
    core::Status answer = core::Status::success();
};

// Fixture for whole loads. PoolTest supplies the io context, the pool and the database file; this
// class adds the fakes and a second clock. A test stores rows, sets the rebuild answers, runs
// load(services()) and then reads the events, the cache and the followed mints.
class CacheLoadTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the setup would carry on after a failure.
        if (HasFatalFailure()) return;
        app_.emplace(io_.get_executor(), time_);
        // The zero point for since_start() and for the tests which check that no virtual time has
        // passed.
        start_ = time_.now();
    }

    // The metadata rows (mint, symbol) and some stored trades of the first.
    void store_tokens(const std::vector<std::pair<std::string, std::optional<std::string>>>& tokens,
                      int trades = 2) {
        // Writes through its own connection to the database file, not through the pool. An ASSERT
        // failing here leaves this helper and not the calling test, which goes on but is marked as
        // failed.
        auto db = database::Database::open(file());
        ASSERT_TRUE(db) << db.error();
        for (const auto& [mint, symbol] : tokens) {
            auto row = database_pool::test::token(mint, core::now_millis());
            // An absent symbol is stored as such; the progress event then shows "UNK".
            row.symbol = symbol;
            auto st = database::insert_token_metadata(*db, row);
            ASSERT_TRUE(st) << st.error();
        }
        // Each trade has its own signature (sig0, sig1, ...) and is about one millisecond older
        // than the one before. With trades at 0 the loop never touches tokens.front(), so an empty
        // token list needs trades = 0.
        for (int i = 0; i < trades; ++i) {
            auto t = database_pool::test::feed_trade("sig" + std::to_string(i), tokens.front().first,
                                                     core::now_millis() - i, 0.001);
            auto st = database::insert_raw_transaction(*db, t);
            ASSERT_TRUE(st) << st.error();
        }
    }

    // Wires a load to the fixture. The callables capture this and the clock and flag are passed by
    // pointer, so the services must not outlive the test. With with_app false the app callable
    // returns a null handle, which stands for an application that is not there yet.
    CacheLoadServices services(bool with_app = true) {
        CacheLoadServices s;
        s.rebuild = [this](std::string mint) { return rebuild_.rebuild(std::move(mint)); };
        s.pool = [this] { return pool_; };
        auto handle = with_app ? app_->handle() : nullptr;
        s.app = [handle] { return handle; };
        s.radar = [this] { return radar_; };
        // Passed by address, so the load sees the value the flag has at the moment it looks, even
        // if a test sets it after building the services.
        s.radar_initialising = &radar_initialising_;
        s.follow_token = [this](std::string mint) { return follow(std::move(mint)); };
        s.clock = &time_;
        return s;
    }

    // drive() stops as soon as the load itself has finished, and the radar sync is detached from
    // it. The extra run_ready() lets that sync run before the test looks at its counter, its event
    // or its log line.
    core::Status load(CacheLoadServices s) {
        auto status = drive(io_, time_, initialize_mem_cache_from_db(std::move(s)));
        core::VirtualClock::run_ready(io_);  // the detached radar sync
        return status;
    }

    // Keeps the mints in the order they were followed, which is how the tests see the ranking. The
    // list has no lock, so it relies on the io context being run by the test thread alone.
    core::Task<void> follow(std::string mint) {
        followed_.push_back(std::move(mint));
        co_return;
    }

    // Virtual time between the setup and the emit, so pauses can be compared exactly, such as
    // 500ms, however slowly the test runs.
    std::chrono::milliseconds since_start(const RecordedEvent& e) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(e.at - start_);
    }

    // Timestamps come from the wall clock and not from the virtual one, so they can only be
    // bracketed: no earlier than before, which the caller takes ahead of the load, and no later
    // than now.
    static void expect_now_timestamp(const Json& payload, std::int64_t before) {
        // A fatal check, because reading a missing or non-numeric value as an integer below would
        // throw.
        ASSERT_TRUE(payload["timestamp"].is_number_integer()) << payload;
        EXPECT_GE(payload["timestamp"].get<std::int64_t>(), before);
        EXPECT_LE(payload["timestamp"].get<std::int64_t>(), core::now_millis());
    }

    // The load's own time; the pool's health monitor sleeps on the fixture's
    // clock, which stays still.
    core::VirtualClock time_;
    // Also resets the load flag, since a test that ended in the middle of a load would otherwise
    // make the next test's load be refused.
    CleanCache clean_;
    // The recorder inside keeps a pointer to time_, so time_ is declared earlier and is destroyed
    // later. It stays empty until SetUp fills it.
    std::optional<RecordingApp> app_;
    FakeRebuild rebuild_;
    std::shared_ptr<FakeRadar> radar_ = std::make_shared<FakeRadar>();
    std::atomic<bool> radar_initialising_{false};
    std::vector<std::string> followed_;
    core::Clock::time_point start_;
};

// ---------------------------------------------------------------- empty database

TEST_F(CacheLoadTest, EmptyDatabaseCompletesAfterThePauseThenClears) {
    // An entry from before the load, used below to show that the empty path emits cache-cleared
    // without emptying the cache.
    insert_cached_token_mem("MintOld", token_with_score("MintOld", 1.0));
    const std::int64_t before = core::now_millis();
    core::LogCapture log;

    ASSERT_TRUE(load(services()));

    const auto events = app_->events();
    // Fatal, because events[0] and events[1] are indexed below.
    ASSERT_EQ(app_->names(), (std::vector<std::string>{"cache-init-complete", "cache-cleared"}));
    const Json& complete = events[0].payload;
    EXPECT_EQ(complete.size(), 5u) << complete;
    EXPECT_EQ(complete["action"], "cache_initialization_complete");
    EXPECT_EQ(complete["total_processed"], 0);
    EXPECT_EQ(complete["successfully_loaded"], 0);
    // An integer 0 would compare equal to 0.0 in the next check, so the number's type is checked
    // on its own.
    EXPECT_TRUE(complete["top_score"].is_number_float()) << complete;
    EXPECT_EQ(complete["top_score"], 0.0);
    expect_now_timestamp(complete, before);
    EXPECT_EQ(since_start(events[0]), 500ms);

    const Json& cleared = events[1].payload;
    EXPECT_EQ(cleared.size(), 3u) << cleared;
    EXPECT_EQ(cleared["tokens"], Json::array());
    EXPECT_EQ(cleared["count"], 0);
    expect_now_timestamp(cleared, before);

    EXPECT_EQ(radar_->syncs, 0);
    EXPECT_TRUE(rebuild_.calls().empty());
    EXPECT_TRUE(get_cached_token_mem("MintOld")) << "the empty path leaves the cache alone";
    EXPECT_EQ(listed_mints(), (std::vector<std::string>{"MintOld"}));
    EXPECT_FALSE(mem_scan_in_progress().load());

    // The whole list is compared, so a missing, extra or reordered line fails. Records of other
    // targets are left out first, as the pool and the database may log as well.
    std::vector<std::string> lines;
    for (const auto& r : log.records()) {
        if (r.target == "vexarin::cache::mem_cache") lines.push_back(r.message);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "📭 [MEM-RELOAD] No tokens found in database - completing initialization with empty cache",
                         "⏳ [MEM-RELOAD] Waiting 500ms for frontend listeners to be ready...",
                         "📡 [MEM-RELOAD] NOW emitting cache-init-complete for empty DB",
                         "✅ [MEM-RELOAD] cache-init-complete emitted successfully",
                         "📡 [MEM-RELOAD] Emitting cache-cleared for empty DB",
                         "✅ [MEM-RELOAD] cache-cleared emitted successfully",
                         "✅ [MEM-RELOAD] Empty cache initialization completed",
                     }));
}

// Even with nobody to notify, an empty database counts as a successful load.
TEST_F(CacheLoadTest, EmptyDatabaseWithoutHandleSaysItCannotEmit) {
    core::LogCapture log;
    ASSERT_TRUE(load(services(false)));
    EXPECT_TRUE(app_->events().empty());
    EXPECT_EQ(time_.now(), start_) << "no handle, no pause";
    EXPECT_TRUE(log.contains("❌ [MEM-RELOAD] app_handle not available - cannot emit events!"));
    EXPECT_TRUE(log.contains("✅ [MEM-RELOAD] Empty cache initialization completed"));
}

// ---------------------------------------------------------------- full load

TEST_F(CacheLoadTest, ThreeTokensReportProgressThenCompleteThenStatisticsAndRadarSync) {
    // Four trades give the statistics a transaction count that differs from the token count of 3,
    // so a mix-up of the two would show. The second token has no symbol.
    store_tokens({{kMintA, "AAA"}, {kMintB, std::nullopt}, {kMintC, "CCC"}}, 4);
    rebuild_.answer(kMintA, 10.0);
    // The best score belongs to the middle token, so the ranking B, C, A differs from the list
    // order A, B, C and the two cannot be confused.
    rebuild_.answer(kMintB, 30.0);
    rebuild_.answer(kMintC, 20.5);
    const std::int64_t before = core::now_millis();
    core::LogCapture log;

    ASSERT_TRUE(load(services()));

    const auto events = app_->events();
    const auto names = app_->names();
    // Three progress events, the completion, the statistics and the radar sync make six.
    ASSERT_EQ(names.size(), 6u) << ::testing::PrintToString(names);
    EXPECT_EQ((std::vector<std::string>(names.begin(), names.begin() + 4)),
              (std::vector<std::string>{"cache-init-progress", "cache-init-progress", "cache-init-progress",
                                        "cache-init-complete"}));
    // The statistics and the radar's own events follow in no fixed order.
    EXPECT_EQ(app_->named("database-stats-update").size(), 1u);
    EXPECT_EQ(app_->named("cache-radar-sync").size(), 1u);

    struct Progress {
        std::uint64_t current;
        const char* mint;
        const char* symbol;
        std::uint32_t percentage;
    };
    // Percentages are cut, not rounded: 2 of 3 is 66.67 and gives 66, where rounding would give
    // 67.
    const Progress expected[] = {{1, "AAAAAAAA", "AAA", 33}, {2, "BBBBBBBB", "UNK", 66}, {3, "CCCCCCCC", "CCC", 100}};
    for (int i = 0; i < 3; ++i) {
        const Json& p = events[i].payload;
        EXPECT_EQ(p, (Json{{"action", "cache_initialization_progress"},
                           {"current", expected[i].current},
                           {"total", 3},
                           {"mint", expected[i].mint},
                           {"symbol", expected[i].symbol},
                           {"percentage", expected[i].percentage}}));
        // The fake rebuild does not sleep here, so all progress falls at time zero and the 500ms
        // of the completion are the load's own pause.
        EXPECT_EQ(since_start(events[i]), 0ms);
    }

    const Json& complete = events[3].payload;
    EXPECT_EQ(complete["action"], "cache_initialization_complete");
    EXPECT_EQ(complete["total_processed"], 3);
    EXPECT_EQ(complete["successfully_loaded"], 3);
    EXPECT_EQ(complete["top_score"], 30.0);
    expect_now_timestamp(complete, before);
    EXPECT_EQ(since_start(events[3]), 500ms);

    // Copied by value, because named() returns a temporary vector and a reference into its front
    // element would dangle after this statement.
    const Json stats = app_->named("database-stats-update").front().payload;
    EXPECT_EQ(stats.size(), 5u) << stats;
    EXPECT_EQ(stats["tokens"], 3);
    EXPECT_EQ(stats["transactions"], 4);
    EXPECT_EQ(stats["cache_tokens"], 3);
    EXPECT_EQ(stats["source"], "initial_cache_load");
    expect_now_timestamp(stats, before);

    // Every token rebuilt once, in list order; cached, listed and followed best first.
    EXPECT_EQ(rebuild_.calls(), (std::vector<std::string>{kMintA, kMintB, kMintC}));
    // Scores 30, 20.5 and 10, highest first.
    EXPECT_EQ(followed_, (std::vector<std::string>{kMintB, kMintC, kMintA}));
    for (const auto& mint : {kMintA, kMintB, kMintC}) EXPECT_TRUE(get_cached_token_mem(mint)) << mint;
    EXPECT_EQ(listed_mint_count(), 3u);
    EXPECT_EQ(radar_->syncs, 1);
    EXPECT_EQ(app_->named("cache-radar-sync").front().payload["count"], 3) << "the radar runs after the inserts";

    EXPECT_TRUE(log.contains("🏆 [SCAN-DETAIL] Best token: BBBBBBBB (score: 30)"));
    EXPECT_TRUE(log.contains("🗑️ [SCAN-DETAIL] Worst token: AAAAAAAA (score: 10)"));
    EXPECT_TRUE(log.contains("📡 [MEM-RELOAD] NOW emitting cache-init-complete with 3 tokens loaded"));
    EXPECT_TRUE(log.contains("✅ [MEM-RELOAD] Successfully emitted all tokens to radar after initialization"));
    EXPECT_FALSE(mem_scan_in_progress().load());
}

// For example, 29 / 100 * 100 in doubles is 28.999999999999996 and would be cut to 28, while 29 *
// 100 / 100 in integers stays 29.
TEST_F(CacheLoadTest, PercentagesAreTheExactQuotientTruncated) {
    // With 100 tokens the percentage is the position itself: 29, 57 and 58
    // included, which a quotient taken in floating point first gives one lower.
    std::vector<std::pair<std::string, std::optional<std::string>>> tokens;
    for (int i = 1; i <= 100; ++i) tokens.push_back({fmt::format("Mint{:03}", i), "S"});
    // No rebuild answers are set, so every token fails; progress is reported for each of them all
    // the same.
    store_tokens(tokens, 0);
    ASSERT_TRUE(load(services()));
    const auto progress = app_->named("cache-init-progress");
    ASSERT_EQ(progress.size(), 100u);
    for (std::uint32_t i = 1; i <= 100; ++i) {
        EXPECT_EQ(progress[i - 1].payload["current"], i);
        EXPECT_EQ(progress[i - 1].payload["percentage"], i);
    }
}

TEST_F(CacheLoadTest, PercentagesOfSevenTokens) {
    std::vector<std::pair<std::string, std::optional<std::string>>> tokens;
    for (int i = 1; i <= 7; ++i) tokens.push_back({"Mint" + std::to_string(i), "S"});
    store_tokens(tokens, 0);
    ASSERT_TRUE(load(services()));
    std::vector<std::uint32_t> percentages;
    for (const auto& e : app_->named("cache-init-progress")) percentages.push_back(e.payload["percentage"]);
    // Taken as i * 100 / 7 with the fraction dropped: 200 / 7 is 28.57 and gives 28, 600 / 7 is
    // 85.71 and gives 85, and the last token reaches exactly 100.
    EXPECT_EQ(percentages, (std::vector<std::uint32_t>{14, 28, 42, 57, 71, 85, 100}));
}

TEST_F(CacheLoadTest, FailedTokensAreSkippedAndTheirEarlierEntryStays) {
    store_tokens({{kMintA, "AAA"}, {kMintB, "BBB"}, {kMintC, "CCC"}});
    // Its score of 77 is higher than any rebuilt one, so it would show up as top_score if old
    // entries were counted.
    insert_cached_token_mem(kMintB, token_with_score(kMintB, 77.0));  // from before the load
    rebuild_.answer(kMintA, 1.0);
    rebuild_.fail(kMintB, "Token not found");
    rebuild_.answer(kMintC, 2.0);
    core::LogCapture log;

    ASSERT_TRUE(load(services()));

    EXPECT_EQ(app_->named("cache-init-progress").size(), 3u) << "the failing token still reports progress";
    const Json complete = app_->named("cache-init-complete").front().payload;
    EXPECT_EQ(complete["total_processed"], 3);
    EXPECT_EQ(complete["successfully_loaded"], 2);
    EXPECT_EQ(complete["top_score"], 2.0);
    // Two, although B's old entry makes three in the cache: the figure covers the tokens this load
    // rebuilt.
    EXPECT_EQ(app_->named("database-stats-update").front().payload["cache_tokens"], 2);
    EXPECT_EQ(get_cached_token_mem(kMintB)->comprehensive_score, 77.0);
    EXPECT_EQ(followed_, (std::vector<std::string>{kMintC, kMintA}));
    EXPECT_TRUE(log.contains("❌ [MEM-RELOAD] Failed to recalculate token BBBBBBBB: Token not found"));
}

TEST_F(CacheLoadTest, EveryTokenFailingStillCompletesWithZeroAndSyncsTheRadar) {
    // No answers are set, so both rebuilds fail with "no stored trades".
    store_tokens({{kMintA, "AAA"}, {kMintB, "BBB"}});
    core::LogCapture log;

    ASSERT_TRUE(load(services()));

    const Json complete = app_->named("cache-init-complete").front().payload;
    EXPECT_EQ(complete["successfully_loaded"], 0);
    EXPECT_EQ(complete["total_processed"], 2);
    EXPECT_EQ(complete["top_score"], 0.0);
    ASSERT_EQ(app_->named("database-stats-update").size(), 1u);
    EXPECT_EQ(app_->named("database-stats-update").front().payload["cache_tokens"], 0);
    EXPECT_EQ(radar_->syncs, 1);
    // The best and worst lines need at least one rebuilt token, so none may appear here.
    EXPECT_FALSE(log.contains("[SCAN-DETAIL]"));
    EXPECT_EQ(listed_mint_count(), 0u);
}

// NaN compares false with every number, so a plain greater-than sort would give no dependable
// order. A must come after B although B's score is negative.
TEST_F(CacheLoadTest, NaNScoresRankLastAndANaNTopScoreIsNull) {
    store_tokens({{kMintA, "AAA"}, {kMintB, "BBB"}});
    rebuild_.answer(kMintA, std::numeric_limits<double>::quiet_NaN());
    rebuild_.answer(kMintB, -4.0);
    ASSERT_TRUE(load(services()));
    EXPECT_EQ(app_->named("cache-init-complete").front().payload["top_score"], -4.0);
    EXPECT_EQ(followed_, (std::vector<std::string>{kMintB, kMintA}));

    // The second load leaves both tokens with NaN, A keeping its answer from above, so no real
    // number remains for the top score.
    clear_mem_cache();
    rebuild_.answer(kMintB, std::numeric_limits<double>::quiet_NaN());
    ASSERT_TRUE(load(services()));
    // The recorder keeps the events of both loads, so back() picks the second completion. JSON has
    // no NaN, and the recorder parses the message text, so the value arrives as null.
    EXPECT_TRUE(app_->named("cache-init-complete").back().payload["top_score"].is_null());
}

// Both steps after the completion are skipped while the flag is set, yet the rebuilt token is
// still cached.
TEST_F(CacheLoadTest, WhileTheRadarInitialisesThereIsNoRadarSyncAndNoStatistics) {
    store_tokens({{kMintA, "AAA"}});
    rebuild_.answer(kMintA, 5.0);
    radar_initialising_ = true;
    ASSERT_TRUE(load(services()));
    EXPECT_EQ(app_->names(), (std::vector<std::string>{"cache-init-progress", "cache-init-complete"}));
    EXPECT_EQ(radar_->syncs, 0);
    EXPECT_TRUE(get_cached_token_mem(kMintA));
}

// The missing handle suppresses the events, the pause and the radar sync, but not the rebuild, the
// insert or the following of tokens.
TEST_F(CacheLoadTest, WithoutHandleTheCacheIsFilledSilently) {
    store_tokens({{kMintA, "AAA"}});
    rebuild_.answer(kMintA, 5.0);
    ASSERT_TRUE(load(services(false)));
    EXPECT_TRUE(app_->events().empty());
    EXPECT_EQ(radar_->syncs, 0);
    EXPECT_EQ(time_.now(), start_) << "the pause is only taken for a handle";
    EXPECT_TRUE(get_cached_token_mem(kMintA));
    EXPECT_EQ(followed_, (std::vector<std::string>{kMintA}));
}

TEST_F(CacheLoadTest, ALoadRemovesNothingAndReplacesWhatItRebuilt) {
    store_tokens({{kMintA, "AAA"}});
    // Not in the database, so the load neither rebuilds it nor drops it; together with A it makes
    // the two listed mints checked below.
    insert_cached_token_mem("MintElsewhere", token_with_score("MintElsewhere", 3.0));
    insert_cached_token_mem(kMintA, token_with_score(kMintA, 99.0));
    rebuild_.answer(kMintA, 5.0);
    ASSERT_TRUE(load(services()));
    EXPECT_EQ(get_cached_token_mem(kMintA)->comprehensive_score, 5.0);
    EXPECT_TRUE(get_cached_token_mem("MintElsewhere"));
    EXPECT_EQ(listed_mint_count(), 2u);
}

TEST_F(CacheLoadTest, RadarSyncFailuresAreOnlyLogged) {
    store_tokens({{kMintA, "AAA"}});
    rebuild_.answer(kMintA, 5.0);
    // Two ways for the sync to fail: a radar that answers with an error, and no radar at all.
    struct Case {
        bool registered;
        const char* logged;
    };
    for (const Case c : {Case{true, "\xEF\xBF\xBD \xEF\xB8\x8F [MEM-RELOAD] Failed to emit tokens to radar after init: boom"},
                         Case{false, "\xEF\xBF\xBD \xEF\xB8\x8F [MEM-RELOAD] Failed to emit tokens to radar after init: "
                                     "Radar not available"}}) {
        radar_->answer = core::Status::failure("boom");
        auto s = services();
        // radar_ still holds the answer "boom", so the text "Radar not available" can come only
        // from the null lookup.
        if (!c.registered) s.radar = [] { return std::shared_ptr<feed::RadarOperations>(); };
        // Created anew in each pass, so a line logged by the first case cannot satisfy the second.
        core::LogCapture log;
        EXPECT_TRUE(load(std::move(s)));
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        EXPECT_FALSE(app_->named("database-stats-update").empty()) << "the load goes on";
    }
}

TEST_F(CacheLoadTest, BatchesFollowTheirTokensProgressAndTheNextBatchWindowsAreReadAhead) {
    std::vector<std::pair<std::string, std::optional<std::string>>> tokens;
    for (int i = 0; i < 300; ++i) tokens.push_back({fmt::format("Mint{:03}", i), "S"});
    store_tokens(tokens, 0);
    for (int i = 0; i < 300; ++i) {
        // Fails i = 3, 10, ..., 297, which is 43 of the 300 tokens. Each other token scores its
        // own index.
        if (i % 7 != 3) rebuild_.answer(tokens[i].first, i);  // every seventh fails
    }
    std::vector<std::vector<std::string>> reads;
    auto s = services();
    // With the single rebuild unset, each result has to come through rebuild_batch.
    s.rebuild = nullptr;
    s.rebuild_batch = [this](std::vector<model::TokenMetadata> batch) {
        return rebuild_.rebuild_batch(std::move(batch), [this] { return app_->events().size(); });
    };
    // The lambda is a coroutine, and its captures live in the callable rather than in the
    // coroutine's frame, so the callable must stay alive until the task ends. reads is declared
    // before the services and outlives the load.
    s.preload_windows = [&reads](std::vector<std::string> mints) -> core::Task<core::Status> {
        reads.push_back(std::move(mints));
        co_return core::Status::failure("disk on fire");
    };
    core::LogCapture log;

    ASSERT_TRUE(load(std::move(s)));

    // Two batches, each after the progress of all its tokens (and only theirs).
    const auto batches = rebuild_.batches();
    ASSERT_EQ(batches.size(), 2u);
    // A batch holds at most 256 tokens, so 300 split into 256 and 44.
    EXPECT_EQ(batches[0].mints.size(), 256u);
    EXPECT_EQ(batches[0].events_before, 256u);
    EXPECT_EQ(batches[1].mints.size(), 44u);
    EXPECT_EQ(batches[1].events_before, 300u);
    const auto progress = app_->named("cache-init-progress");
    ASSERT_EQ(progress.size(), 300u);
    // The position runs on across batches: the first token of the second batch reports 257, not 1.
    for (std::size_t i = 0; i < 300; ++i) EXPECT_EQ(progress[i].payload["current"], i + 1);

    // The windows of both batches read, in order; a failed read only warns.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0], batches[0].mints);
    EXPECT_EQ(reads[1], batches[1].mints);
    EXPECT_TRUE(log.contains("⚠️ [MEM-RELOAD] Trade windows not read in bulk: disk on fire"));

    const Json complete = app_->named("cache-init-complete").front().payload;
    EXPECT_EQ(complete["total_processed"], 300);
    // 300 tokens less the 43 failing ones. Index 299 leaves remainder 5 when divided by 7, so it
    // is answered and gives the top score of 299.
    EXPECT_EQ(complete["successfully_loaded"], 257);
    EXPECT_EQ(complete["top_score"], 299.0);
    EXPECT_TRUE(log.contains("❌ [MEM-RELOAD] Failed to recalculate token Mint003: no stored trades"));
    EXPECT_FALSE(get_cached_token_mem("Mint003"));
    EXPECT_EQ(followed_.front(), "Mint299");
}

// ---------------------------------------------------------------- failures before loading

TEST_F(CacheLoadTest, WithoutPoolTheLoadFailsAndTheNextCallRuns) {
    auto s = services();
    s.pool = [] { return std::shared_ptr<database_pool::DatabasePool>(); };
    auto failed = load(std::move(s));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Database pool not available");
    EXPECT_TRUE(app_->events().empty());
    // The flag must be released on this early exit as well. Left set, the next call would be
    // refused with success and emit nothing, which the event check at the end of this test would
    // catch.
    EXPECT_FALSE(mem_scan_in_progress().load());

    EXPECT_TRUE(load(services()));
    EXPECT_EQ(app_->names(), (std::vector<std::string>{"cache-init-complete", "cache-cleared"}));
}

TEST_F(CacheLoadTest, FailedMetadataReadIsReportedWithItsCause) {
    // Removes the table beneath the pool, so the pool itself is available and the read is what
    // fails.
    side().exec("DROP TABLE tokens_metadata");
    auto failed = load(services());
    ASSERT_FALSE(failed);
    // Each layer puts its own text in front of the cause, and SQLite's message stays readable at
    // the end.
    EXPECT_EQ(failed.error(),
              "Failed to fetch all token metadata: Get all token metadata failed: no such table: tokens_metadata");
    EXPECT_TRUE(app_->events().empty());
    EXPECT_FALSE(mem_scan_in_progress().load());
}

// ---------------------------------------------------------------- one load at a time

TEST_F(CacheLoadTest, ASecondCallDuringALoadIsRefusedWithSuccessAndTheNextOneLoads) {
    store_tokens({{kMintA, "AAA"}, {kMintB, "BBB"}});
    rebuild_.answer(kMintA, 1.0);
    rebuild_.answer(kMintB, 2.0);
    // The sleep holds the first load at a known point, after it has set the flag and before it has
    // finished.
    rebuild_.pause_each_on(&time_);

    auto first = core::test::spawn(io_, initialize_mem_cache_from_db(services()));
    // Run until the first rebuild sleeps (the metadata read comes from the pool).
    while (time_.sleepers() == 0) {
        // An io_context that has run out of work stays stopped, and run_one() would return at once
        // until it is restarted. run_one() then waits for the next handler, such as a reply from
        // the pool. Virtual time is not advanced here, so the first load stays asleep once it gets
        // there.
        io_.restart();
        io_.run_one();
    }
    ASSERT_TRUE(first->pending());
    ASSERT_TRUE(mem_scan_in_progress().load());
    const auto events_before = app_->events().size();

    core::LogCapture log;
    auto second = core::test::spawn(io_, initialize_mem_cache_from_db(services()));
    // Runs ready work without moving the virtual clock, so the second call can finish while the
    // first is still sleeping.
    core::VirtualClock::run_ready(io_);
    ASSERT_TRUE(second->finished()) << "a refused call answers at once";
    // A refusal counts as success, so a caller cannot tell it from a finished load by the status.
    EXPECT_TRUE(second->value->ok());
    EXPECT_TRUE(log.contains("\xEF\xBF\xBD [MEM-RELOAD] Scan already in progress - ignoring duplicate request"));
    EXPECT_EQ(app_->events().size(), events_before) << "a refused call emits nothing";

    // Now time may move: it steps through the one-second sleep of each rebuild and the pause
    // before the completion.
    drive(io_, time_, first);
    ASSERT_TRUE(first->value->ok());
    EXPECT_EQ(rebuild_.calls().size(), 2u) << "the refused call rebuilt nothing";
    EXPECT_FALSE(mem_scan_in_progress().load());

    EXPECT_TRUE(load(services()));
    // Two tokens from the first load and two from this one; the refused call added none.
    EXPECT_EQ(rebuild_.calls().size(), 4u) << "after the first load, a new call loads again";
}

}  // namespace
}  // namespace vexarin::cache::test
