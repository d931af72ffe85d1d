// The trading configuration as the buy worker and the sell engines read it:
// one process-wide copy with a lifetime (CONFIG_CACHE), so that a tick of an
// engine costs a copy in memory instead of database reads.
//
//   auto config = co_await strategy::get_fresh_trading_config(runtime);
//   if (!config) co_return config.take_error();
//
// A load assembles the stored global settings (their defaults when no row
// is stored), the active strategy's name ("rsi" when none is stored) and
// that one strategy's parameters (entry threshold 60 and empty custom
// parameters when none are stored): after the first load the strategy map
// holds the active strategy only.
//
// Freshness: a load serves reads for ttl_ms (equality still counts as fresh).
// invalidate_global_config_cache(), which the settings updates call after
// storing their change, marks the copy stale and reloads it at once in the
// background. Every invalidation bumps a generation counter; a load installs
// its result only when no invalidation happened during its database read,
// and a read retries its load when one did. So a load that read the rows
// before a change cannot put the old configuration back for a whole
// lifetime.
//
// The fee settings invalidate too (app/ hands their save this function). The
// strategy switch does not: its change arrives with the next load.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/trading_config.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::strategy {

// The lifetime of the process-wide cache.
inline constexpr std::uint64_t CONFIG_CACHE_TTL_SECONDS = 3600;

// The configuration a load assembles, read through `pool` without caching:
// "Database pool not available" without one, else the first read error.
core::Task<core::Result<model::TradingConfiguration>> load_trading_configuration(runtime::PoolPtr pool);

// What a cache needs from its surroundings.
struct ConfigCacheServices {
    // One load from the database (load_trading_configuration on the
    // registered pool in production).
    std::function<core::Task<core::Result<model::TradingConfiguration>>()> load;
    std::function<std::int64_t()> now_millis;  // Unix milliseconds
    core::Executor executor;                   // where the reload after an invalidation runs

    static ConfigCacheServices from(const runtime::Runtime& rt);
};

class ConfigCache : public std::enable_shared_from_this<ConfigCache> {
public:
    // Holds the built-in default configuration (six strategies) and counts
    // as stale until its first load.
    ConfigCache(std::uint64_t ttl_seconds, ConfigCacheServices services);

    // Loads and installs (unless invalidated meanwhile, see above). An error
    // leaves the copy and its stamp as they were.
    core::Task<core::Status> reload_from_db();
    // A copy, loaded first when stale.
    core::Task<core::Result<model::TradingConfiguration>> get_fresh();
    // Marks stale and starts the background reload; never waits.
    void invalidate();
    // The copy as it is, without any load.
    model::TradingConfiguration current() const;

    std::int64_t last_reload_ms() const { return last_reload_ms_.load(); }
    std::int64_t ttl_ms() const { return ttl_ms_; }
    std::uint64_t generation() const { return generation_.load(); }
    bool is_fresh() const;

private:
    // Loads until a load completes with no invalidation during its read (a
    // few tries); the loaded value, installed when it could be.
    core::Task<core::Result<model::TradingConfiguration>> load_and_install();
    std::int64_t age_ms() const;

    ConfigCacheServices services_;
    std::int64_t ttl_ms_;
    mutable std::mutex mutex_;  // held only to copy or replace `config_`
    model::TradingConfiguration config_;
    std::atomic<std::int64_t> last_reload_ms_{0};      // 0: stale
    std::atomic<std::uint64_t> generation_{0};         // bumped by every invalidation
    std::atomic<std::uint64_t> loaded_generation_{0};  // the generation the copy was loaded in
};

// CONFIG_CACHE: set once, never replaced; null before (or without) it.
std::shared_ptr<ConfigCache> installed_config_cache();

// Creates the process-wide cache (CONFIG_CACHE_TTL_SECONDS), loads it and
// installs it. The load's error, or "Config cache already initialized" when
// one is installed (the new one is dropped).
core::Task<core::Status> initialize_config_cache(const runtime::Runtime& rt);

// A deep copy of the current configuration: from the installed cache
// (reloading it when stale), or, without one, straight from the database
// through `rt`'s pool, after a warning.
core::Task<core::Result<model::TradingConfiguration>> get_fresh_trading_config(const runtime::Runtime& rt);

// Marks the installed cache stale and reloads it in the background; only a
// warning when none is installed. Returns at once.
void invalidate_global_config_cache();

}  // namespace vexarin::strategy
