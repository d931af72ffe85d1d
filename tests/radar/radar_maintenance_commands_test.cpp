// The radar's three maintenance commands through a real router on the seeded
// store (MintA and MintB traded in the last 24 hours, MintZ never): what
// force_cache_db_sync removes and adds with its events, refresh_radar_cache's
// reload and "cache-refreshed", cleanup_database_to_best_tokens's counts and
// the cache after it, and every error text, including the argument reader's.

#include "radar/radar_maintenance_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/wall_clock.hpp"
#include "cache/mem_cache.hpp"
#include "cache/mem_cache_keys.hpp"
#include "core/log.hpp"
#include "radar/radar_commands_fixture.hpp"
#include "support/registry_runtime.hpp"

namespace vexarin::radar::test {
namespace {

using database_pool::test::kHour;
using database_pool::test::kMinute;

// Runs the three commands with the production services, except that the pool lookup, the token
// rebuild and the cache reload are replaced by versions a test can steer and count. The
// replacements read the fixture's flags when a command calls them, so a test may flip a flag after
// SetUp and still affect the next command.
class MaintenanceTest : public RadarCommandsTest {
protected:
    void SetUp() override {
        RadarCommandsTest::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so without this check the
        // setup would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        auto services = production_maintenance_services(vexarin::testing::registry_runtime());
        // Steers only the pool the commands ask their services for. The process-wide pool slot is
        // separate and has to be emptied on its own, as the failed refresh test does.
        services.pool = [this] { return pool_available_ ? pool_ : nullptr; };
        services.rebuild = rebuilds_.rebuild();
        // The real reload is created once, here, and kept in the lambda. The counter goes up
        // before the refusal, so reloads_ counts attempts, refused ones included.
        services.reload_cache = [this, reload = virtual_time_reload()] {
            ++reloads_;
            if (reload_fails_) return refused_reload();
            return reload();
        };
        register_radar_maintenance_commands(router_, services);
        // Registration returns nothing to check at the call, so an error is picked up from the
        // router's status before any test sends a command.
        ASSERT_TRUE(router_.status()) << router_.status().error();
    }

    static core::Task<core::Status> refused_reload() { co_return core::Status::failure("reload refused"); }

    // Sorted so that tests can compare against a fixed list whatever order the cache gives. Tokens
    // without a stored trade do appear here: MintZ is expected after a refresh and MintQ after a
    // refused cleanup.
    std::vector<std::string> cached_mints() {
        auto mints = cache::listed_mints();
        std::sort(mints.begin(), mints.end());
        return mints;
    }

    // Counts every stored token, traded or not, so the seeded store gives 3 with MintZ among them.
    std::int64_t stored_tokens() { return count("SELECT COUNT(*) FROM tokens_metadata"); }

