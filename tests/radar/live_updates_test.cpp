// The radar's ten-second cycle against a real pool on a temporary database:
// a cycle with nothing to do is silent, a token that stopped trading leaves
// the cache and the database with its two removal events, a live token the
// cache lacks is rebuilt and listed, the events' payloads and their order,
// the application handles they go through, the errors that stop a cycle
// before it changes anything, and the deletion that keeps a token which
// traded again meanwhile, its question and its deletion one write request
// (its 24-hour window in virtual time). Rebuilds are fakes: the cycle only caches what the rebuild gives.

#include "database_pool/pool.hpp"
#include "radar/live_updates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/state.hpp"
#include "core/wall_clock.hpp"
#include "cache/cache_test_support.hpp"
#include "cache/mem_cache.hpp"
#include "core/log.hpp"
#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/token_metadata_store.hpp"
#include "database_pool/seeded_pool.hpp"
#include "database_pool/token_write_operations.hpp"
#include "events/radar_events.hpp"
#include "events/token_update_event.hpp"
#include "radar/live_updates_services.hpp"
#include "radar/token_jobs.hpp"
#include "shell/event_hub.hpp"

namespace vexarin::radar::test {
namespace {

using cache::test::CleanCache;
using cache::test::RecordedEvent;
using cache::test::RecordingApp;
using cache::test::token_with_score;
using core::Json;
using model::LiveTokenData;
using database_pool::test::feed_trade;
using events::live_update_stats_payload;
using events::live_update_token_object;
using events::token_removed_payload;
using events::tokens_updated_payload;
using database_pool::test::kDay;
using database_pool::test::kHour;
using database_pool::test::kMinute;

// The log shows the first eight characters of a mint. These four already differ within them, so a
// line with StaleCCC can only mean kStale.
constexpr char kFresh[] = "FreshAAA1111";
constexpr char kFresh2[] = "FreshBBB2222";
constexpr char kStale[] = "StaleCCC3333";
constexpr char kStale2[] = "StaleDDD4444";

// The radar's log lines as "LEVEL message".
std::vector<std::string> radar_lines(const core::LogCapture& log) {
    std::vector<std::string> lines;
    for (const auto& r : log.records()) {
        // The level is part of the line, so a message logged at another level does not match the
        // expected text.
        if (r.target == "vexarin::radar") lines.push_back(std::string(core::log_level_name(r.level)) + " " + r.message);
    }
    return lines;
}

std::vector<std::string> names_of(const std::vector<RecordedEvent>& events) {
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.name);
    return names;
}

// Needs the whole line, level included; a part of it is not enough.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A page whose window has gone: delivering the named events throws.
class FailingPage final : public shell::PageEventSink {
public:
    // Takes a set of event names; events outside it are accepted without effect.
    explicit FailingPage(std::set<std::string> failing) : failing_(std::move(failing)) {}
    bool wants(std::string_view) const override { return true; }
    void deliver(std::shared_ptr<const std::string> message) override {
        const Json wire = Json::parse(*message);
        // The exception text "window gone" is what the expected warnings end with.
        if (failing_.contains(wire["event"].get<std::string>())) throw std::runtime_error("window gone");
    }

private:
    std::set<std::string> failing_;
};

// A rebuild that stores a trade of `traded` first: a feed trade arriving
// while the cycle runs, between its reads and its deletions.
core::Task<core::Result<LiveTokenData>> trade_arrives_then_rebuild(std::shared_ptr<database_pool::DatabasePool> pool,
                                                                   model::RawTransaction late, std::string mint) {
    // The parameters are taken by value and so live in the coroutine's frame. The pool therefore
    // stays alive across the wait below.
    auto storing = database_pool::insert_raw_transaction(*pool, std::move(late));
    auto stored = co_await std::move(storing);
    // A trade that could not be stored turns into a failed rebuild, so the cycle does not cache
    // the token as if the trade had arrived.
    if (!stored) co_return core::Result<LiveTokenData>::failure(stored.error());
    co_return token_with_score(std::move(mint), 10.0);
}

// Runs process_live_updates() against the pool and the process-wide cache, with the rebuild, the
// clock and the registered handle under the test's control. Two times are in play: seeded ages
// count back from the real time read at set-up, which the live list goes by, while the cycle's own
// stamps and its deletion window follow the virtual clock.
class LiveUpdateCycleTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (HasFatalFailure()) return;
        app::state::set_db_pool_global(pool_);
        // The real time and the virtual clock's start are read together, because unix_now() adds
        // the virtual time passed since start_ to real_now_.
        real_now_ = core::now_millis();
        start_ = clock_.now();
        // By default the registered handle belongs to the same app as the handle given to the
        // cycle, so both removal events end up in one recording.
        registered_ = app_.handle();
    }

    void TearDown() override {
        // The global is cleared before the base fixture takes its pool down, so it does not
        // outlast the test.
        app::state::set_db_pool_global(nullptr);
        PoolTest::TearDown();
    }

    // A metadata row and one feed trade per age (milliseconds before now).
    void seed(const std::string& mint, const std::vector<std::int64_t>& ages) {
        // Writes over a connection of its own to the pool's file, so the rows do not pass through
        // the pool's request queues. A failing ASSERT leaves this helper only; the calling test
        // goes on.
        auto db = database::Database::open(file());
        ASSERT_TRUE(db) << db.error();
        auto st = database::insert_token_metadata(*db, database_pool::test::token(mint, real_now_ - kDay));
        ASSERT_TRUE(st) << st.error();
        int n = 0;
        for (std::int64_t age : ages) {
            // The ids are numbered within one call: ages of 2 h and 23 h for kFresh2 give
            // FreshBBB2222-0 and FreshBBB2222-1. Seeding the same mint again would repeat them, so
            // tests that loop delete the rows first.
            auto t = feed_trade(fmt::format("{}-{}", mint, n++), mint, real_now_ - age, 0.001);
            auto put = database::insert_raw_transaction(*db, t);
            ASSERT_TRUE(put) << put.error();
        }
    }

    // Looks at the metadata row alone. Tests that care about the trades count raw_transactions
    // themselves.
    bool stored(const std::string& mint) {
        return count(fmt::format("SELECT COUNT(*) FROM tokens_metadata WHERE mint = '{}'", mint)) == 1;
    }

    static void cache_token(const std::string& mint, double score) {
        cache::insert_cached_token_mem(mint, token_with_score(mint, score));
    }

    // Asks for the four constant mints in a fixed order, so the result says nothing about the
    // cache's order, and a token under any other mint does not show up in it.
    static std::vector<std::string> cached_mints() {
        std::vector<std::string> mints;
        for (const char* m : {kFresh, kFresh2, kStale, kStale2}) {
            if (cache::get_cached_token_mem(m)) mints.push_back(m);
        }
        return mints;
    }

    // The cycle's Unix time: the real time at set-up, moved on by the virtual clock.
    std::int64_t unix_now() const {
        return real_now_ + std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_).count();
    }

    // The closures read pool_, registered_ and the clock when the cycle calls them, so a test may
    // change these after building the services.
    LiveUpdateServices services() {
        LiveUpdateServices s;
        s.runtime.pool = [this] { return pool_; };
        s.runtime.app_handle = [this] { return registered_; };
        s.rebuild = [this](std::string mint) -> core::Task<core::Result<LiveTokenData>> {
            // This closure is a plain function that returns the coroutine's task. The mint is
            // therefore noted as soon as the cycle asks, and the task owns its own copy of it and
            // needs nothing from the closure.
            rebuilt_.push_back(mint);
            return rebuilt_token(std::move(mint));
        };
        s.runtime.now_millis = [this] { return unix_now(); };
        return s;
    }

    // Static, with no captures, so a closure can return its task without lifetime concerns.
    static core::Task<core::Result<LiveTokenData>> failing_rebuild() {
        co_return core::Result<LiveTokenData>::failure("Token metadata not found");
    }

    // The score of 70 beats the 30 that tests give kFresh, which puts a rebuilt token first in the
    // list. The symbol and the transaction count mark the entry as coming from the rebuild.
    static core::Task<core::Result<LiveTokenData>> rebuilt_token(std::string mint) {
        LiveTokenData t = token_with_score(mint, 70.0);
        t.symbol = "NEW";
        t.transaction_count = 3;
        co_return t;
    }

    core::Status cycle() { return cycle(services()); }
    // The handle given to the cycle is app_'s whatever registered_ holds; the two can differ.
    core::Status cycle(LiveUpdateServices s) { return run(process_live_updates(app_.handle(), std::move(s))); }

    // The stamp is taken when this is called, so it equals the event's only while the virtual
    // clock has not moved since the cycle.
    Json removed(const std::string& mint, const std::string& reason) const {
        return Json{{"mint", mint}, {"reason", reason}, {"timestamp", unix_now()}};
    }

    CleanCache clean_;
    RecordingApp app_{io_.get_executor(), clock_};
    // What the runtime's app_handle returns; null stands for no registered application.
    std::shared_ptr<shell::AppHandle> registered_;
    // Mints in the order the cycle asked for their rebuild, failed ones included.
    std::vector<std::string> rebuilt_;
    std::int64_t real_now_ = 0;
    core::Clock::time_point start_;
};

