// The candle manager: once per candle period of the configured timeframe it
// announces "candle-closed" {comprehensive_score, mint, rsi_value, timestamp}
// for every token that traded in the last 24 hours, with the token's RSI over
// candles of that timeframe and its score from the token cache.
//
//   co_await initialize_candle_manager(rt.executor, pool, production_candle_manager_services(rt));
//   if (auto m = candle_manager().get()) co_await m->cleanup_orphaned_candles();
//
// The task ticks every second (the first tick at once) and remembers, per
// mint, the start (Unix seconds) of the period it last announced, so each
// mint gets one event per period however many ticks fall into it. Timeframe 0
// is live mode: the task keeps ticking and does nothing. The timeframe is
// read once; later configuration changes do not reach a running manager.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/async_rwlock.hpp"
#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::shell {
class AppHandle;
}
namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::cache {

inline constexpr std::chrono::seconds CANDLE_TICK_PERIOD{1};
// How far back a stored trade makes a token active.
inline constexpr std::int64_t CANDLE_ACTIVE_WINDOW_MS = 86'400'000;

// What the manager reaches besides the pool; every member may be empty.
struct CandleManagerServices {
    // The tick's clock (the system clock when null), the wall time
    // (core::now_millis when empty) and the application handle events go to
    // (no handle, no event).
    runtime::Runtime runtime;
};

// The runtime's clock, wall time and application handle.
CandleManagerServices production_candle_manager_services(const runtime::Runtime& rt);

// The start (Unix seconds) of the period of `timeframe_seconds` that holds
// `now_ms`; periods start at multiples of the timeframe. 0 for timeframe 0.
std::int64_t current_candle_start(std::int64_t now_ms, std::uint64_t timeframe_seconds);

class CandleManager {
public:
    using CandleStarts = std::unordered_map<std::string, std::int64_t>;

    CandleManager(std::shared_ptr<database_pool::DatabasePool> pool, std::uint64_t timeframe_seconds,
                  CandleManagerServices services = {});

    // Ticks every second until the process ends (or the task is cancelled).
    // The caller keeps the manager alive meanwhile (see start_candle_task).
    core::Task<void> start();

    // One tick's work: announces every active mint whose period moved on.
    core::Task<void> run_tick();

    // Mints with a stored trade in the last 24 hours, most recently traded
    // first, or the pool's error.
    core::Task<core::Result<std::vector<std::string>>> get_active_tokens();

    // Builds and emits one "candle-closed" for the mint.
    core::Task<void> on_candle_close(std::string mint);

    // Forgets every mint without an open trade and without a metadata row
    // (a failed query keeps the mint); the number forgotten.
    core::Task<std::size_t> cleanup_orphaned_candles();

    // The period last announced for the mint, if any.
    core::Task<std::optional<std::int64_t>> last_candle_start(std::string mint) const;

    std::uint64_t timeframe_seconds() const { return timeframe_seconds_; }
    // Ticks the task has taken so far (live mode included).
    std::uint64_t ticks() const { return ticks_.load(); }

private:
    std::int64_t now_ms() const;

    std::shared_ptr<database_pool::DatabasePool> pool_;
    std::uint64_t timeframe_seconds_;
    CandleManagerServices services_;
    std::shared_ptr<core::RwLock<CandleStarts>> last_candle_start_;
    std::atomic<std::uint64_t> ticks_{0};
};

// A cell that can be set once and then holds the manager for good.
class CandleManagerCell {
public:
    // Fails with "Candle manager already initialized", keeping the first.
    core::Status set(std::shared_ptr<CandleManager> manager);
    // Null until set.
    std::shared_ptr<CandleManager> get() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<CandleManager> manager_;
};

// The process's candle manager.
CandleManagerCell& candle_manager();

// Runs manager->start() detached on `executor`, the task holding the manager.
void start_candle_task(core::Executor executor, std::shared_ptr<CandleManager> manager);

// The start-up step: reads the timeframe (cache::load_timeframe_config),
// builds the manager, stores it in `cell` and starts its task. Fails with
// "Database pool not available" without a pool (nothing is built), or with
// the cell's error when a manager is already stored (nothing is started).
core::Task<core::Status> initialize_candle_manager(core::Executor executor,
                                                   std::shared_ptr<database_pool::DatabasePool> pool,
                                                   CandleManagerServices services = {},
                                                   CandleManagerCell& cell = candle_manager());

}  // namespace vexarin::cache
