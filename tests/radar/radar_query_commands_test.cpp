// The radar's six query commands through a real router on the seeded store:
// the token list and single-token answers (from the cache, from a reload of
// an empty cache, from a rebuild when the cache cannot be listed), the system
// status with and without a database, the three commands that answer null,
// and their error texts.

#include "radar/radar_query_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/wall_clock.hpp"
#include "cache/mem_cache.hpp"
#include "cache/mem_cache_keys.hpp"
#include "model/token_json.hpp"
#include "database_pool/read_operations.hpp"
#include "radar/cached_tokens.hpp"
#include "radar/radar_commands_fixture.hpp"
#include "support/registry_runtime.hpp"

namespace vexarin::radar::test {
namespace {

// Runs the query commands on production services in which the rebuild, the pool and the cache
// listing are replaced by steerable ones. A test first arranges the cache, the stored rows, a flag
// or a refused mint, then calls a command and compares the reply text or its JSON. The pool is
// reached by two routes: the injected service feeds the status command, while reloading an empty
// cache takes the global pool, so a test must withdraw the one its command uses. The injected
// lambdas read the fixture's flags when they are called, so a flag set after SetUp still takes
// effect.
class QueryTest : public RadarCommandsTest {
protected:
    void SetUp() override {
        RadarCommandsTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function. Without this check,
        // registration would go on with a fixture that is half set up.
        if (HasFatalFailure()) return;
        auto services = production_query_services(vexarin::testing::registry_runtime());
        services.rebuild = rebuilds_.rebuild();
        // Null stands for a missing pool. The lambda captures the fixture, so the registered
        // commands must not be called after the test object is gone.
        services.pool = [this] { return pool_available_ ? pool_ : nullptr; };
        services.cached_tokens = [this] {
            // Only the listing is refused. Records already in the cache can still be read by mint,
            // which lets a test check what a fallback left there.
            return listing_fails_ ? refused_listing() : get_cached_tokens(vexarin::testing::registry_runtime());
        };
        register_radar_query_commands(router_, services);
        ASSERT_TRUE(router_.status()) << router_.status().error();
    }

    // Ends with a failure result and not an exception, so the commands meet the refusal on their
    // normal error path.
    static core::Task<core::Result<std::vector<LiveTokenData>>> refused_listing() {
        co_return core::Result<std::vector<LiveTokenData>>::failure("listing refused");
    }

    // Folds the outcomes into one value: an object for a hit, null for a miss, and a text
    // beginning with "error: " for a failure.
    Json by_mint(std::string mint) {
        Json args = Json::object();
        args["mint"] = std::move(mint);
        return answer("get_token_data_by_mint", std::move(args));
    }