// ---------------------------------------------------------------- nothing to do

TEST_F(LiveUpdateCycleTest, CacheEqualToTheLiveTokensSendsNothingAndWritesNothing) {
    seed(kFresh, {5 * kMinute});
    // Both trades lie inside the 24 hours, and the older one is close to the edge.
    seed(kFresh2, {2 * kHour, 23 * kHour});
    cache_token(kFresh, 30.0);
    cache_token(kFresh2, 20.0);
    // Drops whatever was recorded during set-up, so the later take() shows the cycle's own
    // follow-ups.
    follow_ups_->take();

    core::LogCapture log;
    auto done = cycle();

    ASSERT_TRUE(done) << done.error();
    // A cycle without changes sends neither the list nor the counts; both would otherwise go out
    // every ten seconds.
    EXPECT_TRUE(app_.events().empty());
    EXPECT_TRUE(follow_ups_->take().empty());
    EXPECT_TRUE(rebuilt_.empty());
    EXPECT_EQ(cached_mints(), (std::vector<std::string>{kFresh, kFresh2}));
    EXPECT_TRUE(radar_lines(log).empty());
}

// ---------------------------------------------------------------- removals

TEST_F(LiveUpdateCycleTest, TokenThatStoppedTradingLeavesCacheAndDatabaseWithTwoEvents) {
    seed(kFresh, {5 * kMinute});
    // Its only trade is an hour past the window, so the token is missing from the live list while
    // it is still cached and stored.
    seed(kStale, {25 * kHour});
    cache_token(kFresh, 30.0);
    cache_token(kStale, 50.0);
    // Copied before the cycle to build the expected list entry from. The cycle has to leave this
    // token as it is.
    const LiveTokenData fresh = *cache::get_cached_token_mem(kFresh);
    follow_ups_->take();

    core::LogCapture log;
    auto done = cycle();

    ASSERT_TRUE(done) << done.error();
    const auto events = app_.events();
    // The order is part of the contract: first the cleanup of the cache, then the removal from the
    // database, then the list of what remains, and the counts last.
    ASSERT_EQ(names_of(events), (std::vector<std::string>{"cache-token-removed", "cache-token-removed",
                                                          "cache-tokens-updated", "database-stats-update"}));
    EXPECT_EQ(events[0].payload, removed(kStale, "orphaned_cache_entry_cleanup"));
    EXPECT_EQ(events[1].payload, removed(kStale, "process_live_updates_removed"));
    // A removal alone is enough to send the list. Nothing was rebuilt, so updated_count is 0 and
    // updated_mints is an empty array, not null.
    const Json expected_update = {{"action", "tokens_updated"},
                                  {"count", 1},
                                  {"source", "mem_live_updates"},
                                  {"timestamp", unix_now()},
                                  {"tokens", Json::array({live_update_token_object(fresh)})},
                                  {"updated_count", 0},
                                  {"updated_mints", Json::array()}};
    EXPECT_EQ(events[2].payload, expected_update);
    // The stale token never had a trade of its own, so its feed rows went with it.
    const Json expected_stats = {{"cache_tokens", 1},
                                 {"source", "live_update_sync"},
                                 {"timestamp", unix_now()},
                                 {"tokens", 1},
                                 {"transactions", 1}};
    EXPECT_EQ(events[3].payload, expected_stats);
    // Ties the number in the event to the cache's own statistics, not just to the literal 1 above.
    EXPECT_EQ(events[3].payload["cache_tokens"], cache::get_cache_stats_mem()["entry_count"]);

    EXPECT_FALSE(stored(kStale));
    EXPECT_TRUE(stored(kFresh));
    // One deletion by mint list, naming the stale token and no other.
    EXPECT_EQ(follow_ups_->take(), (std::vector<std::string>{std::string("mint-list ") + kStale}));
    EXPECT_EQ(cached_mints(), (std::vector<std::string>{kFresh}));
    EXPECT_EQ(radar_lines(log), (std::vector<std::string>{
                                    "WARN 🧹 [CACHE-CLEANUP] Found 1 orphaned cache entries not in DB, removing...",
                                    "INFO ✅ [CACHE-CLEANUP] Removed 1 orphaned cache entries",
                                    "INFO 📡 Emitted cache-token-removed for StaleCCC",
                                    "INFO ✅ [LIVE-UPDATE] Cache update emitted successfully with 1 tokens",
                                    "INFO ✅ [DB-SYNC] DB stats emitted: 1 tokens, 1 transactions",
                                }));
}