    RebuildRecorder rebuilds_;
    bool pool_available_ = true;
    bool reload_fails_ = false;
    int reloads_ = 0;
};

TEST_F(MaintenanceTest, RegistersTheThreeCommandsAsTasks) {
    for (const char* name : {"force_cache_db_sync", "refresh_radar_cache", "cleanup_database_to_best_tokens"}) {
        EXPECT_TRUE(router_.contains(name)) << name;
        EXPECT_FALSE(router_.is_inline(name)) << name;
    }
    // With the three names found above, a size of 3 also rules out a further command slipping in.
    EXPECT_EQ(router_.size(), 3u);
}

// ---------------------------------------------------------------- force_cache_db_sync

TEST_F(MaintenanceTest, SyncWithNothingOnEitherSideChangesNothing) {
    // MintA and MintB stay stored but lose their trades, so no token counts as live. The cache
    // starts empty, which leaves both sides of the comparison empty.
    side().exec("DELETE FROM raw_transactions");
    core::LogCapture logs;
    EXPECT_EQ(answer("force_cache_db_sync"), "Sync complete: removed 0 orphaned, added 0 missing");
    EXPECT_TRUE(app_->events().empty());
    EXPECT_TRUE(logs.contains("🔄 [FORCE-SYNC] Starting forced cache-database synchronization"));
    EXPECT_TRUE(logs.contains("✅ [FORCE-SYNC] Removed 0 orphaned, added 0 missing cache entries"));
}

TEST_F(MaintenanceTest, SyncRemovesTokensThatStoppedTradingAndAddsStoredOnesTheCacheLacks) {
    // One hour outside the window. Having a stored trade at all, it survives the cache's own
    // listing and must be removed by the comparison instead.
    store_token("MintOld", 25 * kHour);  // stored, but its only trade is older than 24 hours
    cache::insert_cached_token_mem("MintOld", complete_record("MintOld", 5.0));
    cache::insert_cached_token_mem("MintA", complete_record("MintA", 7.0));
    const std::int64_t before = core::now_millis();

    // Cached are MintA and MintOld, live are MintA and MintB: MintOld is the one orphan, MintB the
    // one missing, and MintA is in both.
    EXPECT_EQ(answer("force_cache_db_sync"), "Sync complete: removed 1 orphaned, added 1 missing");

    EXPECT_EQ(cached_mints(), (std::vector<std::string>{"MintA", "MintB"}));
    EXPECT_EQ(*cache::get_cached_token_mem("MintA"), complete_record("MintA", 7.0)) << "present on both sides: untouched";
    // Only the missing token is rebuilt; a rebuild of MintA would replace the record inserted
    // above.
    EXPECT_EQ(rebuilds_.asked(), (std::vector<std::string>{"MintB"}));
    auto added = cache::get_cached_token_mem("MintB");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->mint, "MintB");

    // Every removal is announced before any addition.
    EXPECT_EQ(app_->names(), (std::vector<std::string>{"cache-token-removed", "individual-token-update"}));
    const Json removed = app_->named("cache-token-removed").front().payload;
    // Three fields in all, so the checks below cover the whole payload.
    EXPECT_EQ(removed.size(), 3u) << removed;
    EXPECT_EQ(removed["mint"], "MintOld");
    EXPECT_EQ(removed["reason"], "force_sync_orphaned");
    EXPECT_GE(removed["timestamp"].get<std::int64_t>(), before);
    EXPECT_LE(removed["timestamp"].get<std::int64_t>(), core::now_millis());
    EXPECT_EQ(event_mints("individual-token-update"), (std::vector<std::string>{"MintB"}));
    // The three seeded tokens and MintOld, which left the cache but not the store.
    EXPECT_EQ(stored_tokens(), 4) << "the command removes nothing from the database";
}

TEST_F(MaintenanceTest, SyncNeverSeesCachedTokensWithoutAnyStoredTrade) {
    // The cache's own listing drops MintZ (no trade at all) before the comparison.
    cache::insert_cached_token_mem("MintZ", complete_record("MintZ", 5.0));
    // Both live tokens are cached so that nothing is missing and MintZ is the only difference. It
    // still goes, but uncounted and without a removal event.
    cache::insert_cached_token_mem("MintA", complete_record("MintA", 7.0));
    cache::insert_cached_token_mem("MintB", complete_record("MintB", 6.0));

    EXPECT_EQ(answer("force_cache_db_sync"), "Sync complete: removed 0 orphaned, added 0 missing");
    EXPECT_FALSE(cache::get_cached_token_mem("MintZ"));
    EXPECT_TRUE(app_->named("cache-token-removed").empty());
}

TEST_F(MaintenanceTest, SyncSkipsATokenThatCannotBeRebuiltAndGoesOn) {
    store_token("MintC", 10 * kMinute);
    rebuilds_.fail_for("MintB");

    // The cache is empty, so MintA, MintB and MintC are all missing. Three rebuilds are asked for
    // and one fails; the answer counts the two that were cached.
    EXPECT_EQ(answer("force_cache_db_sync"), "Sync complete: removed 0 orphaned, added 2 missing");
    EXPECT_EQ(cached_mints(), (std::vector<std::string>{"MintA", "MintC"}));
    std::vector<std::string> asked = rebuilds_.asked();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"MintA", "MintB", "MintC"}));
    auto announced = event_mints("individual-token-update");
    std::sort(announced.begin(), announced.end());
    EXPECT_EQ(announced, (std::vector<std::string>{"MintA", "MintC"}));
}

