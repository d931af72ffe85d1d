// The trading system: the one owner of the automatic trading machinery — the
// strategy manager, the global buy engine, the registry of running sell
// engines, the shared trading configuration and the price bus.
//
//   auto system = initialize_trading_system(services, config);   // TRADING_SYSTEM, once per process
//   auto started = co_await start_trading_system(app);
//
// start, in order: the cache-trading bridge, the strategies from the
// configuration, the buy engine with its worker, one sell engine per open
// trade, the 30 s cleanup, and last the price feed: the bus is registered
// with the radar (radar/token_update_seam.hpp), which publishes every token
// update in-process. start returns at once when a buy engine already runs:
// a second start never brings a second worker or second sell engines.
//
// The instance lives behind an async mutex (TRADING_SYSTEM). The cleanup
// takes it only to collect what it removes: finished engines and engines of
// closed trades leave the registry under the lock, and they are stopped and
// awaited after the lock is released, so registering an engine never waits
// for another one's end.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async_mutex.hpp"
#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/oneshot.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"
#include "model/trade_record.hpp"
#include "model/trading_config.hpp"
#include "runtime/runtime.hpp"
#include "strategy/strategy_manager.hpp"
#include "trading/buy_worker.hpp"
#include "trading/price_bus.hpp"
#include "trading/trading_system_tasks.hpp"

namespace vexarin::trading {

inline constexpr std::chrono::seconds SELL_ENGINE_CLEANUP_PERIOD{30};

// A running sell engine as its starter hands it over.
struct SpawnedSellEngine {
    TaskHandle handle;
    core::OneshotSender<void> stop;
};

// Starts the sell engine of an open trade: "Trade not found", "Cannot start
// engine for closed trade", ...
using SellEngineSpawner =
    std::function<core::Task<core::Result<SpawnedSellEngine>>(const EngineParts& parts, std::string trade_id)>;

struct TradingSystemServices {
    runtime::PoolPtr pool;
    // The buy engine's services for these parts (its scans, pipeline and
    // execution are built around them).
    std::function<BuyEngineServices(const EngineParts&)> buy_engine_services;
    // Open and partial trades at start.
    std::function<core::Task<core::Result<std::vector<model::TradeRecord>>>()> open_trades;
    // Whether the mint still has metadata.
    std::function<core::Task<core::Result<bool>>(std::string mint)> token_in_metadata;
    // Puts the token into the token cache (computing it when needed).
    std::function<core::Task<core::Result<model::LiveTokenData>>(std::string mint)> cache_token;
    // None: the trades' sell engines are not part of this build yet.
    SellEngineSpawner spawn_sell_engine;
    // The trade as stored, for the cleanup of engines whose trade closed.
    std::function<core::Task<core::Result<std::optional<model::TradeRecord>>>(std::string trade_id)> trade_by_id;
    // Starts the cache-trading bridge (once per process).
    std::function<void()> start_trading_bridge;
    // Registers the bus as the radar's listener; none: nothing feeds the bus.
    std::function<void(std::shared_ptr<PriceUpdateBus>)> feed_price_bus;
    // Holds the swaps an earlier run left open for their poll
    // (swap_recovery.hpp's hold_open_swaps: a sale's trade claimed, so that
    // its engine never sells it again); runs before the buy engine and the
    // sell engines start. None: nothing to hold.
    std::function<core::Task<void>()> hold_open_swaps;
    std::function<std::int64_t()> now_millis;
    core::Clock* clock = &core::system_clock();
    core::Executor executor;
};

class TradingSystem;
using TradingSystemCell = std::shared_ptr<core::Mutex<TradingSystem>>;

class TradingSystem {
public:
    TradingSystem(TradingSystemServices services, SharedConfig config);

    // On the locked instance. Errors: "Failed to start trading system - lock
    // timeout", the strategies' ("Entry threshold must be >= 0"), the buy
    // engine's, the open trades' read, a sell engine's.
    core::Task<core::Status> start(runtime::AppHandlePtr app);