// The list and the counts depend on something being left in the cache. Here the only entry goes,
// so the cycle ends after the two removal events, still successfully.
TEST_F(LiveUpdateCycleTest, RemovalsThatEmptyTheCacheSendNoUpdateAndNoCounts) {
    seed(kStale, {25 * kHour});
    cache_token(kStale, 50.0);

    auto done = cycle();

    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(app_.names(), (std::vector<std::string>{"cache-token-removed", "cache-token-removed"}));
    EXPECT_FALSE(stored(kStale));
    EXPECT_TRUE(cached_mints().empty());
}

TEST_F(LiveUpdateCycleTest, NoTokenTradedForADayMakesEveryCachedTokenAnOrphan) {
    seed(kStale, {25 * kHour});
    // Two trades, three and two days old: the newer one decides, and it is outside the window as
    // well.
    seed(kStale2, {3 * kDay, 2 * kDay});
    cache_token(kStale, 50.0);
    cache_token(kStale2, 40.0);
    follow_ups_->take();

    auto done = cycle();

    ASSERT_TRUE(done) << done.error();
    std::vector<std::string> removals;
    for (const auto& e : app_.events()) {
        removals.push_back(e.payload["mint"].get<std::string>() + " " + e.payload["reason"].get<std::string>());
    }
    // The cache cleanup goes through all orphans before the first database removal is announced,
    // so the reasons come in two blocks and not in pairs.
    EXPECT_EQ(removals, (std::vector<std::string>{
                            std::string(kStale) + " orphaned_cache_entry_cleanup",
                            std::string(kStale2) + " orphaned_cache_entry_cleanup",
                            std::string(kStale) + " process_live_updates_removed",
                            std::string(kStale2) + " process_live_updates_removed",
                        }));
    EXPECT_FALSE(stored(kStale));
    EXPECT_FALSE(stored(kStale2));
    // The feed trades are deleted along with the metadata rows.
    EXPECT_EQ(count("SELECT COUNT(*) FROM raw_transactions"), 0);
    // One deletion request per token.
    EXPECT_EQ(follow_ups_->take(),
              (std::vector<std::string>{std::string("mint-list ") + kStale, std::string("mint-list ") + kStale2}));
}

