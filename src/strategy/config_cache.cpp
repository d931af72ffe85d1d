/*
 * Keeps one trading configuration in memory and goes back to the database when that copy is too
 * old or has been invalidated. A read enters through get_fresh_trading_config, takes the installed
 * cache, and either copies the held configuration or runs load_and_install first. Loads and
 * invalidations meet in a generation counter: a load notes it before reading and installs only if
 * it is unchanged afterwards. The mutexes guard the copy and the installed pointer, and neither is
 * held across a co_await. Until initialize_config_cache has succeeded, reads go straight to the
 * database and invalidations do nothing but warn.
 */
#include "strategy/config_cache.hpp"

#include <limits>
#include <utility>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/process_state.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "strategy/strategy_config_jobs.hpp"
#include "strategy/strategy_text.hpp"

namespace vexarin::strategy {
namespace {

const core::Logger LOG{"vexarin::strategy::config_cache"};

// Loads a read retries when invalidations keep landing during it; the last
// one is served without being installed.
constexpr int LOAD_ATTEMPTS = 3;

// Serves both as a lifetime too long to express in milliseconds and as the age of a copy that has
// no usable stamp.
constexpr std::int64_t NEVER = std::numeric_limits<std::int64_t>::max();

// CONFIG_CACHE: the installed cache, guarded by its mutex.
struct InstalledCache {
    std::mutex mutex;
    std::shared_ptr<ConfigCache> cache;
};

std::mutex& cell_mutex() { return core::state<InstalledCache>().mutex; }

std::shared_ptr<ConfigCache>& cell() { return core::state<InstalledCache>().cache; }

// Saturates instead of wrapping: 3600 s becomes 3600000 ms, while a product that overflows or
// exceeds the signed range becomes NEVER.
std::int64_t ttl_from_seconds(std::uint64_t seconds) {
    const auto ms = core::checked_mul(seconds, std::uint64_t{1000});
    if (!ms || *ms > static_cast<std::uint64_t>(NEVER)) return NEVER;
    return static_cast<std::int64_t>(*ms);
}

}  // namespace

ConfigCacheServices ConfigCacheServices::from(const runtime::Runtime& rt) {
    ConfigCacheServices s;
    // The lambda keeps its own copy of the runtime and asks for the pool on each load, so the pool
    // is not fixed at construction.
    s.load = [rt] { return load_trading_configuration(rt.current_pool()); };
    s.now_millis = rt.now_millis;
    s.executor = rt.executor;
    return s;
}

core::Task<core::Result<model::TradingConfiguration>> load_trading_configuration(runtime::PoolPtr pool) {
    using Out = core::Result<model::TradingConfiguration>;
    if (!pool) co_return Out::failure("Database pool not available");

    auto global_task = database_pool::get_global_trading_config(*pool);
    auto global = co_await std::move(global_task);
    if (!global) co_return global.take_error();

    auto active_task = pool->request(database_pool::GetActiveStrategy{});
    auto active = co_await std::move(active_task);
    if (!active) co_return active.take_error();
    // The name has to be settled before the next request, because it selects whose parameters are
    // read.
    std::string name = active->value_or(std::string(model::STRATEGY_RSI));

    auto params_task = pool->request(jobs::GetStrategyConfig{name});
    auto params = co_await std::move(params_task);
    if (!params) co_return params.take_error();

    model::TradingConfiguration config;
    config.global = global->value_or(model::GlobalTradingConfig{});
    // A default-constructed configuration already carries built-in strategies; without the clear
    // they would stay beside the active one.
    config.strategies.clear();
    config.strategies.emplace(name, params->value_or(model::StrategyParameters{60.0, core::Json::object()}));
    config.active_strategy = std::move(name);
    co_return config;
}

ConfigCache::ConfigCache(std::uint64_t ttl_seconds, ConfigCacheServices services)
    : services_(std::move(services)), ttl_ms_(ttl_from_seconds(ttl_seconds)) {}

// A stamp of 0, as left by invalidate, or a difference that overflows gives NEVER rather than a
// small or negative age.
std::int64_t ConfigCache::age_ms() const {
    const std::int64_t last = last_reload_ms_.load();
    if (last <= 0) return NEVER;
    return core::checked_sub(services_.now_millis(), last).value_or(NEVER);
}

bool ConfigCache::is_fresh() const {
    // An invalidation after a load's check but before its stamp leaves the
    // loaded generation behind: still stale.
    return loaded_generation_.load() == generation_.load() && age_ms() <= ttl_ms_;
}

// Returns a copy made under the lock, so a caller's configuration does not change when a later
// load replaces the held one.
model::TradingConfiguration ConfigCache::current() const {
    std::lock_guard lock(mutex_);
    return config_;
}

core::Task<core::Result<model::TradingConfiguration>> ConfigCache::load_and_install() {
    LOG.debug("🔄 [CONFIG-CACHE] Reloading configuration from database");
    core::Result<model::TradingConfiguration> loaded = core::Error{"no load"};
    for (int attempt = 0; attempt < LOAD_ATTEMPTS; ++attempt) {
        // Must be taken before the load starts. If it is 4 here and an invalidation makes it 5
        // during the read, the check below sees the difference and reads again.
        const std::uint64_t generation = generation_.load();
        auto task = services_.load();
        loaded = co_await std::move(task);
        if (!loaded) co_return loaded;
        {
            // Locked only after the await, so readers are not blocked by the database; the
            // continue below releases it before the next attempt.
            std::lock_guard lock(mutex_);
            if (generation_.load() != generation) continue;  // rows read before a change: read again
            config_ = *loaded;
            // Stores the number noted before the read, not the counter's present value, so the
            // copy is never credited with a change it may not contain.
            loaded_generation_.store(generation);
            last_reload_ms_.store(services_.now_millis());
        }
        console_line("✅ [CONFIG-CACHE] Configuration RELOADED - trading_mode: {}, trading_enabled: {}",
                     loaded->global.trading_mode, loaded->global.trading_enabled);
        co_return loaded;
    }
    LOG.warn("⚠️ [CONFIG-CACHE] Configuration changed during every reload - serving the last read uncached");
    // After three overtaken loads the caller still gets a value, but the held copy and its stamp
    // stay untouched.
    co_return loaded;
}

// Success means the database read worked; the result may still have been left uninstalled because
// of invalidations.
core::Task<core::Status> ConfigCache::reload_from_db() {
    auto task = load_and_install();
    auto loaded = co_await std::move(task);
    if (!loaded) co_return loaded.take_error();
    co_return core::Status::success();
}

core::Task<core::Result<model::TradingConfiguration>> ConfigCache::get_fresh() {
    if (!is_fresh()) {
        console_line("🔄 [CONFIG-CACHE] Cache MISS - reloading from DB (age: {}ms > TTL: {}ms)", age_ms(), ttl_ms_);
        auto task = load_and_install();
        co_return co_await std::move(task);
    }
    co_return current();
}

void ConfigCache::invalidate() {
    // The bump alone makes the copy stale, so a load that stamps its time after the reset below
    // cannot hide the invalidation.
    generation_.fetch_add(1);
    last_reload_ms_.store(0);
    console_line("🔄 [CONFIG-CACHE] Cache INVALIDATED - next access will trigger immediate reload from DB");
    LOG.info("🔄 [CONFIG-CACHE] Global cache INVALIDATED - forcing immediate reload");
    // The cache is passed as a parameter, which the coroutine keeps in its own frame. A capture
    // would live in the lambda object, which is gone once invalidate returns while the reload may
    // still be running.
    auto reload = [](std::shared_ptr<ConfigCache> self) -> core::Task<void> {
        console_line("🔄 [CONFIG-CACHE] FORCING IMMEDIATE RELOAD from DB");
        auto task = self->reload_from_db();
        auto status = co_await std::move(task);
        if (status) {
            console_line("✅ [CONFIG-CACHE] IMMEDIATE RELOAD completed");
        } else {
            LOG.error("❌ [CONFIG-CACHE] Failed to force reload: {}", status.error());
        }
    };
    // shared_from_this requires that a shared_ptr owns the cache. The reload is detached, so its
    // failure is only logged and the copy stays stale for the next read to retry.
    asio::co_spawn(services_.executor, reload(shared_from_this()), asio::detached);
}

std::shared_ptr<ConfigCache> installed_config_cache() {
    std::lock_guard lock(cell_mutex());
    return cell();
}

core::Task<core::Status> initialize_config_cache(const runtime::Runtime& rt) {
    auto cache = std::make_shared<ConfigCache>(CONFIG_CACHE_TTL_SECONDS, ConfigCacheServices::from(rt));
    LOG.info("🚀 [CONFIG-CACHE] Initializing configuration cache");
    auto task = cache->reload_from_db();
    auto loaded = co_await std::move(task);
    if (!loaded) co_return loaded;
    LOG.info("✅ [CONFIG-CACHE] Cache initialized successfully");
    {
        // Check and assignment share one lock, so of two concurrent initialisations only one
        // installs its cache. The load came earlier, so an installed cache has already read the
        // database successfully once.
        std::lock_guard lock(cell_mutex());
        if (cell()) co_return core::Status::failure("Config cache already initialized");
        cell() = std::move(cache);
    }
    LOG.info("✅ [CONFIG-CACHE] Cache installed globally (lifetime {} s)", CONFIG_CACHE_TTL_SECONDS);
    co_return core::Status::success();
}

core::Task<core::Result<model::TradingConfiguration>> get_fresh_trading_config(const runtime::Runtime& rt) {
    if (auto cache = installed_config_cache()) {
        auto task = cache->get_fresh();
        co_return co_await std::move(task);
    }
    LOG.warn("⚠️ [CONFIG-CACHE] Cache not initialized, falling back to direct DB load");
    auto task = load_trading_configuration(rt.current_pool());
    co_return co_await std::move(task);
}

void invalidate_global_config_cache() {
    auto cache = installed_config_cache();
    if (!cache) {
        LOG.warn("⚠️ [CONFIG-CACHE] Cannot invalidate - cache not initialized");
        return;
    }
    cache->invalidate();
}

}  // namespace vexarin::strategy