TEST_F(MaintenanceTest, SyncWhileTheRadarInitialisesCachesButDoesNotAnnounce) {
    // The flag silences the update events only: both missing tokens are still rebuilt, cached and
    // counted.
    runtime::radar_initialization_in_progress().store(true);
    EXPECT_EQ(answer("force_cache_db_sync"), "Sync complete: removed 0 orphaned, added 2 missing");
    EXPECT_EQ(cached_mints(), (std::vector<std::string>{"MintA", "MintB"}));
    EXPECT_TRUE(app_->named("individual-token-update").empty());
}

TEST_F(MaintenanceTest, SyncWithoutAPoolFailsBeforeTouchingTheCache) {
    pool_available_ = false;
    // The store does not know MintOld here, so a sync that got as far as listing the cache would
    // drop it. Finding it afterwards shows the pool is checked first.
    cache::insert_cached_token_mem("MintOld", complete_record("MintOld", 5.0));
    EXPECT_EQ(answer("force_cache_db_sync"), "error: Database pool not available");
    EXPECT_TRUE(cache::get_cached_token_mem("MintOld"));
    EXPECT_TRUE(app_->events().empty());
}

TEST_F(MaintenanceTest, SyncFailsWhenTheLiveTokensCannotBeRead) {
    cache::insert_cached_token_mem("MintA", complete_record("MintA", 5.0));
    // A failed read must not pass for an empty set of live tokens, which would turn each cached
    // token into an orphan and empty the cache.
    side().exec("DROP TABLE tokens_metadata");
    Json reply = answer("force_cache_db_sync");
    // Checked first because get<std::string>() throws on a reply of another type. Only the start
    // of the text is compared, as the rest is the database's own message.
    ASSERT_TRUE(reply.is_string());
    EXPECT_TRUE(reply.get<std::string>().starts_with("error: Failed to get DB tokens: ")) << reply;
    EXPECT_TRUE(cache::get_cached_token_mem("MintA"));
    EXPECT_TRUE(app_->events().empty());
    EXPECT_TRUE(rebuilds_.asked().empty());
}

// ---------------------------------------------------------------- refresh_radar_cache

TEST_F(MaintenanceTest, RefreshReloadsTheCacheAndAnnouncesItsStatistics) {
    const std::int64_t before = core::now_millis();
    EXPECT_EQ(answer("refresh_radar_cache"), "Cache refreshed successfully");
    EXPECT_EQ(reloads_, 1);
    // MintZ is loaded although it has no trade: the reload takes stored tokens without the 24-hour
    // condition the sync applies.
    EXPECT_EQ(cached_mints(), (std::vector<std::string>{"MintA", "MintB", "MintZ"}));

    auto refreshed = app_->named("cache-refreshed");
    ASSERT_EQ(refreshed.size(), 1u);
    const Json payload = refreshed.front().payload;
    std::vector<std::string> keys;
    for (const auto& [key, value] : payload.items()) keys.push_back(key);
    // Comparing the full key list, and not just looking up each key, makes an additional field
    // fail the test.
    EXPECT_EQ(keys, (std::vector<std::string>{"action", "cache_stats", "source", "timestamp"}));
    EXPECT_EQ(payload["action"], "cache_refreshed");
    EXPECT_EQ(payload["source"], "mem_cache");
    EXPECT_EQ(payload["cache_stats"]["entry_count"], 3);
    EXPECT_EQ(payload["cache_stats"]["cache_type"], "mem");
    EXPECT_GE(payload["timestamp"].get<std::int64_t>(), before);
    const auto names = app_->names();
    // If this event were absent, the search would give the end of the list, which does not come
    // before the "cache-refreshed" already found, so the comparison below fails in that case too.
    const auto complete = std::find(names.begin(), names.end(), "cache-init-complete");
    const auto announced = std::find(names.begin(), names.end(), "cache-refreshed");
    EXPECT_LT(complete, announced) << "sent once the load has finished";
}

