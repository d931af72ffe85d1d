// Sending the whole token cache: the "cache-radar-sync" list as the front end
// reads it, the statistics event after it, and what each failure stops.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "cache/cache_test_support.hpp"
#include "cache/mem_cache.hpp"
#include "core/log.hpp"
#include "database_pool/seeded_pool.hpp"
#include "radar/emit_all_cached_tokens.hpp"
#include "radar/emit_all_cached_tokens_services.hpp"
#include "shell/event_hub.hpp"
#include "support/registry_runtime.hpp"

namespace vexarin::radar {
namespace {

using model::LiveTokenData;
using PoolPtr = std::shared_ptr<database_pool::DatabasePool>;
using Tokens = std::vector<LiveTokenData>;

// Both payload timestamps are compared with this exact value. Its last digits are not zero, so a
// stamp cut to whole seconds would not match.
constexpr std::int64_t kNow = 1'700'000'123'456;

// The front end's contract for one listed token.
const std::vector<std::string> kTokenKeys = {
    "activity_score", "age_formatted", "avg_price", "behavior_score", "boll_lower", "boll_middle", "boll_upper",
    "bot_activity_ratio", "buy_count_1m", "buy_pressure_pct", "buy_sell_ratio", "buy_sell_ratio_1m", "buy_volume",
    "change24h_formatted", "comprehensive_score", "current_market_cap", "current_price", "dev_pct",
    "explosion_score", "first_transaction", "freshness_score", "frontend_score", "holders", "image",
    "last_activity_formatted", "last_transaction", "liquidity_formatted", "liquidity_market_cap_ratio",
    "liquidity_usd", "ma_obv_value", "macd_dea", "macd_dif", "macd_histogram", "macd_score", "macd_signal",
    "macd_velocity", "market_cap_formatted", "max_market_cap", "max_price", "min_market_cap", "min_price", "mint",
    "momentum_score", "name", "obv_value", "price_change_total", "price_formatted", "priority_level", "risk_level",
    "rsi_value", "sell_count_1m", "sell_volume", "should_animate", "sol_usd_price", "symbol", "telegram", "top10",
    "top_wallet_ratio", "total_buy_count", "total_buy_sell_ratio", "total_sell_count", "total_volume",
    "transaction_count", "transactions_formatted", "twitter", "tx_velocity_per_hour", "tx_velocity_per_minute",
    "volume_formatted", "volume_ratio", "website", "zone_category"};

// What the radar logged (the pool's workers log too).
std::vector<std::string> radar_lines(const core::LogCapture& logs) {
    std::vector<std::string> lines;
    for (const auto& r : logs.records()) {
        // The target must match exactly. Messages keep the order they were logged in and lose
        // their level, so tests can compare whole lists.
        if (r.target == "vexarin::radar") lines.push_back(r.message);
    }
    return lines;
}

// Compares names and their order in one go: a missing, extra or misplaced key makes the vectors
// differ.
std::vector<std::string> keys_of(const core::Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The velocity is derived from the score so that each token carries its own value: a score of 90
// gives 9.0, which the listing test reads back as macd_velocity.
LiveTokenData token(std::string mint, double score) {
    LiveTokenData t = cache::test::token_with_score(std::move(mint), score);
    t.tx_velocity_per_minute = score / 10.0;
    return t;
}

// A page that breaks on one event only.
class BrokenPage final : public shell::PageEventSink {
public:
    explicit BrokenPage(std::string event) : event_(std::move(event)) {}
    // Asks for every event, since the choice of which one fails is made in deliver().
    bool wants(std::string_view) const override { return true; }
    void deliver(std::shared_ptr<const std::string> message) override {
        // The event name is read from the message text itself. The exception's words come back in
        // the errors and log lines the tests expect.
        if (core::Json::parse(*message).at("event") == event_) throw std::runtime_error("window is gone");
    }

private:
    std::string event_;
};

// The pool is there for its presence only: the statistics read is the test's.
class EmitAllTest : public database_pool::test::PoolTest {
protected:
    // Builds services that list the given tokens and read this fixture's statistics. The captured
    // tokens live in the closure, not in the coroutine's frame, so the closure has to exist for as
    // long as the coroutine runs.
    EmitAllServices services(Tokens tokens) {
        EmitAllServices s;
        s.cached_tokens = [tokens]() -> core::Task<core::Result<Tokens>> { co_return tokens; };
        s.runtime.pool = [this] { return pool_; };
        // Reads stats_ when called, not when the services are built, so a test may still change it
        // after services(). Each call is counted even if the result is a failure.
        s.token_stats = [this](PoolPtr) -> core::Task<core::Result<model::TokenStats>> {
            ++stats_reads_;
            co_return stats_;
        };
        s.runtime.now_millis = [] { return kNow; };
        return s;
    }
    core::Status emit(EmitAllServices s) { return run(emit_all_cached_tokens(app_.handle(), std::move(s))); }
    // Has to run before emit(). The member shares ownership of the page, so it lives until the
    // fixture goes.
    void break_on(const std::string& event) {
        broken_ = std::make_shared<BrokenPage>(event);
        app_.handle()->event_hub()->add_page(broken_);
    }

    // Uses the base fixture's io_ and clock_, which are constructed before this member.
    cache::test::RecordingApp app_{io_.get_executor(), clock_};
    std::shared_ptr<BrokenPage> broken_;
    // What the statistics read returns unless a test replaces it. active_tokens_24h is set
    // although the event does not carry it, so the comparison of the whole payload would show it
    // slipping in.
    core::Result<model::TokenStats> stats_ = [] {
        model::TokenStats s;
        s.total_tokens = 7;
        s.total_transactions = 1234;
        s.active_tokens_24h = 5;
        return s;
    }();
    int stats_reads_ = 0;
};

// The tokens go in with scores 90, 50 and 10 and have to come out in that order. One has its
// holder fields filled and another leaves them unset, which covers both forms of those keys.
TEST_F(EmitAllTest, ListsEveryTokenInOrderThenTheStoredCounts) {
    LiveTokenData bare = token("MintB22222", 50.0);
    LiveTokenData full = token("MintA11111", 90.0);
    full.holder_count = 120;
    full.top_10_holders_ratio = 0.3;
    full.dev_percentage = 2.5;
    core::LogCapture logs;

    ASSERT_TRUE(emit(services({full, bare, token("MintC33333", 10.0)})).ok());

    ASSERT_EQ(app_.names(), (std::vector<std::string>{"cache-radar-sync", "database-stats-update"}));
    // A copy, because the tokens reference below points into it.
    const auto sync = app_.events()[0].payload;
    EXPECT_EQ(keys_of(sync), (std::vector<std::string>{"action", "count", "recalculated", "source", "timestamp",
                                                       "tokens"}));
    EXPECT_EQ(sync.at("action"), "tokens_updated");
    EXPECT_EQ(sync.at("count"), 3);
    EXPECT_EQ(sync.at("recalculated"), true);
    EXPECT_EQ(sync.at("source"), "mem_cache_with_forced_recalc");
    EXPECT_EQ(sync.at("timestamp"), kNow);
    const auto& tokens = sync.at("tokens");
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].at("mint"), "MintA11111");
    EXPECT_EQ(tokens[1].at("mint"), "MintB22222");
    EXPECT_EQ(tokens[2].at("mint"), "MintC33333");