// The second removal event goes through the registered handle only; the
// deletion does not depend on it; every other event uses the handle given.
TEST_F(LiveUpdateCycleTest, SecondRemovalEventGoesThroughTheRegisteredHandleOnly) {
    // A second recorder, so that an event sent through the wrong handle shows up in the wrong
    // place.
    RecordingApp other(io_.get_executor(), clock_);
    struct Case {
        const char* name;
        std::shared_ptr<shell::AppHandle> registered;
    };
    for (const Case& c : {Case{"no registered handle", nullptr}, Case{"another handle", other.handle()}}) {
        SCOPED_TRACE(c.name);
        seed(kFresh, {kMinute});
        seed(kStale, {30 * kHour});
        cache_token(kFresh, 30.0);
        cache_token(kStale, 50.0);
        // Takes effect in the next cycle(), whose services read registered_ when called.
        registered_ = c.registered;
        // Both apps live through the whole loop and keep their events, so the counts before the
        // cycle mark where this case's events start.
        const std::size_t before_here = app_.events().size();
        const std::size_t before_other = other.events().size();

        auto done = cycle();

        ASSERT_TRUE(done) << done.error();
        const auto here = app_.events();
        const std::vector<RecordedEvent> mine(here.begin() + static_cast<std::ptrdiff_t>(before_here), here.end());
        // One removal event is missing here compared with the default set-up: the one for the
        // database removal, which went to the registered handle or nowhere.
        EXPECT_EQ(names_of(mine),
                  (std::vector<std::string>{"cache-token-removed", "cache-tokens-updated", "database-stats-update"}));
        EXPECT_EQ(mine[0].payload["reason"], "orphaned_cache_entry_cleanup");
        const auto theirs = other.events();
        const std::vector<RecordedEvent> elsewhere(theirs.begin() + static_cast<std::ptrdiff_t>(before_other),
                                                   theirs.end());
        if (c.registered) {
            ASSERT_EQ(elsewhere.size(), 1u);
            EXPECT_EQ(elsewhere[0].payload, removed(kStale, "process_live_updates_removed"));
        } else {
            EXPECT_TRUE(elsewhere.empty());
        }
        // The token is deleted in both cases, so the deletion does not wait for anyone to be told.
        EXPECT_FALSE(stored(kStale));
        // Clears the tables because the next case seeds the same mints with the same trade ids.
        side().exec("DELETE FROM raw_transactions");
        side().exec("DELETE FROM tokens_metadata");
    }
}

// ---------------------------------------------------------------- additions

TEST_F(LiveUpdateCycleTest, LiveTokenMissingFromTheCacheIsRebuiltCachedAndListed) {
    seed(kFresh, {5 * kMinute});
    seed(kFresh2, {kMinute});
    // Only kFresh is cached; kFresh2 is live in the database and missing from the cache, which is
    // what makes the cycle ask for a rebuild.
    cache_token(kFresh, 30.0);

    auto done = cycle();

    ASSERT_TRUE(done) << done.error();
    // The token that is already cached is not rebuilt.
    EXPECT_EQ(rebuilt_, (std::vector<std::string>{kFresh2}));
    const auto cached = cache::get_cached_token_mem(kFresh2);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->symbol, "NEW");
    EXPECT_EQ(cached->transaction_count, 3);

    const auto events = app_.events();
    ASSERT_EQ(names_of(events), (std::vector<std::string>{"cache-tokens-updated", "database-stats-update"}));
    const Json& update = events[0].payload;
    // count covers the whole cache, updated_count just the tokens this cycle added: 2 and 1 here.
    EXPECT_EQ(update["count"], 2);
    EXPECT_EQ(update["updated_count"], 1);
    EXPECT_EQ(update["updated_mints"], Json::array({kFresh2}));
    // The whole cache, best score first.
    ASSERT_EQ(update["tokens"].size(), 2u);
    // The rebuilt token scores 70 against 30, so it comes first although it was cached last.
    EXPECT_EQ(update["tokens"][0], live_update_token_object(*cached));
    EXPECT_EQ(update["tokens"][1]["mint"], kFresh);
    EXPECT_EQ(events[1].payload["cache_tokens"], 2);
    EXPECT_EQ(events[1].payload["tokens"], 2);
    EXPECT_EQ(events[1].payload["transactions"], 2);
}

// A failed rebuild is no error of the cycle. It leaves nothing behind that would stop the next
// attempt, so two cycles ask twice for each missing token.
TEST_F(LiveUpdateCycleTest, TokenWhoseRebuildFailsStaysOutAndIsTriedAgainNextCycle) {
    seed(kFresh, {5 * kMinute});
    seed(kFresh2, {kMinute});
    seed("Tiny1", {kMinute});
    cache_token(kFresh, 30.0);
    auto s = services();
    // Notes the mint first, then fails, so attempts can be counted although nothing is cached.
    s.rebuild = [this](std::string mint) -> core::Task<core::Result<LiveTokenData>> {
        rebuilt_.push_back(mint);
        return failing_rebuild();
    };

    core::LogCapture log;
    // cycle() takes the services by value, so the same ones serve both runs.
    ASSERT_TRUE(cycle(s));
    ASSERT_TRUE(cycle(s));

    // Failed additions do not change the cache, so neither the list nor the counts are sent.
    EXPECT_TRUE(app_.events().empty());
    EXPECT_FALSE(cache::get_cached_token_mem(kFresh2));
    // Compared as a multiset, because the test does not rely on the order in which the two missing
    // tokens are tried; how often each is tried still counts.
    std::multiset<std::string> asked(rebuilt_.begin(), rebuilt_.end());
    EXPECT_EQ(asked, (std::multiset<std::string>{kFresh2, kFresh2, "Tiny1", "Tiny1"}));
    const auto lines = radar_lines(log);
    EXPECT_TRUE(has_line(lines, "WARN ❌ Failed to add new token FreshBBB: Token metadata not found"));
    // Shorter than eight characters: logged whole.
    EXPECT_TRUE(has_line(lines, "WARN ❌ Failed to add new token Tiny1: Token metadata not found"));
}

