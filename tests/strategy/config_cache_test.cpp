/*
 * Tests the cached trading configuration in two settings. ConfigCacheTest drives a ConfigCache by
 * hand: reads and background reloads queue up in Loads, the test answers them in an order it
 * chooses, and settle() lets the waiting coroutines go on, so races between reads and
 * invalidations can be replayed exactly. GlobalConfigCacheTest runs the process-wide cache against
 * a database and checks what a load assembles, and how reads behave before installation, while
 * cached and after an invalidation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "core/async_test_util.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/oneshot.hpp"
#include "strategy/config_cache.hpp"
#include "strategy/strategy_fixture.hpp"

namespace vexarin::strategy::test {
namespace {

using Config = model::TradingConfiguration;
using Loaded = core::Result<Config>;

// A configuration told apart by its buy amount.
Config config_buying(double sol) {
    // The single "rsi" strategy also makes this differ from a default Config, which holds six, so
    // a comparison with Config{} shows whether it was installed.
    Config c;
    c.global.buy_amount_sol = sol;
    c.active_strategy = "rsi";
    c.strategies = {{"rsi", {60.0, core::Json::object()}}};
    return c;
}

// Loads that wait until the test answers them, in the order they were asked.
class Loads {
public:
    // The coroutine reaches pending_ through the closure and its captured pointer, not through a
    // copy in its own frame. The returned function and this object must therefore still exist when
    // a load starts.
    std::function<core::Task<Loaded>()> loader() {
        return [this]() -> core::Task<Loaded> {
            auto [tx, rx] = core::oneshot<Loaded>();
            // Queued before the wait, so pending() counts the load as soon as it has started.
            pending_.push_back(std::move(tx));
            auto reply = co_await rx.receive();
            // An empty reply becomes an ordinary load failure, so the reader still gets a Result.
            if (!reply) co_return Loaded::failure("load dropped");
            co_return std::move(*reply);
        };
    }
    std::size_t pending() const { return pending_.size(); }
    // Answers the `index`-th waiting load.
    void answer(Loaded value, std::size_t index = 0) {
        // Removing an entry shifts the later ones down: after index 1 of two loads is answered,
        // the other is still index 0. A failed assertion returns from this helper only, not from
        // the calling test.
        ASSERT_LT(index, pending_.size());
        // The sender leaves the queue before it sends, so the count is already right when the
        // waiting load carries on.
        auto tx = std::move(pending_[index]);
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
        tx.send(std::move(value));
    }

private:
    std::deque<core::OneshotSender<Loaded>> pending_;
};

// Nothing here moves by itself: coroutines advance when io_ is run, and time changes when a test
// writes now_.
class ConfigCacheTest : public ::testing::Test {
protected:
    // Each call gives a separate cache, but they all share this fixture's loads, clock and
    // executor through captured pointers, so a cache must not be used after the fixture is gone.
    std::shared_ptr<ConfigCache> make_cache() {
        ConfigCacheServices s;
        s.load = loads_.loader();
        s.now_millis = [this] { return now_; };
        s.executor = io_.get_executor();
        return std::make_shared<ConfigCache>(CONFIG_CACHE_TTL_SECONDS, std::move(s));
    }

    void settle() { core::VirtualClock::run_ready(io_); }

    // Starts a read and runs it as far as it gets. If the copy is fresh the outcome is already
    // finished; otherwise the read sits in loads_ and the caller must answer it and settle again.
    std::shared_ptr<core::test::Outcome<Loaded>> read(ConfigCache& cache) {
        auto outcome = core::test::spawn(io_, cache.get_fresh());
        settle();
        return outcome;
    }

    // Loads the cache once with `config` at the current time.
    void load(ConfigCache& cache, const Config& config) {
        auto outcome = read(cache);
        ASSERT_EQ(loads_.pending(), 1u);
        loads_.answer(config);
        settle();
        ASSERT_TRUE(outcome->finished());
    }

    ConsoleCapture console_;
    asio::io_context io_;
    Loads loads_;
    std::int64_t now_ = 1'700'000'000'000;
};

TEST_F(ConfigCacheTest, ANewCacheHoldsTheDefaultsAndLoadsOnItsFirstRead) {
    auto cache = make_cache();
    EXPECT_EQ(cache->current(), Config{});
    EXPECT_EQ(cache->current().strategies.size(), 6u);
    // A stamp of 0 marks a copy that was not loaded, or was invalidated.
    EXPECT_EQ(cache->last_reload_ms(), 0);
    EXPECT_EQ(cache->ttl_ms(), 3'600'000);
    EXPECT_FALSE(cache->is_fresh());

    auto first = read(*cache);
    EXPECT_EQ(loads_.pending(), 1u);
    // The age of a cache that has not loaded is reported as the largest 64-bit integer, not as
    // now_ minus 0.
    EXPECT_TRUE(console_.contains("🔄 [CONFIG-CACHE] Cache MISS - reloading from DB (age: 9223372036854775807ms > "
                                  "TTL: 3600000ms)"));
    loads_.answer(config_buying(0.5));
    settle();
    ASSERT_TRUE(first->finished() && first->value->ok());
    EXPECT_EQ((*first->value)->global.buy_amount_sol, 0.5);
    EXPECT_EQ(cache->last_reload_ms(), now_);
    EXPECT_TRUE(console_.contains(
        "✅ [CONFIG-CACHE] Configuration RELOADED - trading_mode: simulation, trading_enabled: true"));
}

TEST_F(ConfigCacheTest, TheLifetimeBoundaryIsStillFresh) {
    struct Case {
        std::int64_t age_ms;
        bool reloads;
    };
    // A copy is stale only when its age exceeds the lifetime: 3,600,000 ms is still served from
    // memory, 3,600,001 ms reloads.
    for (const auto& c : {Case{0, false}, Case{3'600'000, false}, Case{3'600'001, true}}) {
        auto cache = make_cache();
        load(*cache, config_buying(0.5));
        now_ += c.age_ms;
        auto outcome = read(*cache);
        EXPECT_EQ(loads_.pending(), c.reloads ? 1u : 0u) << c.age_ms;
        if (c.reloads) {
            loads_.answer(config_buying(0.7));
            settle();
        }
        ASSERT_TRUE(outcome->finished() && outcome->value->ok()) << c.age_ms;
        EXPECT_EQ((*outcome->value)->global.buy_amount_sol, c.reloads ? 0.7 : 0.5) << c.age_ms;
        // Puts the clock back so that the next case starts from the same time with its own new
        // cache.
        now_ -= c.age_ms;
    }
}

TEST_F(ConfigCacheTest, AfterAnInvalidationTheNextReadReloadsBeforeTheBackgroundReloadEnds) {
    auto cache = make_cache();
    load(*cache, config_buying(0.5));
    cache->invalidate();
    settle();
    // The stamp is cleared at once, while the background reload is still waiting for its answer.
    // That is what sends the next read to the loader.
    EXPECT_EQ(cache->last_reload_ms(), 0);
    EXPECT_EQ(cache->generation(), 1u);
    EXPECT_EQ(loads_.pending(), 1u);  // the background reload
    EXPECT_TRUE(console_.contains("🔄 [CONFIG-CACHE] Cache INVALIDATED - next access will trigger immediate reload from DB"));
    EXPECT_TRUE(console_.contains("🔄 [CONFIG-CACHE] FORCING IMMEDIATE RELOAD from DB"));

    auto outcome = read(*cache);
    EXPECT_EQ(loads_.pending(), 2u);  // the read does not wait for the background one
    // Index 1 is the read's own load; the background reload, asked first, stays at index 0 until
    // it is answered below.
    loads_.answer(config_buying(0.9), 1);
    settle();
    ASSERT_TRUE(outcome->finished());
    EXPECT_EQ((*outcome->value)->global.buy_amount_sol, 0.9);
    loads_.answer(config_buying(0.9));
    settle();
    EXPECT_TRUE(console_.contains("✅ [CONFIG-CACHE] IMMEDIATE RELOAD completed"));
    EXPECT_TRUE(cache->is_fresh());
}

// A read that loaded the rows before a settings change must not install them
// after the change's own reload has: it reads again.
TEST_F(ConfigCacheTest, ALoadThatStraddlesAnInvalidationIsNotInstalled) {
    auto cache = make_cache();
    auto slow = read(*cache);  // its load reads the old rows...
    ASSERT_EQ(loads_.pending(), 1u);
    cache->invalidate();  // ...the change is stored and announced...
    settle();
    ASSERT_EQ(loads_.pending(), 2u);
    loads_.answer(config_buying(0.9), 1);  // ...and its background reload finishes first
    settle();
    EXPECT_EQ(cache->current().global.buy_amount_sol, 0.9);

    // The generation moved from 0 to 1 while this load was waiting, so its 0.1 must be dropped
    // although it arrived last and without an error.
    loads_.answer(config_buying(0.1));  // the slow read's old rows arrive
    settle();
    EXPECT_EQ(cache->current().global.buy_amount_sol, 0.9);
    ASSERT_EQ(loads_.pending(), 1u);  // it reads again
    loads_.answer(config_buying(0.9));
    settle();
    ASSERT_TRUE(slow->finished());
    EXPECT_EQ((*slow->value)->global.buy_amount_sol, 0.9);
    EXPECT_EQ(cache->current().global.buy_amount_sol, 0.9);
    EXPECT_TRUE(cache->is_fresh());
}

// A read makes at most three attempts. Each one here is overtaken by an invalidation, so the
// values 0.1 and 0.2 are discarded and the third, 0.3, is returned to the caller without being
// stored.
TEST_F(ConfigCacheTest, InvalidationsDuringEveryAttemptServeTheLastReadUncached) {
    auto cache = make_cache();
    auto outcome = read(*cache);
    core::LogCapture log;
    for (int attempt = 0; attempt < 3; ++attempt) {
        cache->invalidate();
        settle();
        // The read's current attempt is at index 0 and the background reload of this round at
        // index 1.
        ASSERT_EQ(loads_.pending(), 2u) << attempt;
        loads_.answer(Loaded::failure("background fails"), 1);  // keep the stamp at 0
        settle();
        loads_.answer(config_buying(0.1 * (attempt + 1)));
        settle();
    }
    ASSERT_TRUE(outcome->finished());
    // Compared with a tolerance because 0.1 * 3 is not exactly 0.3 in binary floating point.
    EXPECT_DOUBLE_EQ((*outcome->value)->global.buy_amount_sol, 0.3);
    EXPECT_EQ(cache->current(), Config{});
    EXPECT_FALSE(cache->is_fresh());
    EXPECT_TRUE(log.contains("❌ [CONFIG-CACHE] Failed to force reload: background fails"));
}

TEST_F(ConfigCacheTest, AFailedLoadLeavesTheCopyAndItsStampAndTheNextReadTriesAgain) {
    auto cache = make_cache();
    load(*cache, config_buying(0.5));
    const auto stamp = cache->last_reload_ms();
    // One millisecond past the lifetime, so the next read has to load.
    now_ += 3'600'001;
    auto failed = read(*cache);
    loads_.answer(Loaded::failure("Database pool disconnected"));
    settle();
    ASSERT_TRUE(failed->finished());
    // The caller gets the error, not the expired copy, even though that copy stays in the cache.
    ASSERT_FALSE(failed->value->ok());
    EXPECT_EQ(failed->value->error(), "Database pool disconnected");
    EXPECT_EQ(cache->last_reload_ms(), stamp);
    EXPECT_EQ(cache->current().global.buy_amount_sol, 0.5);
    auto again = read(*cache);
    EXPECT_EQ(loads_.pending(), 1u);
    loads_.answer(config_buying(0.6));
    settle();
    EXPECT_EQ((*again->value)->global.buy_amount_sol, 0.6);
}

// The process-wide cache over a real database file.
class GlobalConfigCacheTest : public StrategyPoolTest {
protected:
    // The callbacks look up pool_ and now_ on every call, so a later change is seen at once, and a
    // test may replace rt_.pool to simulate a missing database.
    void SetUp() override {
        StrategyPoolTest::SetUp();
        rt_.pool = [this] { return pool_; };
        rt_.executor = io_.get_executor();
        rt_.now_millis = [this] { return now_; };
    }

    runtime::Runtime rt_;
    std::int64_t now_ = 1'700'000'000'000;
    ConsoleCapture console_;
};

TEST_F(GlobalConfigCacheTest, ALoadAssemblesTheActiveStrategyWithItsDefaults) {
    struct Case {
        const char* name;
        const char* setup_sql;
        std::string active;
        model::StrategyParameters params;
    };
    // In both cases the strategy falls back to 60.0 and an empty object; only the name depends on
    // what is stored.
    const Case cases[] = {
        {"nothing stored", "DELETE FROM active_strategy; DELETE FROM strategy_configs", "rsi",
         {60.0, core::Json::object()}},
        {"stored name without parameters",
         "INSERT INTO active_strategy (id, strategy_name) VALUES (1, 'degen'); DELETE FROM strategy_configs",
         "degen", {60.0, core::Json::object()}},
    };
    for (const auto& c : cases) {
        side().exec(c.setup_sql);
        auto loaded = run(load_trading_configuration(pool_));
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->active_strategy, c.active) << c.name;
        // A loaded configuration carries just the active strategy, unlike the six of a default
        // one.
        ASSERT_EQ(loaded->strategies.size(), 1u) << c.name;
        EXPECT_EQ(loaded->strategies.at(c.active), c.params) << c.name;
    }
    // "degen" is still the active name from the last case, so the next load must pick up these
    // saved parameters instead of the defaults.
    on_worker(database_pool::Worker::write, [](database::Database& db) {
        ASSERT_TRUE(db.save_strategy_config("degen", {5.0, {{"k", 1}}}));
    });
    forget_global_config();
    auto loaded = run(load_trading_configuration(pool_));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->strategies.at("degen"), (model::StrategyParameters{5.0, {{"k", 1}}}));
    EXPECT_EQ(loaded->global, model::GlobalTradingConfig{});

    // A null pool has to come back as an error result.
    auto unpooled = run(load_trading_configuration(nullptr));
    ASSERT_FALSE(unpooled);
    EXPECT_EQ(unpooled.error(), "Database pool not available");
}

// The steps build on each other and on no cache being installed at the start: the first
// invalidation and read depend on its absence, the rest on its presence.
TEST_F(GlobalConfigCacheTest, InstalledOnceAndReadWithoutTheDatabaseUntilInvalidated) {
    core::LogCapture log;
    invalidate_global_config_cache();
    EXPECT_TRUE(log.contains("⚠️ [CONFIG-CACHE] Cannot invalidate - cache not initialized"));

    // Without the cache every read goes to the database.
    auto direct = run(get_fresh_trading_config(rt_));
    ASSERT_TRUE(direct);
    EXPECT_TRUE(log.contains("⚠️ [CONFIG-CACHE] Cache not initialized, falling back to direct DB load"));

    // Stored before the cache is installed, so the first cached copy holds timeframe mode.
    store_timeframe(model::TimeframeMode::timeframe, 5);
    ASSERT_TRUE(run(initialize_config_cache(rt_)));
    EXPECT_TRUE(log.contains("🚀 [CONFIG-CACHE] Initializing configuration cache"));
    EXPECT_TRUE(log.contains("✅ [CONFIG-CACHE] Cache initialized successfully"));
    auto second = run(initialize_config_cache(rt_));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "Config cache already initialized");

    // Changes the database without announcing it, which is how the next read shows that it did not
    // go there.
    store_timeframe(model::TimeframeMode::live, 9);
    auto cached = run(get_fresh_trading_config(rt_));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->global.timeframe_mode, model::TimeframeMode::timeframe);  // served from memory

    // Clears the stamp, so the read that follows must load the live mode and 9 seconds stored
    // above.
    invalidate_global_config_cache();
    auto fresh = run(get_fresh_trading_config(rt_));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->global.timeframe_mode, model::TimeframeMode::live);
    EXPECT_EQ(fresh->global.timeframe_seconds, 9u);
}

// After a failed installation there is still no cache, so the later read takes the direct path and
// reports the same pool error.
TEST_F(GlobalConfigCacheTest, AFailedFirstLoadInstallsNothing) {
    rt_.pool = [] { return nullptr; };
    auto failed = run(initialize_config_cache(rt_));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Database pool not available");
    EXPECT_EQ(installed_config_cache(), nullptr);
    auto read = run(get_fresh_trading_config(rt_));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "Database pool not available");
}

}  // namespace
}  // namespace vexarin::strategy::test