    // Puts the engine into the registry; an engine registered earlier under
    // the id leaves it (its stop sender is dropped, which tells it to end).
    void register_sell_engine(const std::string& trade_id, TaskHandle handle, core::OneshotSender<void> stop);

    // The reload of the strategy switch, on the locked instance: the stored
    // configuration into the shared copy, the strategies, the buy engine.
    core::Task<core::Status> reload_configuration();

    // The registry's engines that leave it in a cleanup.
    struct Leaving {
        std::string trade_id;
        TaskHandle handle;
        std::optional<core::OneshotSender<void>> stop;
        bool closed_trade = false;
    };
    // Takes the finished engines out of the registry (the first part of a
    // cleanup, under the lock).
    std::vector<Leaving> take_finished_sell_engines();
    // The running engines' trade ids with their handles.
    std::vector<std::pair<std::string, TaskHandle>> running_sell_engines() const;
    // Takes the engine out when it is still the registered one.
    std::optional<Leaving> take_sell_engine(const std::string& trade_id, const TaskHandle& expected);

    bool has_buy_engine() const { return buy_engine_ != nullptr; }
    const GlobalBuyEngine* buy_engine() const { return buy_engine_.get(); }
    std::size_t sell_engine_count() const { return sell_engines_.size(); }
    bool has_sell_engine(const std::string& trade_id) const { return sell_engines_.contains(trade_id); }
    const SharedConfig& config() const { return config_; }
    const std::shared_ptr<PriceUpdateBus>& price_bus() const { return price_bus_; }
    const std::shared_ptr<strategy::StrategyManager>& strategy_manager() const { return manager_; }
    EngineParts parts() const;
    // Shared, so that a caller may keep using them after the lock is released.
    const std::shared_ptr<const TradingSystemServices>& services() const { return services_; }

    // The cell this instance lives in (set by make_trading_system).
    std::weak_ptr<core::Mutex<TradingSystem>> self;

private:
    struct Registered {
        TaskHandle handle;
        std::optional<core::OneshotSender<void>> stop;
    };

    core::Task<core::Status> start_sell_engines_for_existing_trades();

    std::shared_ptr<const TradingSystemServices> services_;
    SharedConfig config_;
    std::shared_ptr<PriceUpdateBus> price_bus_ = std::make_shared<PriceUpdateBus>(PriceUpdateBus::DEFAULT_CAPACITY);
    std::shared_ptr<strategy::StrategyManager> manager_;
    std::unique_ptr<GlobalBuyEngine> buy_engine_;
    runtime::AppHandlePtr app_;
    bool price_feed_registered_ = false;
    bool cleanup_started_ = false;
    std::map<std::string, Registered> sell_engines_;
    std::shared_ptr<core::Mutex<bool>> is_running_ = std::make_shared<core::Mutex<bool>>(false);
};

// A trading system in a cell of its own (what TRADING_SYSTEM holds).
TradingSystemCell make_trading_system(TradingSystemServices services, SharedConfig config);

// One cleanup pass: finished engines and engines of closed trades leave the
// registry under the instance's lock (200 ms; a warning and nothing done on
// expiry); the stops are sent and the engines awaited after it is released.
core::Task<void> cleanup_sell_engines(TradingSystemCell cell, core::Clock& clock = core::system_clock());

// ---- TRADING_SYSTEM ----------------------------------------------------------

// Builds and installs the process's trading system and plugs its reload
// into the strategy switch. Error: "Trading system already initialized"
// (the new one is dropped).
core::Result<TradingSystemCell> initialize_trading_system(TradingSystemServices services,
                                                          model::TradingConfiguration config);
// The installed system, or null.
TradingSystemCell installed_trading_system();
// Starts the installed system under its lock (200 ms). Errors: "Trading
// system not initialized", "Trading system start failed - lock timeout",
// the start's.
core::Task<core::Status> start_trading_system(runtime::AppHandlePtr app, core::Clock& clock = core::system_clock());
// Registers an engine with the installed system, waiting 200 ms for its
// lock. Errors: "Trading system not initialized", "Trading system lock
// timeout".
core::Task<core::Status> register_sell_engine(std::string trade_id, SpawnedSellEngine engine);

}  // namespace vexarin::trading
