/*
 * Drives the trading system through start, engine registry, cleanup, strategy switch and buy
 * scans, stepping one io_context by hand. One group of tests builds the system from fakes that
 * read the fixture's fields at call time, so a test steers a later step by changing a field. The
 * other group takes the production wiring over a Runtime and TradingPlugs, and replaces just its
 * ends, such as the buy or the balance. The token cache, the radar listener and the installed
 * system outlive a single object, so tests that touch the cache or the listener clear them at
 * their end. Locks are taken with try_lock outside coroutines, which works once the loop has
 * settled.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "balances/buy_reservations.hpp"
#include "cache/mem_cache.hpp"
#include "core/async_test_util.hpp"
#include "core/log.hpp"
#include "core/oneshot.hpp"
#include "core/process_state.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "feed/metadata_jobs.hpp"
#include "database_pool/token_jobs.hpp"
#include "radar/token_update_seam.hpp"
#include "strategy/config_cache.hpp"
#include "strategy/strategy_config_jobs.hpp"
#include "strategy/strategy_switch.hpp"
#include "support/trading_config_fake.hpp"
#include "strategy/strategy_manager.hpp"
#include "trading/buy_cost.hpp"
#include "trading/buy_in_flight.hpp"
#include "trading/trading_fixture.hpp"
#include "trading/trading_system.hpp"
#include "trading/trading_system_wiring.hpp"

namespace vexarin::trading::test {
namespace {

using namespace std::chrono_literals;
using core::Result;
using core::Status;
using TradeList = std::vector<model::TradeRecord>;

// A sell engine whose end the test decides.
struct HeldEngine {
    // Names the same task as the completion below; this is the side the system registers and
    // watches.
    TaskHandle handle;
    // Finishing this ends the task as the system sees it. It is optional so that a HeldEngine can
    // be default-constructed by the map and filled afterwards.
    std::optional<TaskHandle::Completion> completion;
    // The engine's end of the stop channel: try_receive shows whether a stop was sent or the
    // sender was dropped.
    std::optional<core::OneshotReceiver<void>> stop;
};

// Holds the fakes' inputs (fresh, open, metadata_gone, spawn_fails, stored_status) and what they
// recorded (spawned, scans, feeds, engines), so a test sets the first, runs the loop and checks
// the second.
class TradingSystemTest : public strategy::test::StrategyPoolTest {
protected:
    // Builds services whose lambdas capture the fixture and look at its fields when called, not
    // when built. A test can therefore change `open` or `fresh` after the system exists, but the
    // fixture must outlive every task that uses them.
    TradingSystemServices services() {
        TradingSystemServices s;
        s.pool = pool_;
        s.buy_engine_services = [this](const EngineParts&) {
            BuyEngineServices e;
            // Each load returns `fresh` as it stands at that moment, so a reload picks up a
            // strategy name a test has changed in the meantime.
            e.trading_config = vexarin::testing::fresh_config(
                [this]() -> core::Task<Result<model::TradingConfiguration>> { co_return fresh; });
            e.scan = [this]() -> core::Task<Status> {
                ++scans;
                co_return Status::success();
            };
            e.now_millis = [] { return kNow; };
            e.clock = &clock_;
            e.executor = io_.get_executor();
            return e;
        };
        s.open_trades = [this]() -> core::Task<Result<TradeList>> { co_return open; };
        // A mint counts as present unless the test lists it in metadata_gone.
        s.token_in_metadata = [this](std::string mint) -> core::Task<Result<bool>> {
            if (mint == "unknown") co_return core::make_error("no such table");
            co_return !metadata_gone.contains(mint);
        };
        // The id is recorded before the refusal is decided, so `spawned` lists attempts in order,
        // including the one that fails.
        s.spawn_sell_engine = [this](const EngineParts&, std::string trade_id) -> core::Task<Result<SpawnedSellEngine>> {
            spawned.push_back(trade_id);
            if (trade_id == spawn_fails) co_return core::make_error("Trade not found");
            co_return hold_engine(trade_id);
        };
        // An id without an entry gives a successful but empty result, which keeps "no such trade"
        // apart from a failed query.
        s.trade_by_id = [this](std::string trade_id) -> core::Task<Result<std::optional<model::TradeRecord>>> {
            auto it = stored_status.find(trade_id);
            if (it == stored_status.end()) co_return std::optional<model::TradeRecord>{};
            auto trade = open_trade("M", 0.1, trade_id);
            trade.status = model::parse_trade_status(it->second).value();
            co_return std::optional<model::TradeRecord>(trade);
        };
        // Counts the calls and publishes nothing, so no price update from here can wake a worker.
        s.feed_price_bus = [this](std::shared_ptr<PriceUpdateBus>) { ++feeds; };
        s.now_millis = [] { return kNow; };
        s.clock = &clock_;
        s.executor = io_.get_executor();
        return s;
    }

    // Splits a fake engine in two: the caller gets the task handle and the stop sender, as from a
    // real spawn, while `engines` keeps the completion and the stop receiver. A second call with
    // the same id overwrites the kept half, so a test that still needs the first receiver must
    // move it out before.
    SpawnedSellEngine hold_engine(const std::string& trade_id) {
        auto [handle, completion] = TaskHandle::make();
        auto [stop_tx, stop_rx] = core::oneshot<void>();
        HeldEngine& held = engines[trade_id];
        held.handle = handle;
        held.completion.emplace(std::move(completion));
        held.stop.emplace(std::move(stop_rx));
        return SpawnedSellEngine{handle, std::move(stop_tx)};
    }

    // Runs what is ready: the 30 s cleanup's first pass, which takes the
    // system's lock as soon as the start releases it.
    void settle() {
        // An io_context that ran out of work stays stopped and would run nothing more until
        // restarted, hence the restart before each poll. The loop ends at the first poll that runs
        // no handler.
        io_.restart();
        while (io_.poll() > 0) io_.restart();
    }

    // Starts the system as its callers must, with the lock held for the whole start: the guard
    // lives in the coroutine frame until the start has returned. The cell is taken by value, so
    // the frame also keeps the system alive.
    core::Task<Status> start_locked(TradingSystemCell cell) {
        auto guard = co_await cell->lock();
        auto task = guard->start(nullptr);
        co_return co_await std::move(task);
    }

    // Copies `fresh` into the system's shared configuration now. Later changes to `fresh` reach
    // the system through the loader in services(), not through this copy.
    TradingSystemCell make() {
        auto config = std::make_shared<core::Mutex<model::TradingConfiguration>>(fresh);
        return make_trading_system(services(), config);
    }

    // Plays the stored configuration: copied by make() and returned by each load of the buy
    // engine's configuration.
    model::TradingConfiguration fresh;
    TradeList open;
    std::set<std::string> metadata_gone;
    // The trade id whose spawn is refused with "Trade not found".
    std::string spawn_fails;
    std::vector<std::string> spawned;
    // The test's half of each fake engine, by trade id, with one slot per id.
    std::map<std::string, HeldEngine> engines;
    // Status text by trade id, as trade_by_id parses it; an id left out stands for a trade that is
    // not stored.
    std::map<std::string, std::string> stored_status;
    int scans = 0;
    int feeds = 0;
};

// Identity is compared as well as counts: a restart that replaced the worker would still leave one
// worker, but not the same task.
TEST_F(TradingSystemTest, StartingTwiceKeepsOneWorkerAndOneEnginePerTrade) {
    open = {open_trade("MintAAAA", 0.1, "trade_1")};
    auto cell = make();
    ASSERT_TRUE(run(start_locked(cell)));
    settle();
    TaskHandle worker;
    std::shared_ptr<PriceUpdateBus> bus;
    {
        // The guard is confined to this block because the second start awaits the same lock and
        // could not go on while the test held it.
        auto guard = cell->try_lock();
        ASSERT_TRUE(guard);
        ASSERT_TRUE((*guard)->has_buy_engine());
        // The handle and the bus are copied out so that they can be compared after the second
        // start, when the guard is gone.
        worker = (*guard)->buy_engine()->worker();
        bus = (*guard)->price_bus();
    }
    core::LogCapture log;
    ASSERT_TRUE(run(start_locked(cell)));
    settle();
    EXPECT_TRUE(log.contains("ℹ️ [TRADING-SYSTEM] Already running - start skipped"));
    auto guard = cell->try_lock();
    ASSERT_TRUE(guard);
    EXPECT_TRUE((*guard)->buy_engine()->worker().same_task(worker));
    EXPECT_FALSE(worker.is_finished());
    // A second worker listening on the bus would raise this count to 2, even if the system had
    // forgotten the first one.
    EXPECT_EQ(bus->receiver_count(), 1u);
    EXPECT_EQ(spawned, std::vector<std::string>{"trade_1"});
    EXPECT_EQ(feeds, 1);
}

// The swaps an earlier run left open are held before any engine looks at the
// trades and before the first buy scan (a sale's trade claimed, so that its
// engine never sells it again): the hold is awaited first.
TEST_F(TradingSystemTest, OpenSwapsAreHeldBeforeAnyEngineOrScanStarts) {
    auto [resume_tx, resume_rx] = core::oneshot<void>();
    // The receiver moves into shared storage so that the lambda capturing it can be copied along
    // with the services.
    auto resume = std::make_shared<decltype(resume_rx)>(std::move(resume_rx));
    bool resolving = false;
    TradingSystemServices s = services();
    s.hold_open_swaps = [&, resume]() -> core::Task<void> {
        resolving = true;
        auto waiting = resume->receive();
        (void)co_await std::move(waiting);
        // Adds a trade while the hold is under way. It can get an engine only if the open trades
        // are read after the hold has ended, which the last check of the test relies on.
        open.push_back(open_trade("MintLATE", 0.1, "recovered_1"));
    };
    open = {open_trade("MintAAAA", 0.1, "trade_1")};
    auto config = std::make_shared<core::Mutex<model::TradingConfiguration>>(fresh);
    auto cell = make_trading_system(std::move(s), config);
    // Spawned instead of run to its end, because the start cannot finish before the test sends the
    // resume signal.
    auto started = core::test::spawn(io_, start_locked(cell));
    settle();
    ASSERT_TRUE(resolving);
    EXPECT_FALSE(started->finished());
    // At this point trade_1 is already open, so an empty list shows that the start has not yet
    // come to the engines, not that it had nothing to do.
    EXPECT_TRUE(spawned.empty());
    EXPECT_EQ(scans, 0);

    ASSERT_TRUE(resume_tx.send());
    settle();
    ASSERT_TRUE(started->finished());
    ASSERT_TRUE(started->value && *started->value);
    // Both trades appear, in list order: trade_1 was there from the beginning and recovered_1 was
    // appended by the hold.
    EXPECT_EQ(spawned, (std::vector<std::string>{"trade_1", "recovered_1"}));
}

TEST_F(TradingSystemTest, StartRegistersTheStrategiesAndFailsOnAnInvalidOne) {
    // Must come before make(), which copies the configuration the strategies are registered from.
    fresh.active_strategy = "score";
    auto cell = make();
    ASSERT_TRUE(run(start_locked(cell)));
    settle();
    EXPECT_EQ(cell->try_lock().value()->strategy_manager()->active_strategy(), "score");

    // The first system keeps its own copy, so the negative threshold concerns only the system
    // built on the next line.
    fresh.strategies["bollinger"].entry_threshold = -1.0;
    auto invalid = make();
    core::LogCapture log;
    auto started = run(start_locked(invalid));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Entry threshold must be >= 0");
    EXPECT_TRUE(log.contains("❌ Failed to initialize strategy manager: Entry threshold must be >= 0"));
    // The failed strategy registration ends the start before a buy engine is installed, so no
    // worker could buy with half-registered strategies.
    EXPECT_FALSE(invalid->try_lock().value()->has_buy_engine());
}

TEST_F(TradingSystemTest, OpenTradesGetTheirEnginesUntilOneCannotBeSpawned) {
    // Three trades for three outcomes: t1 lacks metadata but is spawned, t2 is refused, and t3 is
    // not reached because the start ends at t2.
    open = {open_trade("gone0000", 0.1, "t1"), open_trade("MintBBBB", 0.1, "t2"), open_trade("MintCCCC", 0.1, "t3")};
    metadata_gone = {"gone0000"};
    spawn_fails = "t2";
    auto cell = make();
    core::LogCapture log;
    auto started = run(start_locked(cell));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Trade not found");
    // t2 is listed although it got no engine, since the fake records the attempt first; t3 is
    // absent, which shows that the loop stopped.
    EXPECT_EQ(spawned, (std::vector<std::string>{"t1", "t2"}));
    auto guard = cell->try_lock();
    EXPECT_TRUE((*guard)->has_sell_engine("t1"));
    // The failed start does not take back what it had registered: t1 stays, and t2 adds nothing.
    EXPECT_EQ((*guard)->sell_engine_count(), 1u);
    // A token without metadata still gets its engine, after the warning.
    EXPECT_TRUE(log.contains(
        " [TRADE-VALIDATION] Token gone0000 no longer in metadata, but STARTING sell engine anyway for stop loss protection"));
    // The price feed comes last: a failed start leaves the bus unfed.
    EXPECT_EQ(feeds, 0);
}

TEST_F(TradingSystemTest, ASecondEngineForATradeReplacesTheFirstAndClosesItsStop) {
    // The system is not started here; registering engines needs just the lock.
    auto cell = make();
    auto guard = cell->try_lock();
    ASSERT_TRUE(guard);
    auto first = hold_engine("t1");
    (*guard)->register_sell_engine("t1", first.handle, std::move(first.stop));
    // Moved out before the second hold_engine("t1") overwrites the slot, otherwise the first
    // engine's receiver would be lost and its stop could not be observed.
    auto first_stop = std::move(*engines["t1"].stop);
    auto second = hold_engine("t1");
    (*guard)->register_sell_engine("t1", second.handle, std::move(second.stop));
    EXPECT_EQ((*guard)->sell_engine_count(), 1u);
    // Two layers: an empty outer value would mean that nothing has happened on the channel yet,
    // and an error inside means that the sender is gone. Replacing the entry drops the first
    // sender, so the old engine sees a closed channel and not a sent stop.
    auto signal = first_stop.try_receive();
    ASSERT_TRUE(signal);
    ASSERT_FALSE(*signal);
    EXPECT_EQ(signal->error(), core::kSenderDropped);
    auto running = (*guard)->running_sell_engines();
    ASSERT_EQ(running.size(), 1u);
    // A count of 1 would also hold if the second registration had been ignored; the task's
    // identity rules that out.
    EXPECT_TRUE(running[0].second.same_task(second.handle));
}

// Four engines cover the cases of one pass: one that has already ended, one still running for a
// closed trade, one of a partial trade, and one whose trade is not stored. The last two must be
// left running.
TEST_F(TradingSystemTest, TheCleanupAwaitsStoppedEnginesWithTheLockReleased) {
    auto cell = make();
    {
        auto guard = cell->try_lock();
        ASSERT_TRUE(guard);
        for (const char* id : {"finished", "closed", "partial", "missing"}) {
            auto engine = hold_engine(id);
            (*guard)->register_sell_engine(id, engine.handle, std::move(engine.stop));
        }
    }
    // "missing" is left out on purpose, so its lookup succeeds with no trade; the pass must not
    // read that as closed.
    stored_status = {{"finished", "closed"}, {"closed", "closed"}, {"partial", "partial"}};
    // Ends this engine before the pass begins, so the pass finds a finished task and has nothing
    // to wait for.
    engines["finished"].completion->finish(Status::success());

    core::LogCapture log;
    // Spawned, because the pass stays suspended until the test finishes the "closed" engine
    // further down.
    auto pass = core::test::spawn(io_, cleanup_sell_engines(cell, clock_));
    // The engine of the closed trade is told to stop; until it ends the
    // cleanup waits for it, and the registry is free meanwhile.
    for (int i = 0; i < 1000 && !engines["closed"].stop->try_receive(); ++i) {
        // The loop's condition takes the stop signal out of the channel when it arrives. Each turn
        // waits at most 100 ms for a handler and there are 1000 turns at most, so a stop that
        // never comes fails the test instead of hanging it.
        io_.restart();
        io_.run_one_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(pass->pending());
    {
        auto guard = cell->try_lock();
        ASSERT_TRUE(guard) << "the cleanup holds the trading system while it waits for an engine";
        // Of the four registered engines the finished one and the closed one have left the
        // registry already, though the closed one has not ended: 4 - 2 = 2.
        EXPECT_EQ((*guard)->sell_engine_count(), 2u);
        EXPECT_TRUE((*guard)->has_sell_engine("partial"));
        EXPECT_TRUE((*guard)->has_sell_engine("missing"));
    }
    EXPECT_TRUE(log.contains("🛑 [CLEANUP] Found engine for closed trade closed - will stop it"));
    // Ends the engine the pass is waiting for; without this the pass would stay pending.
    engines["closed"].completion->finish(Status::success());
    for (int i = 0; i < 1000 && pass->pending(); ++i) {
        io_.restart();
        io_.run_one_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(pass->finished());
    EXPECT_TRUE(log.contains("🧹 Cleaned up finished sell engine for trade closed"));
    // The cleaned-up line ends in the trade's id, so this text would appear if the pass had logged
    // it for the engine that was finished from the beginning.
    EXPECT_FALSE(log.contains("trade finished"));
}

// The strategy switch reaches the installed system: the name is stored,
// the configuration cache marked stale, the strategies re-registered and the
// buy engine reloaded.
TEST_F(TradingSystemTest, AStrategySwitchReloadsTheRunningSystem) {
    auto installed = initialize_trading_system(services(), fresh);
    ASSERT_TRUE(installed);
    // The system is installed once per process state; a second installation is refused and leaves
    // the first in place.
    EXPECT_FALSE(initialize_trading_system(services(), fresh));
    ASSERT_TRUE(run(start_trading_system(nullptr, clock_)));
    for (const char* name : {"rsi", "score", "bollinger"}) {
        ASSERT_TRUE(run(pool_->request(strategy::jobs::SaveStrategyConfig{name, {60.0, core::Json::object()}})));
    }

    std::vector<std::string> steps;
    strategy::StrategySwitchServices s;
    s.pool = [this]() -> core::Task<std::shared_ptr<database_pool::DatabasePool>> { co_return pool_; };
    // Stands in for the configuration cache and notes when it is invalidated, so that the order
    // against the reload can be checked.
    s.trading_config = vexarin::testing::config_invalidation([&] { steps.push_back("invalidate"); });
    s.reload_trading_system = [&]() -> core::Task<Status> {
        steps.push_back("reload");
        // After noting the step it calls the real reload, which finds the installed system by
        // itself.
        co_return co_await strategy::reload_trading_system_configuration();
    };
    // The switch stores the name through the pool, but this system's loader is the fake, so
    // `fresh` has to be changed by hand to match.
    fresh.active_strategy = "rsi";  // what the buy engine's reload reads
    ASSERT_TRUE(run(strategy::set_active_strategy(s, "rsi")));
    // The order matters: a reload that ran before the invalidation could read the old
    // configuration from the cache.
    EXPECT_EQ(steps, (std::vector<std::string>{"invalidate", "reload"}));
    auto guard = (*installed)->try_lock();
    ASSERT_TRUE(guard);
    // The name must arrive in both places, the strategy manager and the configuration shared with
    // the engines, or they would disagree about the active strategy.
    EXPECT_EQ((*guard)->strategy_manager()->active_strategy(), "rsi");
    EXPECT_EQ((*guard)->config()->try_lock().value()->active_strategy, "rsi");
    guard.reset();
    // A process without the system: the switch has nothing to reload.
    core::ProcessStateScope without_system;
    // The scope above gives the process a state of its own without an installed system, so the
    // reload reports failure although `installed` still exists.
    EXPECT_FALSE(run(strategy::reload_trading_system_configuration()));
}

// The application's start task: the trading system installed and started,
// and the configuration cache set up, so that the settings commands'
// invalidations reach it. A second application start changes nothing.
TEST_F(TradingSystemTest, TheStartTaskSetsUpTheSystemAndTheConfigurationCacheOnce) {
    runtime::Runtime rt;
    rt.pool = [this] { return pool_; };
    rt.executor = io_.get_executor();
    rt.clock = &clock_;
    rt.now_millis = [] { return kNow; };

    ConsoleCapture console;
    // Returns no status: failures along the way show up in the log, which is why this test reads
    // the log and the installed state.
    run(bring_up_trading_system(rt, nullptr, TradingPlugs{}));
    settle();
    EXPECT_TRUE(console.contains("✅ [APP-INIT] Loaded trading config from database with active strategy: "));
    TradingSystemCell first = installed_trading_system();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->try_lock().value()->has_buy_engine());
    ASSERT_TRUE(strategy::installed_config_cache());
    {
        core::LogCapture log;
        strategy::invalidate_global_config_cache();
        // The missing warning shows that the invalidation found a cache set up by the start task.
        EXPECT_FALSE(log.contains("Cannot invalidate - cache not initialized"));
        settle();
    }

    core::LogCapture log;
    run(bring_up_trading_system(rt, nullptr, TradingPlugs{}));
    EXPECT_TRUE(log.contains("Failed to initialize trading system: Trading system already initialized"));
    // Compares the pointers: the refused second start must leave the very same system installed,
    // not an equal one.
    EXPECT_EQ(installed_trading_system(), first);

    // The wiring leaves a process-wide listener behind; it is removed so that a later token update
    // does not reach this test's system.
    radar::set_token_update_listener(nullptr);
}

// The whole road with stand-ins only at its end: a token rebuilt by the radar
// reaches the bus, the worker scans the cache, the pipeline approves it with
// the stored "score" strategy and hands it to the buy execution.
TEST_F(TradingSystemTest, ATokenUpdateOfTheRadarLeadsToABuy) {
    // The entry threshold is 60 and the token below scores 70, so the "score" strategy approves
    // it.
    ASSERT_TRUE(run(pool_->request(strategy::jobs::SaveStrategyConfig{"score", {60.0, core::Json::object()}})));
    ASSERT_TRUE(run(pool_->request(strategy::jobs::SetActiveStrategy{"score"})));

    runtime::Runtime rt;
    rt.pool = [this] { return pool_; };
    rt.executor = io_.get_executor();
    rt.clock = &clock_;
    rt.now_millis = [] { return kNow; };
    std::vector<BuyOrder> orders;
    TradingPlugs plugs;
    plugs.available_sol = []() -> core::Task<Result<double>> { co_return 1.0; };
    plugs.execute_buy = [&](BuyOrder order, const EngineParts&) -> core::Task<Status> {
        orders.push_back(std::move(order));
        co_return Status::success();
    };
    TradingSystemServices production = production_trading_system_services(rt, plugs);
    // Replaces one production service so that the start sees the fixture's empty trade list and
    // spawns no sell engine.
    production.open_trades = [this]() -> core::Task<Result<TradeList>> { co_return open; };

    // Read back from the database after the two saves above, so the system starts with "score" as
    // its active strategy.
    model::TradingConfiguration stored = run(database_pool::get_trading_configuration_struct(*pool_)).value();
    auto cell = make_trading_system(production, std::make_shared<core::Mutex<model::TradingConfiguration>>(stored));
    ASSERT_TRUE(run(start_locked(cell)));

    auto hot = token("HotMint1111", 70.0);
    hot.current_market_cap = 50'000.0;
    // Goes into the cache before the update is told: the update merely wakes the worker, and the
    // scan takes its candidates from the cache.
    cache::insert_cached_token_mem(hot.mint, hot);
    radar::tell_token_updated(hot);
    // The steps between update and buy include database requests, so the loop waits for handlers
    // in real time, up to 100 ms a turn, until the first order arrives.
    for (int i = 0; i < 1000 && orders.empty(); ++i) {
        io_.restart();
        io_.run_one_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].token.mint, "HotMint1111");
    cache::remove_from_mem_cache(hot.mint);
    radar::set_token_update_listener(nullptr);
}

// With auto trading off a scan could only refuse every candidate: it says
// once, at info level, that the switch is off and looks at no token (none is
// ranked, asked of the buy tracker or printed), however many scans run.
// Switched on it scans again; switched off again it says so once more.
TEST_F(TradingSystemTest, WithAutoTradingOffTheScanSaysSoOnceAndLooksAtNoToken) {
    ASSERT_TRUE(run(pool_->request(strategy::jobs::SaveStrategyConfig{"score", {60.0, core::Json::object()}})));
    ASSERT_TRUE(run(pool_->request(strategy::jobs::SetActiveStrategy{"score"})));
    const model::TradingConfiguration stored = run(database_pool::get_trading_configuration_struct(*pool_)).value();
    // Saves the stored global settings with just the trading flag changed. The engine parts below
    // keep the earlier copy, so a scan that notices the change has read the saved settings.
    const auto switch_to = [&](bool on) {
        model::GlobalTradingConfig global = stored.global;
        global.trading_enabled = on;
        ASSERT_TRUE(run(pool_->request(database_pool::SaveGlobalTradingConfig{global})));
    };
    switch_to(false);

    runtime::Runtime rt;
    rt.pool = [this] { return pool_; };
    rt.executor = io_.get_executor();
    rt.clock = &clock_;
    rt.now_millis = [] { return kNow; };
    std::vector<std::string> asked;
    TradingPlugs plugs;
    // Candidates the tracker lets through reach the pipeline's first checks.
    bool let_through = true;
    plugs.can_attempt_buy = [&](const std::string& mint) {
        // Records the mint before answering, so `asked` also holds the candidates that are
        // refused.
        asked.push_back(mint);
        return let_through ? Status::success() : Status::failure("🚫 Buy cooldown for " + mint);
    };
    EngineParts parts;
    parts.pool = pool_;
    parts.config = std::make_shared<core::Mutex<model::TradingConfiguration>>(stored);
    parts.manager = std::make_shared<strategy::StrategyManager>(pool_, [] { return kNow; });
    ASSERT_TRUE(parts.manager->initialize_from_config(stored));
    const std::vector<std::string> mints = {"OffMint1111", "OffMint2222", "OffMint3333"};
    for (const std::string& mint : mints) cache::insert_cached_token_mem(mint, token(mint, 70.0));
    // Takes the engine's services without starting an engine, so scans happen exactly when the
    // test calls them and no worker adds one.
    const BuyEngineServices engine = production_buy_engine_services(rt, parts, plugs);

    // Counts the lines about the switch in one capture and checks the level of each on the way.
    const auto said_off = [](const core::LogCapture& log) {
        int lines = 0;
        for (const auto& r : log.records()) {
            if (r.message.find("Auto Trading DISABLED") == std::string::npos) continue;
            EXPECT_EQ(r.level, core::LogLevel::Info) << r.message;
            ++lines;
        }
        return lines;
    };
    strategy::test::ConsoleCapture console;
    {
        core::LogCapture log;
        for (int scan = 0; scan < 3; ++scan) ASSERT_TRUE(run(engine.scan()));
        // Three scans and one line: the services remember between scans that they have said it.
        EXPECT_EQ(said_off(log), 1);
    }
    EXPECT_EQ(console.lines(), std::vector<std::string>{}) << "no line per candidate";
    EXPECT_EQ(asked, std::vector<std::string>{}) << "no candidate is looked at";

    switch_to(true);
    // Refusing everyone at the tracker ends each candidate there, so the scan needs no buy
    // execution, which these plugs do not provide.
    let_through = false;
    {
        core::LogCapture log;
        ASSERT_TRUE(run(engine.scan()));
        EXPECT_EQ(said_off(log), 0);
    }
    EXPECT_EQ(asked.size(), mints.size()) << "switched on, every candidate is looked at again";

    switch_to(false);
    {
        core::LogCapture log;
        ASSERT_TRUE(run(engine.scan()));
        ASSERT_TRUE(run(engine.scan()));
        // One line again after the switch had been on: enabling it cleared the memory, and the
        // second of these two scans stays silent.
        EXPECT_EQ(said_off(log), 1);
    }
    // Still 3, the count from the scan with the switch on, so the last two scans asked about
    // nobody.
    EXPECT_EQ(asked.size(), mints.size());
    for (const std::string& mint : mints) cache::remove_from_mem_cache(mint);
}

// A buy whose swap waits for its answer holds up only its own mint: the scan
// hands it off and goes on to the next token, and the next scan does not buy
// the held mint again. While it is under way the held buy counts against the
// open trades, the SOL at risk and the balance as a stored trade would, so
// that the scan going on never buys past them.
TEST_F(TradingSystemTest, AnUnansweredBuyHoldsUpOnlyItsOwnMintAndStillCountsAgainstTheLimits) {
    ASSERT_TRUE(run(pool_->request(strategy::jobs::SaveStrategyConfig{"score", {60.0, core::Json::object()}})));
    ASSERT_TRUE(run(pool_->request(strategy::jobs::SetActiveStrategy{"score"})));
    const model::TradingConfiguration stored = run(database_pool::get_trading_configuration_struct(*pool_)).value();
    const std::string held_mint = "HeldMint1111";
    const std::string next_mint = "NextMint2222";
    // The held mint scores higher (80 against 70) and is therefore handled first; the next one
    // meets the limits while the held buy is under way.
    for (const auto& [mint, score] : {std::pair{held_mint, 80.0}, std::pair{next_mint, 70.0}}) {
        auto candidate = token(mint, score);
        candidate.current_market_cap = 50'000.0;
        cache::insert_cached_token_mem(mint, candidate);
    }

    struct Case {
        const char* name;
        // Narrows one setting of an otherwise wide configuration, so that a refused second buy can
        // be put down to that limit.
        std::function<void(model::GlobalTradingConfig&)> limit;
        double available;
        bool next_bought;
    };
    // Each buy is 0.1 SOL. With 0.15 SOL allowed at risk the held buy fits, but a second would
    // make 0.1 + 0.1 = 0.2; with one concurrent trade allowed the held buy already fills the
    // place.
    const std::vector<Case> cases = {
        {"within every limit", [](model::GlobalTradingConfig&) {}, 1.0, true},
        {"one trade at a time", [](model::GlobalTradingConfig& g) { g.max_concurrent_trades = 1; }, 1.0, false},
        {"SOL at risk for one buy", [](model::GlobalTradingConfig& g) { g.max_total_sol_at_risk = 0.15; }, 1.0, false},
        // 0.2 SOL holds one buy of 0.1 and its buffer, not two.
        {"balance for one buy", [](model::GlobalTradingConfig&) {}, 0.2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::GlobalTradingConfig global = stored.global;
        global.trading_enabled = true;
        // Wide limits as a base: two buys make 2 trades of 5 and 0.2 SOL of 5.0, so they do not
        // interfere unless the case narrows them.
        global.buy_amount_sol = 0.1;
        global.max_concurrent_trades = 5;
        global.max_total_sol_at_risk = 5.0;
        c.limit(global);
        ASSERT_TRUE(run(pool_->request(database_pool::SaveGlobalTradingConfig{global})));

        runtime::Runtime rt;
        rt.pool = [this] { return pool_; };
        rt.executor = io_.get_executor();
        rt.clock = &clock_;
        rt.now_millis = [] { return kNow; };
        // The held mint's swap answers only when the test says so; the other
        // one's at once.
        auto [release, held] = core::oneshot<void>();
        // Shared because the buy coroutine awaits it while the test goes on, and the plug's lambda
        // must remain copyable.
        auto held_answer = std::make_shared<core::OneshotReceiver<void>>(std::move(held));
        std::vector<std::string> orders;
        // The available balance as the views show it: the wallet's less what
        // the buys under way reserved, as every buy reserves (buy_cost.hpp)
        // until its swap resolves.
        const balances::AvailableSol available = [&c]() -> core::Task<Result<double>> {
            // Worked out anew at each call, so a reservation made by the held buy lowers what the
            // next candidate sees.
            co_return balances::spendable_sol(c.available, balances::buy_reservations().reserved());
        };
        TradingPlugs plugs;
        plugs.available_sol = available;
        plugs.can_attempt_buy = [](const std::string&) { return Status::success(); };
        plugs.execute_buy = [&, held_answer, held_mint](BuyOrder order, const EngineParts&) -> core::Task<Status> {
            // Noted before the reservation is tried, so a buy that failed for lack of balance
            // would still be listed. In the balance case the missing second order thus shows that
            // the scan refused the token before handing it off.
            orders.push_back(order.token.mint);
            auto reserving = reserve_buy(available, model::TradeMode::simulation, global.buy_amount_sol);
            // The reservation lives in this coroutine's frame, so the held buy keeps its SOL
            // reserved until its answer has come and the coroutine ends.
            core::Result<balances::BuyReservation> reservation = co_await std::move(reserving);
            if (!reservation) co_return reservation.take_error();
            if (order.token.mint == held_mint) {
                auto waiting = held_answer->receive();
                (void)co_await std::move(waiting);
            }
            co_return Status::success();
        };
        EngineParts parts;
        parts.pool = pool_;
        parts.config = std::make_shared<core::Mutex<model::TradingConfiguration>>(stored);
        parts.manager = std::make_shared<strategy::StrategyManager>(pool_, [] { return kNow; });
        ASSERT_TRUE(parts.manager->initialize_from_config(stored));
        const BuyEngineServices engine = production_buy_engine_services(rt, parts, plugs);

        // Gives one scan up to 500 turns of 10 ms and returns true if it finished without an
        // exception and with a success status. A scan that waited for the held buy would use up
        // the turns and return false.
        const auto scan_to_its_end = [&] {
            auto scanned = core::test::spawn(io_, engine.scan());
            for (int i = 0; i < 500 && !scanned->finished(); ++i) {
                io_.restart();
                io_.run_one_for(std::chrono::milliseconds(10));
            }
            return scanned->finished() && !scanned->error && *scanned->value;
        };
        ASSERT_TRUE(scan_to_its_end()) << "the scan waits for no buy";
        const std::vector<std::string> bought =
            c.next_bought ? std::vector<std::string>{held_mint, next_mint} : std::vector<std::string>{held_mint};
        EXPECT_EQ(orders, bought);
        EXPECT_TRUE(buys_in_flight().in_flight(held_mint));

        ASSERT_TRUE(scan_to_its_end());
        // Counts the held mint alone: the other mint's buy has already ended, so the second scan
        // may buy that one again.
        EXPECT_EQ(std::count(orders.begin(), orders.end(), held_mint), 1) << "the held mint is not bought twice";

        release.send();
        // Waits for the held buy to end before the case does. Its coroutine refers to locals of
        // this loop body such as `orders` and `global`, and its claim would otherwise block the
        // same mint in the next case.
        for (int i = 0; i < 500 && buys_in_flight().in_flight(held_mint); ++i) {
            io_.restart();
            io_.run_one_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(buys_in_flight().in_flight(held_mint)) << "the claim ends with its buy";
    }
    cache::remove_from_mem_cache(held_mint);
    cache::remove_from_mem_cache(next_mint);
}

// The engine's start announces every token the store holds metadata of, in the
// store's order, through the plug the application gives it; a refused
// announcement is logged and the next mint follows, and the start goes on.
TEST_F(TradingSystemTest, TheEngineStartAnnouncesEveryStoredToken) {
    const std::vector<std::string> stored = {"StoredMint1111", "StoredMint2222", "StoredMint3333"};
    for (const std::string& mint : stored) {
        model::TokenMetadata metadata;
        metadata.mint = mint;
        metadata.decimals = 6;
        ASSERT_TRUE(run(pool_->request(feed::jobs::InsertTokenMetadata{metadata})));
    }
    // The expected order is read from the store and not assumed from the order of insertion.
    const std::vector<std::string> listed = run(pool_->request(database_pool::ListMetadataMints{})).value();

    runtime::Runtime rt;
    rt.pool = [this] { return pool_; };
    rt.executor = io_.get_executor();
    rt.clock = &clock_;
    rt.now_millis = [] { return kNow; };
    std::vector<std::string> announced;
    TradingPlugs plugs;
    plugs.subscribe_to_token = [&](const std::string& mint) -> Result<std::string> {
        announced.push_back(mint);
        // Refuses one mint of the three, so a start that gave up at the first refusal would fall
        // short unless that mint came last.
        if (mint == "StoredMint2222") return core::make_error("subscriptions closed");
        return "V2: Subscribed to token " + mint.substr(0, 8);
    };
    core::LogCapture log;
    run(bring_up_trading_system(rt, nullptr, std::move(plugs)));
    settle();
    // Equality with the store's list checks order, completeness and the absence of repeated
    // announcements at once, with the refused mint included because the plug records it first.
    EXPECT_EQ(announced, listed);
    std::vector<std::string> sorted = announced;
    std::sort(sorted.begin(), sorted.end());
    // Guards against a listing that is itself incomplete: sorted, the announcements must be
    // exactly the three inserted mints, which are written in sorted order above.
    EXPECT_EQ(sorted, stored);
    EXPECT_TRUE(log.contains("Failed to subscribe to token StoredMint2222: subscriptions closed"));
    TradingSystemCell system = installed_trading_system();
    ASSERT_TRUE(system);
    EXPECT_TRUE(system->try_lock().value()->has_buy_engine()) << "an announcement never fails the start";
    radar::set_token_update_listener(nullptr);
}

}  // namespace
}  // namespace vexarin::trading::test
