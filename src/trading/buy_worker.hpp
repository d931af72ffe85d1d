// The global buy engine and its buy worker: the one automatic buyer. The
// worker waits for updates on the price bus; each update only decides
// whether a ranking scan runs now. In "live" mode every update scans; in
// "timeframe" mode the first update of each candle of timeframe_seconds does
// (a stored 0 counts as 1 s, so no gate ever divides by zero). Updates that
// arrive during a scan are taken together when it ends and count as one
// update: one more decision (in "live" mode one more scan, which reads the
// newest cache), never one scan each. A worker that falls more than the bus's
// capacity behind logs how many it skipped and goes on.
//
//   GlobalBuyEngine engine(config, bus, services);
//   if (auto started = co_await engine.start(); !started) ...
//
// start reloads the configuration, announces every stored token (each mint of
// the token metadata, in the order read; a listing or an announcement that
// fails is logged and passed over, never failing the start), subscribes to
// the bus and spawns the worker; a second start replaces the worker (the
// first one's stop signal is dropped, so it ends). Destroying the engine ends
// its worker too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async_mutex.hpp"
#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/oneshot.hpp"
#include "core/result.hpp"
#include "fees/trading_config_access.hpp"
#include "model/trading_config.hpp"
#include "runtime/runtime.hpp"
#include "strategy/strategy_manager.hpp"
#include "trading/buy_signal.hpp"
#include "trading/price_bus.hpp"
#include "trading/trading_system_tasks.hpp"

namespace vexarin::trading {

// The trading system's shared parts that the engine, its scans and the buy
// execution work with.
struct EngineParts {
    runtime::PoolPtr pool;
    SharedConfig config;
    std::shared_ptr<PriceUpdateBus> bus;
    std::shared_ptr<strategy::StrategyManager> manager;
    runtime::AppHandlePtr app;
};

// The candle width the gates use: timeframe_seconds, at least 1.
std::uint64_t gate_timeframe_seconds(std::uint64_t timeframe_seconds);

// The worker's cadence: whether an update at `now_ms` starts a scan.
class ScanCadence {
public:
    bool should_scan(model::TimeframeMode mode, std::uint64_t timeframe_seconds, std::int64_t now_ms);
    std::int64_t last_candle_start() const { return last_candle_start_; }

private:
    std::int64_t last_candle_start_ = 0;
};

struct BuyEngineServices {
    // The configuration cache's copy (its fresh()).
    fees::TradingConfigAccessPtr trading_config;
    // One ranking scan; its failure is logged by the worker.
    std::function<core::Task<core::Status>()> scan;
    // The mints of the stored token metadata, in the store's order, and the
    // announcement start makes of each (the page's subscribe_to_token). Either
    // may be left empty: nothing is announced then.
    std::function<core::Task<core::Result<std::vector<std::string>>>()> stored_mints;
    std::function<core::Result<std::string>(const std::string& mint)> subscribe_to_token;
    std::function<std::int64_t()> now_millis;
    core::Clock* clock = &core::system_clock();
    core::Executor executor;
};

class GlobalBuyEngine {
public:
    GlobalBuyEngine(SharedConfig config, std::shared_ptr<PriceUpdateBus> bus, BuyEngineServices services);
    GlobalBuyEngine(const GlobalBuyEngine&) = delete;
    GlobalBuyEngine& operator=(const GlobalBuyEngine&) = delete;

    // Errors: "Failed to start Global Buy Engine - lock timeout", the reload's.
    core::Task<core::Status> start();
    // Replaces the shared configuration by the cache's fresh copy. Errors: the
    // read's, "Configuration reload failed - lock timeout".
    core::Task<core::Status> reload_configuration();

    const SharedConfig& config() const { return config_; }
    // The current worker's handle (empty before the first start).
    const TaskHandle& worker() const { return worker_; }

private:
    SharedConfig config_;
    std::shared_ptr<PriceUpdateBus> bus_;
    std::shared_ptr<const BuyEngineServices> services_;
    std::shared_ptr<core::Mutex<bool>> is_running_ = std::make_shared<core::Mutex<bool>>(false);
    std::optional<core::OneshotSender<void>> stop_sender_;
    TaskHandle worker_;
};

}  // namespace vexarin::trading