    RebuildRecorder rebuilds_;
    bool pool_available_ = true;
    bool listing_fails_ = false;
};

TEST_F(QueryTest, RegistersTheSixCommandsAsTasks) {
    for (const char* name : {"get_radar_tokens_v2", "get_token_data_by_mint", "get_radar_system_status",
                             "emit_radar_data", "request_radar_snapshot", "initialize_radar"}) {
        EXPECT_TRUE(router_.contains(name)) << name;
        EXPECT_FALSE(router_.is_inline(name)) << name;
    }
    // With the six names found above, this count also proves that nothing else was registered.
    EXPECT_EQ(router_.size(), 6u);
}

// ---------------------------------------------------------------- get_radar_tokens_v2

TEST_F(QueryTest, TokensComeFromTheCacheBestFirstInTheRecordsOwnKeyOrder) {
    // Inserted with the lower score first, so insertion order cannot pass for score order: 9.0
    // must come out ahead of 3.0.
    cache::insert_cached_token_mem("MintA", complete_record("MintA", 3.0));
    cache::insert_cached_token_mem("MintB", complete_record("MintB", 9.0));

    auto reply = call("get_radar_tokens_v2");
    ASSERT_TRUE(reply.ok) << reply.text;
    // Parsed with key order kept. A plain Json sorts its keys and would hide a record written in
    // the wrong order.
    auto ordered = core::parse_ordered_json(reply.text);
    ASSERT_TRUE(ordered) << reply.text;
    ASSERT_EQ(ordered->size(), 2u);
    EXPECT_EQ(core::dump_json((*ordered)[0]), model::to_json_text(complete_record("MintB", 9.0)));
    EXPECT_EQ(core::dump_json((*ordered)[1]), model::to_json_text(complete_record("MintA", 3.0)));
    EXPECT_TRUE(rebuilds_.asked().empty());
}

TEST_F(QueryTest, AnEmptyCacheIsReloadedFromTheStoredLiveTokens) {
    Json tokens = answer("get_radar_tokens_v2");
    ASSERT_TRUE(tokens.is_array()) << tokens;
    std::vector<std::string> mints;
    for (const auto& t : tokens) mints.push_back(t["mint"].get<std::string>());
    // Sorted because this test asks which tokens are loaded, not how they are ranked.
    std::sort(mints.begin(), mints.end());
    EXPECT_EQ(mints, (std::vector<std::string>{"MintA", "MintB"}));
    // The reload must fill the cache itself, not just the answer.
    EXPECT_EQ(cache::listed_mint_count(), 2u);
}

TEST_F(QueryTest, AnEmptyCacheAndNoLiveTokensGiveAnEmptyList) {
    // Without transactions no token counts as live. The reload still succeeds, so the answer is an
    // empty array and not an error.
    side().exec("DELETE FROM raw_transactions");
    EXPECT_EQ(answer("get_radar_tokens_v2"), Json::array());
}

TEST_F(QueryTest, TokensFailWhenAnEmptyCacheCannotBeReloaded) {
    // The reload takes its pool from global state. Switching off the injected pool would not make
    // this command fail.
    app::state::set_db_pool_global(nullptr);
    EXPECT_EQ(answer("get_radar_tokens_v2"), "error: Failed to get radar tokens V2: Database pool not available");
}

// ---------------------------------------------------------------- get_token_data_by_mint

TEST_F(QueryTest, OneTokenIsLookedUpByItsExactMint) {
    cache::insert_cached_token_mem("MintA", complete_record("MintA", 3.0));
    cache::insert_cached_token_mem("MintB", complete_record("MintB", 9.0));

    auto reply = call("get_token_data_by_mint", Json::parse(R"({"mint":"MintA"})"));
    ASSERT_TRUE(reply.ok) << reply.text;
    // Compared as text, so the key order of the single record is checked too.
    EXPECT_EQ(reply.text, model::to_json_text(complete_record("MintA", 3.0)));

    EXPECT_EQ(by_mint("MintC"), Json(nullptr)) << "not cached: null, without a rebuild";
    EXPECT_EQ(by_mint("minta"), Json(nullptr)) << "the comparison keeps letter case";
    // A trailing space makes a different mint; the argument is not trimmed.
    EXPECT_EQ(by_mint("MintA "), Json(nullptr));
    EXPECT_TRUE(rebuilds_.asked().empty());
    // A miss must leave no entry behind for the mint that was asked for.
    EXPECT_FALSE(cache::get_cached_token_mem("MintC"));
}

TEST_F(QueryTest, WhenTheCacheCannotBeListedTheTokenIsRebuiltButNotCached) {
    listing_fails_ = true;
    Json token = by_mint("MintA");
    ASSERT_TRUE(token.is_object()) << token;
    EXPECT_EQ(token["mint"], "MintA");
    // The fallback rebuilds just the requested mint, once, although the store holds another live
    // token.
    EXPECT_EQ(rebuilds_.asked(), (std::vector<std::string>{"MintA"}));
    // The rebuilt record goes into the reply only; a later lookup would not find it in the cache.
    EXPECT_FALSE(cache::get_cached_token_mem("MintA"));
}

TEST_F(QueryTest, WhenBothTheListingAndTheRebuildFailTheRebuildErrorIsAnswered) {
    listing_fails_ = true;
    // Now both steps fail. The reply carries the rebuild's text, and "listing refused" does not
    // appear in it.
    rebuilds_.fail_for("MintA");
    EXPECT_EQ(by_mint("MintA"), "error: Failed to get token data: rebuild refused for MintA");
}

TEST_F(QueryTest, WithoutAPoolAnEmptyCacheGivesTheRebuildError) {
    // The cache is empty, so listing it needs a reload, which fails without the global pool. The
    // command then turns to the rebuild, which fails for the same reason and supplies the text.
    app::state::set_db_pool_global(nullptr);
    EXPECT_EQ(by_mint("MintA"), "error: Failed to get token data: Database pool not available");
}

TEST_F(QueryTest, TheMintArgumentIsRequiredText) {
    EXPECT_EQ(answer("get_token_data_by_mint"),
              "error: invalid args `mint` for command `get_token_data_by_mint`: command get_token_data_by_mint "
              "missing required key mint");
    EXPECT_EQ(answer("get_token_data_by_mint", Json::parse(R"({"mint":5})")),
              "error: invalid args `mint` for command `get_token_data_by_mint`: invalid type: integer `5`, expected "
              "a string");
}

// ---------------------------------------------------------------- get_radar_system_status

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    // Json iterates its keys in ascending order, so this yields a sorted list whatever the order
    // in the reply text. Expected lists must be sorted too.
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST_F(QueryTest, StatusReportsTheCacheTheTradeStatisticsAndTheFixedSystem) {
    cache::insert_cached_token_mem("MintA", complete_record("MintA", 3.0));
    // Read before the call and again after it, so the reported time is bounded on both sides
    // without a fixed clock.
    const std::int64_t before = core::now_millis();
    auto reply = call("get_radar_system_status");
    ASSERT_TRUE(reply.ok) << reply.text;
    const Json status = Json::parse(reply.text);

    // Keys in ascending order at every level of the text.
    EXPECT_EQ(reply.text, core::dump_json(status));
    EXPECT_EQ(keys_of(status), (std::vector<std::string>{"cache", "database", "system", "timestamp"}));
    // One entry, although the store holds two live tokens: the status counts what is cached and
    // loads nothing.
    EXPECT_EQ(status["cache"]["entry_count"], 1);
    EXPECT_EQ(status["cache"]["cache_type"], "mem");
    EXPECT_EQ(status["system"], Json::parse(
                                    R"({"cache_type":"mem","lock_free":true,"memory_optimized":true,"version":"mem"})"));
    EXPECT_GE(status["timestamp"].get<std::int64_t>(), before);
    EXPECT_LE(status["timestamp"].get<std::int64_t>(), core::now_millis());

    const Json database = status["database"];
    EXPECT_EQ(keys_of(database), (std::vector<std::string>{"connected", "stats"}));
    EXPECT_EQ(database["connected"], true);
    // The seeded trades split into 2 open and 3 closed, which gives the total of 5.
    EXPECT_EQ(database["stats"]["total"], 5);
    EXPECT_EQ(database["stats"]["openCount"], 2);
    EXPECT_EQ(database["stats"]["closedCount"], 3);
    // A direct read of the same statistics covers the fields not named above.
    const auto stats = run_task(database_pool::get_trade_stats(*pool_));
    EXPECT_EQ(database["stats"], Json(stats));
}

TEST_F(QueryTest, StatusWithoutAPoolStillAnswersEverythingElse) {
    pool_available_ = false;
    const Json status = answer("get_radar_system_status");
    EXPECT_EQ(keys_of(status), (std::vector<std::string>{"cache", "database", "system", "timestamp"}));
    EXPECT_EQ(status["database"], Json::parse(R"({"connected":false,"error":"Database pool not available"})"));
    // An empty cache stays empty here; asking for the status does not trigger the reload that the
    // token list does.
    EXPECT_EQ(status["cache"]["entry_count"], 0);
    EXPECT_EQ(status["system"]["version"], "mem");
}

TEST_F(QueryTest, StatusReportsAFailedStatisticsReadInsteadOfZeros) {
    // The pool is still there but the read fails. The reply then reports connected as false and
    // puts the error in place of the statistics.
    side().exec("DROP TABLE trades");
    const Json status = answer("get_radar_system_status");
    ASSERT_TRUE(status.is_object()) << status;
    EXPECT_EQ(keys_of(status["database"]), (std::vector<std::string>{"connected", "error"}));
    EXPECT_EQ(status["database"]["connected"], false);
    const std::string error = status["database"]["error"].get<std::string>();
    EXPECT_NE(error.find("no such table: trades"), std::string::npos) << error;
}

// ---------------------------------------------------------------- the commands that answer null

TEST_F(QueryTest, TheThreeLegacyCommandsAnswerNullAndChangeNothing) {
    cache::insert_cached_token_mem("MintA", complete_record("MintA", 3.0));
    // Repeated rounds show that an earlier call does not alter a later one, and the unknown
    // argument is ignored.
    for (int round = 0; round < 3; ++round) {
        for (const char* name : {"emit_radar_data", "request_radar_snapshot", "initialize_radar"}) {
            auto reply = call(name, Json::parse(R"({"anything":1})"));
            EXPECT_EQ(reply, (CommandReply{true, "null"})) << name;
        }
    }
    EXPECT_TRUE(app_->events().empty());
    EXPECT_EQ(cache::listed_mints(), (std::vector<std::string>{"MintA"}));
    EXPECT_EQ(*cache::get_cached_token_mem("MintA"), complete_record("MintA", 3.0));
    // Even initialize_radar must not leave the in-progress flag raised.
    EXPECT_FALSE(runtime::radar_initialization_in_progress().load());
    EXPECT_TRUE(rebuilds_.asked().empty());
}

}  // namespace
}  // namespace vexarin::radar::test
