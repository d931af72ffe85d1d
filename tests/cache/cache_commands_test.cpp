// The three cache commands through a real CommandRouter on the seeded store
// (seeded_pool.hpp: MintA, MintB and MintZ have metadata; MintA and MintB
// have stored trades): their answers, the "cache-force-refresh" event, and
// their error texts without a pool, without an application object or
// handle, and when the store fails.

#include "cache/cache_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "core/wall_clock.hpp"
#include "app/vexarin_app.hpp"
#include "cache/cache_test_support.hpp"
#include "cache/mem_cache.hpp"
#include "cache/mem_cache_keys.hpp"
#include "database_pool/seeded_pool.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"
#include "support/registry_runtime.hpp"

namespace vexarin::cache::test {
namespace {

using core::Json;
using shell::CommandReply;
using shell::CommandRequest;

// Commands take no pool or handle as arguments; they find them through the process-wide slots in
// app::state. The fixture fills those slots before each test and empties them afterwards, so one
// test's application object, pool or handle cannot leak into the next.
class CacheCommandsTest : public database_pool::test::SeededPoolTest {
protected:
    void SetUp() override {
        SeededPoolTest::SetUp();
        // A fatal assertion in the base only leaves the base's own function, so without this check
        // the set-up would carry on with a pool that may not exist.
        if (HasFatalFailure()) return;
        app_object_ = std::make_shared<core::Mutex<app::VexarinApp>>();
        // The guard is a temporary that ends with this statement, so the object is unlocked again
        // before it is published to the commands.
        app_object_->try_lock().value()->db_pool = pool_;
        app::state::set_app(app_object_);
        app::state::set_db_pool_global(pool_);
        app_.emplace(io_.get_executor(), time_);
        app::state::set_app_handle(app_->handle());
        router_.set_executor(io_.get_executor());
        register_cache_commands(router_, vexarin::testing::registry_runtime(time_));
        ASSERT_TRUE(router_.status()) << router_.status().error();
    }

    // The order matters: the guard goes before the mutex it locks, and the global slots are
    // emptied before the base fixture takes down its pool.
    void TearDown() override {
        held_.reset();
        app::state::set_app_handle(nullptr);
        app::state::set_db_pool_global(nullptr);
        app::state::set_app(nullptr);
        app_object_.reset();
        SeededPoolTest::TearDown();
    }

    // Runs the command until it has answered.
    CommandReply call(std::string command) {
        CommandRequest request;
        request.command = std::move(command);
        // Virtual time moves only when nothing else can: the wait for a busy
        // application object.
        return testing::run_command(router_, io_, time_, std::move(request));
    }

    // The answer as JSON, or "error: {text}".
    Json answer(std::string command) {
        return testing::reply_json(call(std::move(command)));
    }

public:
    // No pool anywhere: neither in the registry's slot nor in the application object.
    void drop_pool() {
        // Must not follow hold_app_object(): try_lock() would then yield no guard and value()
        // would fail.
        app::state::set_db_pool_global(nullptr);
        app_object_->try_lock().value()->db_pool = nullptr;
    }
    // Only the global slot is emptied; app_object_ keeps the object alive, and the pool stays in
    // its own global slot.
    void no_app_object() { app::state::set_app(nullptr); }
    // Another task holds the application object for longer than the command waits.
    void hold_app_object() { held_ = app_object_->try_lock(); }
    using SeededPoolTest::side;

protected:

    // The commands' own time; the pool's health monitor sleeps on the
    // fixture's clock, which stays still.
    core::VirtualClock time_;
    CleanCache clean_;
    std::shared_ptr<core::Mutex<app::VexarinApp>> app_object_;
    // Optional because it needs the executor and the clock, so it is built in SetUp rather than
    // with the fixture.
    std::optional<RecordingApp> app_;
    shell::CommandRouter router_;
    // Declared after app_object_, so it is also destroyed before the mutex it refers to.
    std::optional<core::Mutex<app::VexarinApp>::Guard> held_;
};

TEST_F(CacheCommandsTest, RegistersTheThreeCommandsAsTasks) {
    for (const char* name : {"get_cache_stats", "force_cache_db_synchronization", "force_radar_sync"}) {
        EXPECT_TRUE(router_.contains(name)) << name;
        EXPECT_FALSE(router_.is_inline(name)) << name;
    }
    // The exact size makes a further registered command fail here until it is added to the list
    // above.
    EXPECT_EQ(router_.size(), 3u);
}

// ---------------------------------------------------------------- get_cache_stats

TEST_F(CacheCommandsTest, StatisticsBeforeAnyLoadAndAfterInserts) {
    const std::int64_t before = core::now_millis();
    Json empty = answer("get_cache_stats");
    EXPECT_EQ(empty["entry_count"], 0);
    EXPECT_EQ(empty["cache_type"], "mem");
    EXPECT_GE(empty["timestamp"].get<std::int64_t>(), before);

    // The two tokens enter by different functions, and both must be counted.
    insert_cached_token_mem("MintA", token_with_score("MintA", 1.0));
    put_cached_token_mem("MintB", token_with_score("MintB", 1.0));
    Json filled = answer("get_cache_stats");
    EXPECT_EQ(filled["entry_count"], 2);
    // Equal to the entry count: each of these tokens weighs one.
    EXPECT_EQ(filled["weighted_size"], 2);
    EXPECT_EQ(filled["hit_count"], 0);
    EXPECT_EQ(filled["miss_count"], 0);
    EXPECT_EQ(filled["eviction_count"], 0);
}

// ---------------------------------------------------------------- force_cache_db_synchronization

TEST_F(CacheCommandsTest, SynchronisationAnswersHowManyItRemoved) {
    insert_cached_token_mem("MintA", token_with_score("MintA", 1.0));
    insert_cached_token_mem("MintB", token_with_score("MintB", 1.0));
    EXPECT_EQ(answer("force_cache_db_synchronization"), "Cache-DB sync complete: removed 0 orphaned tokens");

    // MintZ has metadata but no stored trades, and MintQ is not in the seeded store at all. Both
    // count as orphans, so metadata alone does not keep a token: four cached, two removed, two
    // left.
    insert_cached_token_mem("MintZ", token_with_score("MintZ", 1.0));
    insert_cached_token_mem("MintQ", token_with_score("MintQ", 1.0));
    EXPECT_EQ(answer("force_cache_db_synchronization"), "Cache-DB sync complete: removed 2 orphaned tokens");
    EXPECT_FALSE(get_cached_token_mem("MintZ"));
    EXPECT_EQ(listed_mint_count(), 2u);
}

// MintZ would be removed if a pool were there, so finding it still cached shows that the failed
// run removed nothing.
TEST_F(CacheCommandsTest, SynchronisationWithoutPoolFails) {
    insert_cached_token_mem("MintZ", token_with_score("MintZ", 1.0));
    drop_pool();
    EXPECT_EQ(answer("force_cache_db_synchronization"), "error: Cache-DB sync failed: Database pool not available");
    EXPECT_TRUE(get_cached_token_mem("MintZ"));
}

// ---------------------------------------------------------------- force_radar_sync

TEST_F(CacheCommandsTest, RadarSyncAnswersTheStoredTokenCountAndTellsTheFrontEnd) {
    insert_cached_token_mem("MintZ", token_with_score("MintZ", 1.0));
    const std::int64_t before = core::now_millis();
    // Three is the number of metadata rows, not the two mints with trades or the single cached
    // token.
    EXPECT_EQ(answer("force_radar_sync"), 3);

    const auto events = app_->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "cache-force-refresh");
    EXPECT_EQ(events[0].payload.size(), 2u) << events[0].payload;
    EXPECT_EQ(events[0].payload["metadata_count"], 3);
    // The comparison above holds for signed and unsigned numbers alike, so the JSON number type is
    // checked separately.
    EXPECT_TRUE(events[0].payload["metadata_count"].is_number_unsigned());
    EXPECT_GE(events[0].payload["timestamp"].get<std::int64_t>(), before);
    EXPECT_LE(events[0].payload["timestamp"].get<std::int64_t>(), core::now_millis());

    EXPECT_TRUE(get_cached_token_mem("MintZ")) << "the command changes nothing on this side";
    EXPECT_EQ(count("SELECT COUNT(*) FROM tokens_metadata"), 3);
}

// An empty table is a normal result, not an error: the answer is 0 and the event still goes out.
TEST_F(CacheCommandsTest, RadarSyncOnAnEmptyTableAnswersZero) {
    side().exec("DELETE FROM tokens_metadata");
    EXPECT_EQ(answer("force_radar_sync"), 0);
    ASSERT_EQ(app_->names(), (std::vector<std::string>{"cache-force-refresh"}));
    EXPECT_EQ(app_->events()[0].payload["metadata_count"], 0);
}

// Only the global handle is cleared; app_ still exists, so its empty event list can be checked.
// The count is answered even though there is nowhere to send the event.
TEST_F(CacheCommandsTest, RadarSyncWithoutHandleStillAnswers) {
    app::state::set_app_handle(nullptr);
    EXPECT_EQ(answer("force_radar_sync"), 3);
    EXPECT_TRUE(app_->events().empty());
}

// arrange is a plain function pointer, so the lambdas below cannot capture. They get the fixture
// as an argument and can call only its public helpers.
struct RadarSyncErrorCase {
    const char* name;
    void (*arrange)(CacheCommandsTest&);
    const char* answer;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const RadarSyncErrorCase& c, std::ostream* os) { *os << c.name; }

class RadarSyncErrorTest : public CacheCommandsTest, public ::testing::WithParamInterface<RadarSyncErrorCase> {};

TEST_P(RadarSyncErrorTest, AnswersTheErrorAndEmitsNothing) {
    // Runs after SetUp, so each case breaks one part of a working arrangement.
    GetParam().arrange(*this);
    EXPECT_EQ(answer("force_radar_sync"), GetParam().answer);
    EXPECT_TRUE(app_->events().empty());
}

// The first three cases share one answer. In the first and third the global slot still holds a
// pool, which shows that the command does not fall back on it. Only a failing query adds the
// store's own text. The case names become test name suffixes, so they may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RadarSyncErrorTest,
    ::testing::Values(
        RadarSyncErrorCase{"no_application_object", [](CacheCommandsTest& t) { t.no_app_object(); },
                           "error: App not initialized"},
        RadarSyncErrorCase{"application_object_without_pool", [](CacheCommandsTest& t) { t.drop_pool(); },
                           "error: App not initialized"},
        RadarSyncErrorCase{"application_object_busy", [](CacheCommandsTest& t) { t.hold_app_object(); },
                           "error: App not initialized"},
        RadarSyncErrorCase{"store_fails", [](CacheCommandsTest& t) { t.side().exec("DROP TABLE tokens_metadata"); },
                           "error: Failed to force radar sync: List metadata mints failed: no such table: "
                           "tokens_metadata"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexarin::cache::test