// ---------------------------------------------------------------- failures before any change

TEST_F(LiveUpdateCycleTest, CycleWithoutPoolOrLiveListFailsBeforeChangingAnything) {
    seed(kFresh, {5 * kMinute});
    seed(kStale, {25 * kHour});
    cache_token(kFresh, 30.0);
    cache_token(kStale, 50.0);

    auto s = services();
    // Without a pool the cycle ends before it reads anything.
    s.runtime.pool = [] { return nullptr; };
    auto no_pool = cycle(s);
    ASSERT_FALSE(no_pool);
    EXPECT_EQ(no_pool.error(), "Database pool not available");

    // With the table renamed, the query for the live tokens fails. A cycle that took this failure
    // for an empty list would treat every cached token as an orphan and drop it.
    side().exec("ALTER TABLE tokens_metadata RENAME TO tokens_metadata_away");
    auto no_list = cycle();
    ASSERT_FALSE(no_list);
    // Each layer puts its own words in front, with the database's message at the end.
    EXPECT_EQ(no_list.error(), "Failed to get all tokens: Get live tokens data failed: no such table: tokens_metadata");

    EXPECT_TRUE(app_.events().empty());
    // kStale is still cached although it is a day out of date: neither failing cycle got as far as
    // the cleanup.
    EXPECT_EQ(cached_mints(), (std::vector<std::string>{kFresh, kStale}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM tokens_metadata_away"), 2);
}

// ---------------------------------------------------------------- the check before deleting

// The live list says the token is stale; whether it is deleted is decided
// by its newest trade against the 24 hours before the moment of deletion.
TEST_F(LiveUpdateCycleTest, DeletionWindowEndsTwentyFourHoursBeforeTheMomentOfDeletion) {
    // Old enough for the live list (real time); the cycle's own clock lags by an hour.
    const std::int64_t traded_at = real_now_ - 25 * kHour;
    seed(kStale, {25 * kHour});
    auto s = services();
    const core::Clock::time_point first = clock_.now();
    // Starts one millisecond short of 24 hours after the trade and follows the virtual clock from
    // there. As the clock advances by 1 ms after each pass, the three cycles see the trade at ages
    // of 24 h - 1 ms, 24 h and 24 h + 1 ms.
    s.runtime.now_millis = [this, traded_at, first] {
        return traded_at + kDay - 1 +
               std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - first).count();
    };
    struct Case {
        const char* age;
        bool deleted;
    };
    // The edge belongs to the window: a trade exactly 24 hours old still keeps the token, and one
    // millisecond more lets it go.
    for (const Case& c : {Case{"24 h - 1 ms", false}, Case{"24 h", false}, Case{"24 h + 1 ms", true}}) {
        SCOPED_TRACE(c.age);
        // Needed in every pass, because a cycle drops the token from the cache as an orphan even
        // when the database keeps it.
        cache_token(kStale, 50.0);
        core::LogCapture log;
        ASSERT_TRUE(cycle(s));
        EXPECT_EQ(stored(kStale), !c.deleted);
        EXPECT_EQ(has_line(radar_lines(log), "INFO 🔄 [LIVE-UPDATE] Token StaleCCC traded again within 24 hours - kept"),
                  !c.deleted);
        // Moves on only after the checks, so each pass runs at the age its case names.
        clock_.advance(std::chrono::milliseconds(1));
    }
}

TEST_F(LiveUpdateCycleTest, TokenThatTradesWhileTheCycleRunsIsNotDeleted) {
    seed(kFresh, {5 * kMinute});
    seed(kStale, {25 * kHour});
    // Live but not cached, so the cycle has a rebuild to do, and that rebuild is the hook for the
    // late trade.
    seed(kFresh2, {kMinute});
    cache_token(kFresh, 30.0);
    cache_token(kStale, 50.0);
    follow_ups_->take();
    auto s = services();
    // The rebuild of the new token runs after both lists were read and
    // before the deletions: the stale token's next trade lands then.
    s.rebuild = [this](std::string mint) {
        rebuilt_.push_back(mint);
        // The trade is stamped with the cycle's present time and so falls well inside the window.
        // The rebuild does not finish until it is stored.
        return trade_arrives_then_rebuild(pool_, feed_trade("late", kStale, unix_now(), 0.002), std::move(mint));
    };

    core::LogCapture log;
    auto done = cycle(s);

    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(stored(kStale));
    // The trade from 25 hours ago and the late one: keeping the token also keeps its old trades.
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM raw_transactions WHERE mint = '{}'", kStale)), 2);
    for (const auto& call : follow_ups_->take()) EXPECT_NE(call, std::string("mint-list ") + kStale);
    std::vector<std::string> removals;
    for (const auto& e : app_.named("cache-token-removed")) removals.push_back(e.payload["reason"].get<std::string>());
    // The cache cleanup had already gone by the list read earlier, so its event is out. The second
    // event belongs to the database removal and is not sent for a token that is kept.
    EXPECT_EQ(removals, (std::vector<std::string>{"orphaned_cache_entry_cleanup"}));
    EXPECT_TRUE(has_line(radar_lines(log), "INFO 🔄 [LIVE-UPDATE] Token StaleCCC traded again within 24 hours - kept"));

    // Live again and no longer cached: the next cycle brings it back.
    rebuilt_.clear();
    ASSERT_TRUE(cycle());
    // kFresh2 was cached by the first cycle, which leaves kStale as the one live token still
    // missing.
    EXPECT_EQ(rebuilt_, (std::vector<std::string>{kStale}));
    EXPECT_TRUE(cache::get_cached_token_mem(kStale));
}

// When the check cannot answer, the token is treated as after a failed
// deletion: gone from the cache and announced, its stored data kept.
TEST_F(LiveUpdateCycleTest, TokenIsKeptInTheDatabaseWhenTheCheckFails) {
    seed(kFresh, {5 * kMinute});
    seed(kStale, {25 * kHour});
    seed(kFresh2, {kMinute});
    cache_token(kFresh, 30.0);
    cache_token(kStale, 50.0);
    auto s = services();
    s.rebuild = [this](std::string) -> core::Task<core::Result<LiveTokenData>> {
        // The rebuild runs after the lists have been read, so renaming the table here breaks the
        // check before the deletion and not the reads that start the cycle.
        side().exec("ALTER TABLE raw_transactions RENAME TO raw_transactions_away");
        return failing_rebuild();
    };

    core::LogCapture log;
    auto done = cycle(s);

    ASSERT_TRUE(done) << done.error();
    // If the check fails, the token counts neither as traded again nor as deleted: its row stays,
    // and the cycle still succeeds.
    EXPECT_TRUE(stored(kStale));
    EXPECT_FALSE(cache::get_cached_token_mem(kStale));
    EXPECT_TRUE(has_line(radar_lines(log),
                         "WARN ❌ Failed to delete token StaleCCC from database: Cleanup by mint list "
                         "failed: no such table: raw_transactions"));
    // The counts cannot be read either: the update goes out, the counts silently do not.
    EXPECT_EQ(app_.names(),
              (std::vector<std::string>{"cache-token-removed", "cache-token-removed", "cache-tokens-updated"}));
}

// Sends the retirement request straight to the pool, without a cycle, so the limit can be set to
// the millisecond. The token is kept if its newest trade is at or after the given moment.
TEST_F(LiveUpdateCycleTest, RetirementKeepsATokenThatTradedAtOrAfterTheGivenMoment) {
    struct Case {
        const char* mint;
        std::int64_t age;    // of the token's only trade
        std::int64_t since;  // before now
        bool kept;
    };
    // Both times count back from now. With the trade 10 minutes ago, a limit of 10 minutes ago is
    // the same moment and keeps the token; a limit 1 ms later leaves the trade just before it, and
    // the token goes.
    for (const Case& c : {Case{"AtMoment1", 10 * kMinute, 10 * kMinute, true},
                          Case{"JustOld22", 10 * kMinute, 10 * kMinute - 1, false},
                          Case{"DayOld333", 25 * kHour, kDay, false}}) {
        SCOPED_TRACE(c.mint);
        seed(c.mint, {c.age});
        seed(kFresh, {kMinute});
        auto retired = run(pool_->request(radar::jobs::RetireIdleToken{c.mint, real_now_ - c.since}));
        ASSERT_TRUE(retired) << retired.error();
        EXPECT_EQ(retired->kept, c.kept);
        EXPECT_EQ(stored(c.mint), c.kept);
        // One for a token with one metadata row and one trade, nothing when it is kept.
        EXPECT_EQ(retired->counts.deleted, c.kept ? 0u : 1u);
        // Only the given mint is looked at and removed.
        EXPECT_TRUE(stored(kFresh));
        // Empties the tables, as kFresh is seeded again with the same trade id.
        side().exec("DELETE FROM raw_transactions");
        side().exec("DELETE FROM tokens_metadata");
    }
}

// Runs the io until the write worker has `n` requests waiting behind the
// one it is serving.
void run_until_write_queue_holds(asio::io_context& io, database_pool::DatabasePool& pool, std::size_t n) {
    // The caller must already have started the work that will fill the queue, because the loop has
    // no other way out.
    while (pool.queued(database_pool::Worker::write) < n) {
        // An io_context that has run out of work is stopped, and run_one() would then return at
        // once without doing anything. restart() lets it pick up handlers that the workers post
        // later.
        io.restart();
        io.run_one();
    }
}

// The cycle has read its lists and found the token idle; a feed trade of it
// is queued before the cycle's deletion runs: the trade is stored first and
// the token stays with every trade it had.
TEST_F(LiveUpdateCycleTest, FeedTradeQueuedBeforeTheDeletionRunsKeepsTheTokenWithItsTrades) {
    // The order on the write worker is arranged by hand: the gate holds it, the late trade waits
    // first and the cycle's retirement second. Once the gate opens, the retirement has to find the
    // trade and keep the token.
    seed(kStale, {25 * kHour});
    cache_token(kStale, 50.0);
    follow_ups_->take();
    database_pool::test::Gate gate;
    ASSERT_TRUE(database_pool::test::run_on_worker(*pool_, database_pool::Worker::write, gate.hold()));
    // Waits until the worker is inside the gate. Before that the gate itself could still be in the
    // queue and be counted as a waiting request.
    gate.wait_entered();

    // Held behind the gate, the insert is not yet visible to the read worker
    // that answers the cycle's live list.
    auto storing = core::test::spawn(
        io_, database_pool::insert_raw_transaction(*pool_, feed_trade("late", kStale, unix_now(), 0.002)));
    // One waiting request means that the insert is in line before the cycle even starts.
    run_until_write_queue_holds(io_, *pool_, 1);
    core::LogCapture log;
    auto cycling = core::test::spawn(io_, process_live_updates(app_.handle(), services()));
    // The second waiting request is the cycle's retirement. By then the cycle has read its lists,
    // with the late trade not stored yet, and has judged the token idle.
    run_until_write_queue_holds(io_, *pool_, 2);
    gate.open();
    // Both tasks need the io to finish, and either may be the last, so the loop waits for the two
    // of them.
    while (!storing->finished() || !cycling->finished()) {
        io_.restart();
        io_.run_one();
    }

    // The first part says that the task produced a value, the second that this value is a success.
    ASSERT_TRUE(storing->value && *storing->value);
    ASSERT_TRUE(cycling->value && *cycling->value);
    EXPECT_TRUE(stored(kStale));
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM raw_transactions WHERE mint = '{}'", kStale)), 2);
    for (const auto& call : follow_ups_->take()) EXPECT_NE(call, std::string("mint-list ") + kStale);
    EXPECT_TRUE(has_line(radar_lines(log), "INFO 🔄 [LIVE-UPDATE] Token StaleCCC traded again within 24 hours - kept"));
}

// The question whether the token traded again and its deletion are one
// request: once the cycle's first write request has been served, the token
// is gone, even while the write worker is held right behind that request;
// the cycle's only other write request is its statistics read (the writing
// connection keeps the counts).
TEST_F(LiveUpdateCycleTest, RecentTradeCheckAndDeletionAreOneWriteRequest) {
    // The second gate is queued directly behind the cycle's first write request, so the database
    // can be looked at between that request and whatever the cycle sends next. If check and
    // deletion were two requests, the token would still be there at that point.
    seed(kFresh, {kMinute});
    seed(kStale, {25 * kHour});
    cache_token(kFresh, 30.0);
    cache_token(kStale, 50.0);
    database_pool::test::Gate first;
    database_pool::test::Gate second;
    ASSERT_TRUE(database_pool::test::run_on_worker(*pool_, database_pool::Worker::write, first.hold()));
    first.wait_entered();
    // Read while the worker is inside the first hold, so the difference taken at the end does not
    // include that hold.
    const auto served_before = pool_->served(database_pool::Worker::write);

    auto cycling = core::test::spawn(io_, process_live_updates(app_.handle(), services()));
    // Waits for the cycle's request to be in line. Queuing the second gate earlier would put it in
    // front of that request.
    run_until_write_queue_holds(io_, *pool_, 1);
    ASSERT_TRUE(database_pool::test::run_on_worker(*pool_, database_pool::Worker::write, second.hold()));
    first.open();
    // The write worker takes requests one after the other, so entering the second gate means that
    // the cycle's request is finished.
    second.wait_entered();

    // Checked with the write worker held, so no later request can have done the deletion.
    EXPECT_FALSE(stored(kStale));
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM raw_transactions WHERE mint = '{}'", kStale)), 0);
    // Has to be opened before the loop below: the cycle still waits for its statistics read, which
    // is queued behind this gate.
    second.open();
    while (!cycling->finished()) {
        io_.restart();
        io_.run_one();
    }
    ASSERT_TRUE(cycling->value && *cycling->value);
    // The cycle's check-and-delete, the second hold and the statistics read.
    EXPECT_EQ(pool_->served(database_pool::Worker::write) - served_before, 3u);
}

// ---------------------------------------------------------------- emit failures

TEST_F(LiveUpdateCycleTest, FailedEmitsAreLoggedAndNeverFailTheCycle) {
    // counts_sent says whether the cycle still got as far as the counts. It is false for the
    // failed list alone, as that failure skips them.
    struct Case {
        const char* failing;
        std::vector<std::string> warnings;
        bool counts_sent;
    };
    const std::vector<Case> cases = {
        {"cache-token-removed",
         {"WARN ❌ Failed to emit orphaned removal event for StaleCCC: window gone",
          "WARN ❌ Failed to emit token removal event for StaleCCC: window gone"},
         true},
        {"cache-tokens-updated", {"WARN ❌ [LIVE-UPDATE] Failed to emit cache update: window gone"}, false},
        {"database-stats-update", {"WARN ❌ Failed to emit DB stats sync: window gone"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        // A new app for each case, because a failing page added to a shared one would go on
        // refusing its event in the next case.
        RecordingApp app(io_.get_executor(), clock_);
        auto failing = std::make_shared<FailingPage>(std::set<std::string>{c.failing});
        app.handle()->event_hub()->add_page(failing);
        // Both removal events then meet the failing page, which is why the first case expects two
        // warnings.
        registered_ = app.handle();
        seed(kFresh, {kMinute});
        seed(kStale, {30 * kHour});
        cache_token(kFresh, 30.0);
        cache_token(kStale, 50.0);

        core::LogCapture log;
        auto done = run(process_live_updates(app.handle(), services()));

        ASSERT_TRUE(done) << done.error();
        // In every case the token is gone from the database, also when neither removal event could
        // be sent.
        EXPECT_FALSE(stored(kStale));
        std::vector<std::string> warnings;
        for (const auto& line : radar_lines(log)) {
            // The cleanup logs its find at WARN too, with another sign. The prefix with the cross
            // picks out the failures alone.
            if (line.starts_with("WARN ❌")) warnings.push_back(line);
        }
        EXPECT_EQ(warnings, c.warnings);
        // The recorder sees an event before the failing page refuses it.
        EXPECT_EQ(app.named("database-stats-update").size(), c.counts_sent ? 1u : 0u);
        side().exec("DELETE FROM raw_transactions");
        side().exec("DELETE FROM tokens_metadata");
        // kFresh is still cached after the cycle; clearing it lets each case start from the same
        // state.
        cache::clear_mem_cache();
    }
}

// ---------------------------------------------------------------- payloads

TEST(LiveUpdateTokenObject, HasTheSixtySixKeysOfTheFrontEndWithItsNames) {
    LiveTokenData t = token_with_score("MintKeys", 12.5);
    t.tx_velocity_per_minute = 4.25;
    t.holder_count = 321;
    // Unset on purpose: the key must still be there, with null as its value.
    t.top_10_holders_ratio = std::nullopt;
    // This field, obv_value and rsi_history have values here but do not appear in the expected
    // keys. The object for the live update leaves them out even when they are filled.
    t.boll_upper = 1.0;
    t.obv_value = 2.0;
    // NaN cannot be written in JSON; the check at the end expects null in its place.
    t.current_price = std::numeric_limits<double>::quiet_NaN();
    t.rsi_history = std::vector<double>{1.0, 2.0};

    const Json object = live_update_token_object(t);

    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    const std::vector<std::string> expected = {"activity_score",
                                               "age_formatted",
                                               "avg_price",
                                               "behavior_score",
                                               "bot_activity_ratio",
                                               "buy_count_1m",
                                               "buy_pressure_pct",
                                               "buy_sell_ratio",
                                               "buy_sell_ratio_1m",
                                               "buy_volume",
                                               "change24h_formatted",
                                               "comprehensive_score",
                                               "current_market_cap",
                                               "current_price",
                                               "dev_pct",
                                               "explosion_score",
                                               "first_transaction",
                                               "freshness_score",
                                               "frontend_score",
                                               "holders",
                                               "image",
                                               "last_activity_formatted",
                                               "last_transaction",
                                               "liquidity_formatted",
                                               "liquidity_market_cap_ratio",
                                               "liquidity_usd",
                                               "macd_dea",
                                               "macd_dif",
                                               "macd_histogram",
                                               "macd_score",
                                               "macd_signal",
                                               "macd_velocity",
                                               "market_cap_formatted",
                                               "max_market_cap",
                                               "max_price",
                                               "min_market_cap",
                                               "min_price",
                                               "mint",
                                               "momentum_score",
                                               "name",
                                               "price_change_total",
                                               "price_formatted",
                                               "priority_level",
                                               "risk_level",
                                               "rsi_value",
                                               "sell_count_1m",
                                               "sell_volume",
                                               "should_animate",
                                               "sol_usd_price",
                                               "symbol",
                                               "telegram",
                                               "top10",
                                               "top_wallet_ratio",
                                               "total_buy_count",
                                               "total_buy_sell_ratio",
                                               "total_sell_count",
                                               "total_volume",
                                               "transaction_count",
                                               "transactions_formatted",
                                               "twitter",
                                               "tx_velocity_per_hour",
                                               "tx_velocity_per_minute",
                                               "volume_formatted",
                                               "volume_ratio",
                                               "website",
                                               "zone_category"};
    // Compares names and order together, so a key added, dropped or renamed on one side fails
    // here.
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(keys.size(), 66u);
    EXPECT_EQ(object["holders"], 321);
    EXPECT_TRUE(object["top10"].is_null());
    EXPECT_EQ(object["macd_velocity"], 4.25);
    // The same number is sent under two names, and both must come from tx_velocity_per_minute.
    EXPECT_EQ(object["macd_velocity"], object["tx_velocity_per_minute"]);
    EXPECT_TRUE(object["current_price"].is_null());
}

// Checks the payload builders by themselves, without a pool or a cycle, down to the number types
// and the exact text.
TEST(LiveUpdatePayloads, CountsAreUnsignedAndStampsAreTheGivenTime) {
    const std::vector<LiveTokenData> cached = {token_with_score("A", 2.0), token_with_score("B", 1.0)};
    // Two tokens are cached and one of them is updated, so the two counts differ. The negative
    // time shows that the stamp is passed on as given, neither checked nor replaced by the current
    // time.
    const Json update = tokens_updated_payload(cached, {token_with_score("B", 1.0)}, -5);
    // Signed and unsigned JSON numbers of the same value compare equal, so the type has to be
    // asked for separately.
    EXPECT_TRUE(update["count"].is_number_unsigned());
    EXPECT_TRUE(update["updated_count"].is_number_unsigned());
    EXPECT_EQ(update["timestamp"], -5);
    // Holds the mints alone, not the tokens they belong to.
    EXPECT_EQ(core::dump_json(update["updated_mints"]), R"(["B"])");

    model::TokenStats stats;
    stats.total_tokens = 7;
    // Larger than 32 bits can hold (4'294'967'295), so a count narrowed on its way into the text
    // would come out wrong.
    stats.total_transactions = 9'000'000'000;
    // The cache count is handed over as a JSON value and appears as it is. Comparing the text
    // fixes the order of the keys and the plain notation of the large numbers as well.
    EXPECT_EQ(core::dump_json(live_update_stats_payload(stats, Json(3), 1'700'000'000'000)),
              R"({"cache_tokens":3,"source":"live_update_sync","timestamp":1700000000000,"tokens":7,)"
              R"("transactions":9000000000})");
    EXPECT_EQ(core::dump_json(token_removed_payload("M", "r", 1)), R"({"mint":"M","reason":"r","timestamp":1})");
}

}  // namespace
}  // namespace vexarin::radar::test
