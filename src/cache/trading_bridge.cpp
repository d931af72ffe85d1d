/*
 * Holds live token records and their update times in two maps, each behind its own async lock, and
 * sweeps out entries that have grown too old. Updates and the sweep's erasures hold both write
 * locks, which keeps the maps on the same set of mints. Initialization puts a new bridge into a
 * set-once cell and then spawns the sweep, which shares ownership of it.
 */
#include "cache/trading_bridge.hpp"

#include <utility>
#include <vector>

#include "core/wall_clock.hpp"
#include "core/interval.hpp"
#include "core/process_state.hpp"
#include "core/log.hpp"

namespace vexarin::cache {
namespace {

const core::Logger LOG{"vexarin::cache::trading_bridge"};

}  // namespace

CacheTradingBridge::CacheTradingBridge(std::function<std::int64_t()> now_millis)
    : now_millis_(std::move(now_millis)),
      tokens_(std::make_shared<core::RwLock<Tokens>>()),
      last_update_ms_(std::make_shared<core::RwLock<UpdateTimes>>()) {}

std::int64_t CacheTradingBridge::now_ms() const { return now_millis_ ? now_millis_() : core::now_millis(); }

// The stamp is taken before the locks are awaited, so time spent waiting for them counts towards
// the token's age.
core::Task<void> CacheTradingBridge::update_token(std::string mint, model::LiveTokenData token) {
    auto update = update_token_at(std::move(mint), std::move(token), now_ms());
    co_await std::move(update);
}

core::Task<void> CacheTradingBridge::update_token_at(std::string mint, model::LiveTokenData token,
                                                     std::int64_t updated_at_ms) {
    // Both locks are held before either map changes. The last writer wins, even when its
    // updated_at_ms is older than the stored one.
    auto tokens = co_await tokens_->write();
    auto times = co_await last_update_ms_->write();
    (*tokens)[mint] = std::move(token);
    (*times)[mint] = updated_at_ms;
    times.unlock();
    tokens.unlock();
}

core::Task<std::optional<model::LiveTokenData>> CacheTradingBridge::get_token(std::string mint) const {
    auto tokens = co_await tokens_->read();
    auto it = tokens->find(mint);
    if (it == tokens->end()) co_return std::nullopt;
    // Copied out under the read lock, so later updates do not touch the caller's record.
    co_return it->second;
}

core::Task<std::optional<std::int64_t>> CacheTradingBridge::last_update(std::string mint) const {
    auto times = co_await last_update_ms_->read();
    auto it = times->find(mint);
    if (it == times->end()) co_return std::nullopt;
    co_return it->second;
}

core::Task<std::size_t> CacheTradingBridge::token_count() const {
    auto tokens = co_await tokens_->read();
    co_return tokens->size();
}

core::Task<std::size_t> CacheTradingBridge::cleanup_stale_data(std::uint64_t max_age_minutes) {
    // In 128 bits: neither a huge age limit nor a stamp far from now may wrap.
    const __int128 max_age_ms = static_cast<__int128>(max_age_minutes) * 60'000;
    const __int128 now = now_ms();
    std::vector<std::string> stale;
    {
        // The inner scope releases this read lock before the write lock on the same map is
        // requested; still holding it, the coroutine would wait for itself.
        auto times = co_await last_update_ms_->read();
        for (const auto& [mint, updated_at] : *times) {
            // With a limit of 10 minutes, max_age_ms is 600,000: an age of 600,000 ms stays,
            // 600,001 goes. A stamp in the future gives a negative age and stays.
            if (now - updated_at > max_age_ms) stale.push_back(mint);
        }
    }
    // With nothing stale, no write lock is taken and readers are not held up.
    if (stale.empty()) co_return 0;
    auto tokens = co_await tokens_->write();
    auto times = co_await last_update_ms_->write();
    for (const auto& mint : stale) {
        tokens->erase(mint);
        times->erase(mint);
    }
    LOG.info("🧹 [TRADING-BRIDGE] Cleaned {} stale tokens from trading cache", stale.size());
    times.unlock();
    tokens.unlock();
    co_return stale.size();
}

// The bridge is owned by the coroutine's frame, but the clock is only referenced and must outlive
// the sweep.
core::Task<void> run_bridge_cleanup(std::shared_ptr<CacheTradingBridge> bridge, core::Clock& clock) {
    core::Interval every(clock, BRIDGE_CLEANUP_PERIOD);
    for (;;) {
        co_await every.tick();
        auto sweep = bridge->cleanup_stale_data(BRIDGE_MAX_AGE_MINUTES);
        (void)co_await std::move(sweep);
    }
}

core::Status CacheTradingBridgeCell::set(std::shared_ptr<CacheTradingBridge> bridge) {
    // Check and store happen under one lock, so of two concurrent callers with a bridge just one
    // succeeds.
    std::lock_guard lock(mutex_);
    if (bridge_) return core::Status::failure("Cache-trading bridge already initialized");
    bridge_ = std::move(bridge);
    return core::Status::success();
}

std::shared_ptr<CacheTradingBridge> CacheTradingBridgeCell::get() const {
    std::lock_guard lock(mutex_);
    return bridge_;
}

CacheTradingBridgeCell& cache_trading_bridge() { return core::state<CacheTradingBridgeCell>(); }

core::Status initialize_cache_trading_bridge(core::Executor executor, CacheTradingBridgeServices services,
                                             CacheTradingBridgeCell& cell) {
    auto bridge = std::make_shared<CacheTradingBridge>(std::move(services.now_millis));
    // Stored before the sweep is spawned, so a refused bridge never gets a cleanup task.
    auto stored = cell.set(bridge);
    if (!stored) {
        LOG.warn("Failed to initialize cache-trading bridge: {}", stored.error());
        return stored;
    }
    core::Clock& clock = services.clock ? *services.clock : core::system_clock();
    // The cell has its own reference, so this one can be moved into the sweep. Being detached, the
    // task reports its end to nobody.
    asio::co_spawn(executor, run_bridge_cleanup(std::move(bridge), clock), asio::detached);
    LOG.info("✅ [CACHE-TRADING] Bridge initialized with periodic cleanup");
    return core::Status::success();
}

}  // namespace vexarin::cache