    for (const auto& t : tokens) {
        EXPECT_EQ(keys_of(t), kTokenKeys);
        EXPECT_EQ(t.at("macd_velocity"), t.at("tx_velocity_per_minute"));
    }
    EXPECT_EQ(tokens[0].at("holders"), 120);
    EXPECT_EQ(tokens[0].at("top10"), 0.3);
    EXPECT_EQ(tokens[0].at("dev_pct"), 2.5);
    // 90.0 / 10.0, set by token().
    EXPECT_EQ(tokens[0].at("macd_velocity"), 9.0);
    // Unset fields are sent as null under their key and not left out, so the key list above holds
    // for this token too.
    for (const char* key : {"holders", "top10", "dev_pct"}) EXPECT_TRUE(tokens[1].at(key).is_null()) << key;

    const auto stats = app_.events()[1].payload;
    // Comparing the whole object also proves that no other count is sent.
    EXPECT_EQ(stats, (core::Json{{"source", "emit_all_tokens_sync"},
                                 {"timestamp", kNow},
                                 {"tokens", 7},
                                 {"transactions", 1234}}));
    // The 3 is the number of tokens sent; 7 and 1234 come from stats_.
    EXPECT_TRUE(logs.contains(
        "✅ [DB-SYNC] DB stats synced after emitting 3 tokens (DB: 7 tokens, 1234 transactions)"));
    // With positive scores and successful emits, none of the warnings or errors under this tag may
    // appear.
    EXPECT_FALSE(logs.contains("[EMIT-ALL]"));
}

// NaN compares false with everything, so a check written as "score <= 0" would let it through. The
// warning expected for it needs the question "is the score positive" answered with no.
TEST_F(EmitAllTest, TokensWithoutPositiveScoreAreWarnedAboutAndStillSent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    core::LogCapture logs;

    auto s = services({token("GoodMint123", 5.0), token("ZeroMint123", 0.0), token("NegMint1234", -3.0),
                       token("NanMint1234", nan), token("Short", 0.0)});
    s.runtime.pool = [] { return PoolPtr(); };  // only the warnings are logged then

    ASSERT_TRUE(emit(s).ok());

    const auto tokens = app_.named("cache-radar-sync").at(0).payload.at("tokens");
    ASSERT_EQ(tokens.size(), 5u);
    // JSON has no NaN, so the score reaches the front end as null while the token stays in the
    // list.
    EXPECT_TRUE(tokens[3].at("comprehensive_score").is_null());
    // Mints are cut to their first eight characters, so NegMint1234 is logged as NegMint1, and the
    // five characters of Short stay whole. The exact list also shows that GoodMint123 gets no
    // warning.
    EXPECT_EQ(radar_lines(logs), (std::vector<std::string>{
                            "⚠️ [EMIT-ALL] Token ZeroMint has zero score, may need recalculation",
                            "⚠️ [EMIT-ALL] Token NegMint1 has zero score, may need recalculation",
                            "⚠️ [EMIT-ALL] Token NanMint1 has zero score, may need recalculation",
                            "⚠️ [EMIT-ALL] Token Short has zero score, may need recalculation"}));
}

// An empty cache counts as success: the call returns before the list event and before the
// statistics read.
TEST_F(EmitAllTest, EmptyCacheWarnsAndSendsNothing) {
    core::LogCapture logs;

    ASSERT_TRUE(emit(services({})).ok());

    EXPECT_TRUE(app_.events().empty());
    EXPECT_EQ(stats_reads_, 0);
    EXPECT_TRUE(logs.contains("⚠️ [EMIT-ALL] No tokens to emit"));
}

TEST_F(EmitAllTest, FailedCacheReadIsReturnedUnchanged) {
    auto s = services({});
    // Replaces the listing with one that fails, so the token list given to services() is never
    // asked for.
    s.cached_tokens = []() -> core::Task<core::Result<Tokens>> {
        co_return core::Result<Tokens>::failure("Database pool not available");
    };
    core::LogCapture logs;

    const auto status = emit(s);

    ASSERT_FALSE(status.ok());
    // The error has no prefix, unlike a failed emit, which puts its own words in front. Nothing is
    // logged here either, so the returned status is the one report of it.
    EXPECT_EQ(status.error(), "Database pool not available");
    EXPECT_TRUE(app_.events().empty());
    EXPECT_TRUE(radar_lines(logs).empty());
}

TEST_F(EmitAllTest, FailedListEmitIsAnErrorAndNoStatisticsAreRead) {
    // The page refuses the list event alone. A statistics event would get through, so its absence
    // below shows that the step was not reached.
    break_on("cache-radar-sync");
    core::LogCapture logs;

    const auto status = emit(services({token("MintA11111", 1.0)}));

    ASSERT_FALSE(status.ok());
    // The page's exception is turned into an error status and does not escape from the call.
    EXPECT_EQ(status.error(), "Failed to emit cached tokens: window is gone");
    EXPECT_EQ(stats_reads_, 0);
    EXPECT_TRUE(app_.named("database-stats-update").empty());
    EXPECT_TRUE(logs.contains("❌ [EMIT-ALL] Failed to emit tokens: window is gone"));
}

// After the list has gone out, nothing about the statistics makes the call fail.
TEST_F(EmitAllTest, StatisticsStepNeverFailsTheCall) {
    // One row for each way the statistics step can end early. A null logged means that the radar
    // must log nothing.
    struct Case {
        const char* name;
        bool with_pool;
        bool stats_fail;
        bool stats_emit_fails;
        std::size_t stats_events;
        const char* logged;
    };
    const Case cases[] = {
        {"no pool", false, false, false, 0, nullptr},
        {"statistics unreadable", true, true, false, 0, nullptr},
        {"statistics not emitted", true, false, true, 0, "❌ Failed to emit DB stats after token emit: window is gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app for each case, so event counts start at zero and the broken page of one case
        // cannot affect another.
        cache::test::RecordingApp app{io_.get_executor(), clock_};
        auto broken = std::make_shared<BrokenPage>("database-stats-update");
        if (c.stats_emit_fails) app.handle()->event_hub()->add_page(broken);
        auto s = services({token("MintA11111", 1.0)});
        if (!c.with_pool) s.runtime.pool = [] { return PoolPtr(); };
        // Set after services() was called; this works because the statistics closure reads stats_
        // through the fixture.
        stats_ = c.stats_fail ? core::Result<model::TokenStats>::failure("Get token stats failed: locked")
                              : core::Result<model::TokenStats>(model::TokenStats{});
        stats_reads_ = 0;
        core::LogCapture logs;

        const auto status = run(emit_all_cached_tokens(app.handle(), s));

        EXPECT_TRUE(status.ok());
        EXPECT_EQ(app.named("cache-radar-sync").size(), 1u);
        // When the page refuses the event, the recorder may have seen it already, so the count is
        // not checked for that case.
        if (!c.stats_emit_fails) {
            EXPECT_EQ(app.named("database-stats-update").size(), c.stats_events);
        }
        // Without a pool the statistics are not even asked for. With one they are read once, also
        // when the read or the emit after it fails.
        EXPECT_EQ(stats_reads_, c.with_pool ? 1 : 0);
        EXPECT_FALSE(logs.contains("[DB-SYNC]"));
        // Unreadable statistics are passed over in silence; a failed emit leaves exactly one line.
        if (c.logged) {
            EXPECT_EQ(radar_lines(logs), std::vector<std::string>{c.logged});
        } else {
            EXPECT_TRUE(radar_lines(logs).empty());
        }
    }
}

// The running system's services: the cache's listing and the pool's counts.
class EmitAllWithPoolTest : public database_pool::test::SeededPoolTest {
protected:
    void SetUp() override {
        SeededPoolTest::SetUp();
        // A fatal failure in the base set-up only leaves that function, so it is checked here
        // before the pool is published.
        if (HasFatalFailure()) return;
        app::state::set_db_pool_global(pool_);
    }
    void TearDown() override {
        // The global pointer is cleared first, so it no longer refers to the pool while the base
        // fixture shuts down.
        app::state::set_db_pool_global(nullptr);
        SeededPoolTest::TearDown();
    }
    cache::test::CleanCache clean_cache_;
    cache::test::RecordingApp app_{io_.get_executor(), clock_};
};

TEST_F(EmitAllWithPoolTest, SendsTheCachedTokensAndTheStoredCounts) {
    // Both have stored trades, so the listing keeps them.
    cache::insert_cached_token_mem("MintA", token("MintA", 20.0));
    // The better score is inserted last, so finding MintB first below shows that the listing sorts
    // by score and not by insertion.
    cache::insert_cached_token_mem("MintB", token("MintB", 80.0));

    // The runtime comes from the registry here, so the pool set in SetUp() is the one used, with
    // no fake listing or statistics.
    ASSERT_TRUE(run(emit_all_cached_tokens(app_.handle(), vexarin::testing::registry_runtime())).ok());

    ASSERT_EQ(app_.names(), (std::vector<std::string>{"cache-radar-sync", "database-stats-update"}));
    const auto tokens = app_.events()[0].payload.at("tokens");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].at("mint"), "MintB");
    EXPECT_EQ(tokens[0].at("comprehensive_score"), 80.0);
    EXPECT_EQ(tokens[1].at("mint"), "MintA");
    // Seeded: three metadata rows and four feed trades.
    EXPECT_EQ(app_.events()[1].payload.at("tokens"), 3);
    EXPECT_EQ(app_.events()[1].payload.at("transactions"), 4);
}

}  // namespace
}  // namespace vexarin::radar