TEST_F(MaintenanceTest, RefreshDuringAnotherLoadStillAnswersAndAnnounces) {
    // Makes the reload believe a scan is already running. It then succeeds without loading, and
    // the statistics describe the cache as it stands, here with 0 entries.
    cache::mem_scan_in_progress().store(true);
    EXPECT_EQ(answer("refresh_radar_cache"), "Cache refreshed successfully");
    EXPECT_TRUE(cached_mints().empty()) << "the running load is not repeated";
    ASSERT_EQ(app_->names(), (std::vector<std::string>{"cache-refreshed"}));
    EXPECT_EQ(app_->events().front().payload["cache_stats"]["entry_count"], 0);
}

TEST_F(MaintenanceTest, AFailedRefreshAnnouncesNothing) {
    pool_available_ = false;  // the command itself needs no pool
    // This is what makes the reload fail: it takes the pool from the process-wide slot, and its
    // error is passed on inside the command's answer.
    app::state::set_db_pool_global(nullptr);
    EXPECT_EQ(answer("refresh_radar_cache"), "error: Failed to initialize Mem cache: Database pool not available");
    EXPECT_TRUE(app_->named("cache-refreshed").empty());
}

// ---------------------------------------------------------------- cleanup_database_to_best_tokens

Json target(Json value) {
    // The value keeps the JSON type it was given, so target(3), target(2.5) and target("3") reach
    // the argument reader as an integer, a fraction and a string.
    Json args = Json::object();
    args["targetCount"] = std::move(value);
    return args;
}

TEST_F(MaintenanceTest, CleanupKeepsTheBestTokensThenReloadsAnEmptiedCache) {
    std::vector<std::string> extra;
    for (int i = 0; i < 4; ++i) extra.push_back("MintX" + std::to_string(i));
    store_tokens(extra, 2 * kHour);
    // Since the database cannot bring it back, its absence later proves the cache was emptied
    // before the reload and not merely added to.
    cache::insert_cached_token_mem("MintQ", complete_record("MintQ", 9.0));  // not stored at all
    const std::int64_t stored_before = stored_tokens();
    // Three seeded tokens plus MintX0 to MintX3.
    ASSERT_EQ(stored_before, 7);

    Json reply = answer("cleanup_database_to_best_tokens", target(3));
    const std::int64_t stored_after = stored_tokens();
    EXPECT_LT(stored_after, stored_before);
    // The test does not fix how many tokens go, only that both numbers in the reply agree with the
    // rows counted before and after.
    EXPECT_EQ(reply, "Smart cleanup completed: " + std::to_string(stored_before - stored_after) +
                         " tokens deleted, " + std::to_string(stored_after) + " remaining");

    // Emptied and loaded again from what the database kept.
    EXPECT_EQ(reloads_, 1);
    EXPECT_FALSE(cache::get_cached_token_mem("MintQ"));
    EXPECT_EQ(static_cast<std::int64_t>(cache::listed_mint_count()), stored_after);
    EXPECT_TRUE(cache::get_cached_token_mem("MintA")) << "a token with an open trade is kept";
    // One follow-up, "statistics", is asked for by a cleanup that ran; the refused arguments
    // further down leave this list empty.
    EXPECT_EQ(follow_ups_->take(), (std::vector<std::string>{"statistics"}));
    EXPECT_TRUE(app_->named("cache-refreshed").empty()) << "the command emits nothing of its own";
}

TEST_F(MaintenanceTest, CleanupWithNoMoreTokensThanTheTargetDeletesNothing) {
    cache::insert_cached_token_mem("MintQ", complete_record("MintQ", 9.0));
    EXPECT_EQ(answer("cleanup_database_to_best_tokens", target(10)),
              "Smart cleanup completed: 0 tokens deleted, 3 remaining");
    EXPECT_EQ(stored_tokens(), 3);
    // Even with nothing to delete, 3 stored against a target of 10, the cache is emptied and
    // reloaded: MintQ is gone and the stored tokens are in.
    EXPECT_EQ(cached_mints(), (std::vector<std::string>{"MintA", "MintB", "MintZ"}));
}

