// The cache-trading bridge: token records held for the trading side, keyed by
// mint, with the time each was last updated. A cleanup task started with the
// trading system sweeps out every token not updated for more than ten minutes,
// every 300 s (the first sweep at once).
//
//   initialize_cache_trading_bridge(executor);             // trading system start
//   if (auto b = cache_trading_bridge().get()) co_await b->update_token(mint, token);
//
// Lock order: whoever takes both maps' locks takes `tokens` first and
// `last_update_ms` second.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/async_rwlock.hpp"
#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"

namespace vexarin::cache {

inline constexpr std::chrono::seconds BRIDGE_CLEANUP_PERIOD{300};
inline constexpr std::uint64_t BRIDGE_MAX_AGE_MINUTES = 10;

class CacheTradingBridge {
public:
    using Tokens = std::unordered_map<std::string, model::LiveTokenData>;
    using UpdateTimes = std::unordered_map<std::string, std::int64_t>;

    // `now_millis`: Unix ms for ages and update stamps; core::now_millis when empty.
    explicit CacheTradingBridge(std::function<std::int64_t()> now_millis = {});

    // Stores the token, stamped now (or at `updated_at_ms`).
    core::Task<void> update_token(std::string mint, model::LiveTokenData token);
    core::Task<void> update_token_at(std::string mint, model::LiveTokenData token, std::int64_t updated_at_ms);

    core::Task<std::optional<model::LiveTokenData>> get_token(std::string mint) const;
    core::Task<std::optional<std::int64_t>> last_update(std::string mint) const;
    core::Task<std::size_t> token_count() const;

    // Drops every mint whose last update is more than `max_age_minutes` old
    // (exactly that old stays) from both maps; the number of stale mints.
    // Logs the count when there were any.
    core::Task<std::size_t> cleanup_stale_data(std::uint64_t max_age_minutes);

private:
    std::int64_t now_ms() const;

    std::function<std::int64_t()> now_millis_;
    std::shared_ptr<core::RwLock<Tokens>> tokens_;
    std::shared_ptr<core::RwLock<UpdateTimes>> last_update_ms_;
};

// The sweep: cleanup_stale_data(10) at every tick of 300 s on `clock`, the
// first at once. Runs until cancelled.
core::Task<void> run_bridge_cleanup(std::shared_ptr<CacheTradingBridge> bridge, core::Clock& clock);

// A cell that can be set once and then holds the bridge for good.
class CacheTradingBridgeCell {
public:
    // Fails with "Cache-trading bridge already initialized", keeping the first.
    core::Status set(std::shared_ptr<CacheTradingBridge> bridge);
    // Null until set.
    std::shared_ptr<CacheTradingBridge> get() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<CacheTradingBridge> bridge_;
};

// The process's bridge.
CacheTradingBridgeCell& cache_trading_bridge();

struct CacheTradingBridgeServices {
    // The sweep's clock; the system clock when null.
    core::Clock* clock = nullptr;
    std::function<std::int64_t()> now_millis;
};

// Creates the bridge, stores it in `cell` and spawns its sweep on `executor`.
// When the cell is already set it logs "Failed to initialize cache-trading
// bridge: Cache-trading bridge already initialized", starts nothing and
// returns that error.
core::Status initialize_cache_trading_bridge(core::Executor executor, CacheTradingBridgeServices services = {},
                                             CacheTradingBridgeCell& cell = cache_trading_bridge());

}  // namespace vexarin::cache
