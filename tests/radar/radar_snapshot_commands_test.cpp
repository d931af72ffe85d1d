// The three snapshot commands through a real CommandRouter: their answers
// from a filled cache (the 500 cut, the exact-mint lookup), from an empty
// cache over an empty database (a real pool on a temporary file), their
// error text when the cache cannot be read, and the argument error.

#include "radar/radar_snapshot_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "cache/cache_test_support.hpp"
#include "cache/mem_cache.hpp"
#include "database_pool/pool_fixture.hpp"
#include "shell/command.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"
#include "support/registry_runtime.hpp"

namespace vexarin::radar {
namespace {

using cache::test::CleanCache;
using cache::test::token_with_score;
using core::Json;
using shell::CommandReply;
using shell::CommandRequest;

// Calls the snapshot commands against a cache that a test fills or leaves empty, and reads the
// reply raw or folded into one JSON value. The global pool decides what an empty cache means:
// SetUp clears it, so reading an empty cache fails, and a test that expects an empty list must
// first put pool_ there. With a filled cache the commands answer without a pool. TearDown clears
// the global pool before the base class takes its own fixture down.
class RadarSnapshotCommandsTest : public database_pool::test::PoolTest {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        if (HasFatalFailure()) return;
        app::state::set_app(nullptr);
        app::state::set_app_handle(nullptr);
        app::state::set_db_pool_global(nullptr);
        // The commands run as tasks, so the router needs an executor. It has to belong to io_, the
        // context that call() hands to run_command; on another one the task would not be driven.
        router_.set_executor(io_.get_executor());
        register_radar_snapshot_commands(router_, vexarin::testing::registry_runtime());
        ASSERT_TRUE(router_.status()) << router_.status().error();
    }

    void TearDown() override {
        // Done before the base teardown, so that global state does not go on referring to this
        // test's pool.
        app::state::set_db_pool_global(nullptr);
        PoolTest::TearDown();
    }

    CommandReply call(std::string command, Json args = Json::object()) {
        CommandRequest request;
        request.command = std::move(command);
        request.args = std::move(args);
        return testing::run_command(router_, io_, std::move(request));
    }

    // The answer as JSON, or "error: {text}".
    Json answer(std::string command, Json args = Json::object()) {
        return testing::reply_json(call(std::move(command), std::move(args)));
    }

    // 600 tokens T0..T599 scored by their number: T599 ranks first, T99 501st.
    void fill_cache() {
        for (int i = 0; i < 600; ++i) {
            const std::string mint = "T" + std::to_string(i);
            cache::insert_cached_token_mem(mint, token_with_score(mint, i));
        }
    }

    CleanCache clean_;
    shell::CommandRouter router_;
};

TEST_F(RadarSnapshotCommandsTest, RegistersTheThreeCommandsAsTasks) {
    for (const char* name : {"get_radar_data", "get_single_token_snapshot", "subscribe_to_radar_tokens"}) {
        EXPECT_TRUE(router_.contains(name)) << name;
        EXPECT_FALSE(router_.is_inline(name)) << name;
    }
    // Together with the three names above, this shows that nothing else was registered.
    EXPECT_EQ(router_.size(), 3u);
}

TEST_F(RadarSnapshotCommandsTest, RadarDataIsTheBestFiveHundredHighestFirst) {
    fill_cache();
    const Json data = answer("get_radar_data");
    ASSERT_TRUE(data.is_array()) << data;
    ASSERT_EQ(data.size(), 500u);
    EXPECT_EQ(data.front()["mint"], "T599");
    // The cut keeps 500 of 600: T599 down to T100, since 599 - 500 + 1 = 100.
    EXPECT_EQ(data.back()["mint"], "T100");
    EXPECT_EQ(data.front().size(), 20u);
    // A score of 599 lies above the highest threshold, so it takes the top colour.
    EXPECT_EQ(data.front()["score_color"], "#22c55e");
    // The record keeps its declared key order on the wire.
    const auto reply = call("get_radar_data");
    // rfind with position 0 can match only at the start, which makes this a prefix test. It also
    // shows that absent values are written as null and keep their place.
    EXPECT_EQ(reply.text.rfind(R"([{"mint":"T599","symbol":null,"price_formatted":null,)", 0), 0u);
}

TEST_F(RadarSnapshotCommandsTest, SingleSnapshotOnlyForAnExactMintWithinTheCut) {
    fill_cache();
    // T100 ranks 500th, the last token inside the cut.
    const Json found = answer("get_single_token_snapshot", {{"mint", "T100"}});
    ASSERT_TRUE(found.is_object()) << found;
    EXPECT_EQ(found["mint"], "T100");
    EXPECT_EQ(found["comprehensive_score"], 100.0);

    // T99 is in the cache and still not found, because the lookup searches the cut list and not
    // the whole cache.
    EXPECT_TRUE(answer("get_single_token_snapshot", {{"mint", "T99"}}).is_null()) << "ranked 501st";
    EXPECT_TRUE(answer("get_single_token_snapshot", {{"mint", "t100"}}).is_null()) << "case matters";
    EXPECT_TRUE(answer("get_single_token_snapshot", {{"mint", "Nope"}}).is_null());
}

TEST_F(RadarSnapshotCommandsTest, SingleSnapshotNeedsATextMint) {
    const auto missing = call("get_single_token_snapshot");
    EXPECT_FALSE(missing.ok);
    // Built with the router's own helpers, so the test follows the shared wording and checks that
    // this command uses it.
    EXPECT_EQ(missing.text, shell::invalid_args_text("get_single_token_snapshot", "mint",
                                                     shell::missing_key_detail("get_single_token_snapshot", "mint")));
    const auto number = call("get_single_token_snapshot", {{"mint", 5}});
    EXPECT_FALSE(number.ok);
    // Only the prefix is compared; the wording of the type mismatch is left open here.
    EXPECT_EQ(number.text.rfind("invalid args `mint` for command `get_single_token_snapshot`: ", 0), 0u)
        << number.text;
}

TEST_F(RadarSnapshotCommandsTest, SubscribingBuildsTheSnapshotAndConfirms) {
    fill_cache();
    // The confirmation is a plain text and carries no tokens.
    EXPECT_EQ(answer("subscribe_to_radar_tokens"), "Subscribed to all radar tokens");
    EXPECT_EQ(answer("get_radar_data").size(), 500u) << "nothing was changed";
}

TEST_F(RadarSnapshotCommandsTest, AnEmptyCacheOverAnEmptyDatabase) {
    // With a pool the empty cache can be reloaded. The database has no tokens, so the read
    // succeeds with an empty list, and the lookup gives null.
    app::state::set_db_pool_global(pool_);
    EXPECT_EQ(answer("get_radar_data"), Json::array());
    EXPECT_EQ(answer("subscribe_to_radar_tokens"), "Subscribed to all radar tokens");
    EXPECT_TRUE(answer("get_single_token_snapshot", {{"mint", "T1"}}).is_null());
}

TEST_F(RadarSnapshotCommandsTest, AnUnreadableCacheIsEveryCommandsError) {
    // The cache is empty and SetUp left no global pool, so the reload fails. The three commands
    // pass on the same text without a prefix of their own.
    const std::string error = "error: Failed to get cached tokens: Database pool not available";
    EXPECT_EQ(answer("get_radar_data"), error);
    EXPECT_EQ(answer("get_single_token_snapshot", {{"mint", "T1"}}), error);
    EXPECT_EQ(answer("subscribe_to_radar_tokens"), error);
}

}  // namespace
}  // namespace vexarin::radar