TEST_F(MaintenanceTest, AFailedCleanupLeavesTheCacheAsItWas) {
    cache::insert_cached_token_mem("MintQ", complete_record("MintQ", 9.0));
    // Without the trades table the cleanup itself fails. The cache is emptied only after a
    // successful cleanup, so MintQ stays and no reload is tried.
    side().exec("DROP TABLE raw_transactions");
    Json reply = answer("cleanup_database_to_best_tokens", target(1));
    ASSERT_TRUE(reply.is_string());
    EXPECT_TRUE(reply.get<std::string>().starts_with("error: Database cleanup failed: Cleanup to best tokens failed: "))
        << reply;
    EXPECT_EQ(cached_mints(), (std::vector<std::string>{"MintQ"}));
    EXPECT_EQ(reloads_, 0);
}

TEST_F(MaintenanceTest, AFailedReloadAfterTheCleanupIsOnlyLogged) {
    reload_fails_ = true;
    cache::insert_cached_token_mem("MintQ", complete_record("MintQ", 9.0));
    core::LogCapture logs;
    EXPECT_EQ(answer("cleanup_database_to_best_tokens", target(10)),
              "Smart cleanup completed: 0 tokens deleted, 3 remaining");
    // Emptying comes before the reload, so a refused reload leaves nothing cached, while the
    // command still reports the finished cleanup as a success.
    EXPECT_TRUE(cached_mints().empty());
    EXPECT_TRUE(logs.contains("Failed to reinitialize cache after cleanup: reload refused"));
}

TEST_F(MaintenanceTest, CleanupWithoutAPoolSaysTheDatabaseIsNotAvailable) {
    pool_available_ = false;
    // The wording differs from the "Database pool not available" that the sync gives for the same
    // condition.
    EXPECT_EQ(answer("cleanup_database_to_best_tokens", target(1)), "error: Database not available");
    EXPECT_EQ(stored_tokens(), 3);
}

// One refused argument: name becomes the end of the test's name, so it may hold only letters,
// digits and underscores, and detail is the text after the prefix the cases share.
struct TargetRefusalCase {
    const char* name;
    Json args;
    const char* detail;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Failures then show the case's name.
void PrintTo(const TargetRefusalCase& c, std::ostream* os) { *os << c.name; }

class CleanupArgumentTest : public MaintenanceTest, public ::testing::WithParamInterface<TargetRefusalCase> {};

TEST_P(CleanupArgumentTest, IsRefusedBeforeTheBodyRuns) {
    cache::insert_cached_token_mem("MintQ", complete_record("MintQ", 9.0));
    EXPECT_EQ(answer("cleanup_database_to_best_tokens", GetParam().args),
              std::string("error: invalid args `targetCount` for command `cleanup_database_to_best_tokens`: ") +
                  GetParam().detail);
    // A body that ran would have emptied the cache, so MintQ still being there shows the refusal
    // came earlier.
    EXPECT_EQ(cached_mints(), (std::vector<std::string>{"MintQ"}));
    EXPECT_EQ(reloads_, 0);
    EXPECT_TRUE(follow_ups_->take().empty()) << "no cleanup reached the write worker";
}

// The count must be a non-negative JSON integer under the exact key targetCount: the string "3" is
// not converted, and target_count is treated as a missing key. The lambda at the end names the
// tests, giving for example Cases/CleanupArgumentTest.IsRefusedBeforeTheBodyRuns/negative.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanupArgumentTest,
    ::testing::Values(
        TargetRefusalCase{"negative", target(-1), "invalid value: integer `-1`, expected u64"},
        TargetRefusalCase{"fraction", target(2.5), "invalid type: floating point `2.5`, expected u64"},
        TargetRefusalCase{"text", target("3"), "invalid type: string \"3\", expected u64"},
        TargetRefusalCase{"missing", Json::object(),
                          "command cleanup_database_to_best_tokens missing required key targetCount"},
        TargetRefusalCase{"snake_case_key", Json::parse(R"({"target_count":3})"),
                          "command cleanup_database_to_best_tokens missing required key targetCount"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexarin::radar::test
