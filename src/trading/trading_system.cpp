#include "trading/trading_system.hpp"

#include <chrono>
#include <mutex>
#include <utility>

#include "core/deadlock_guard.hpp"
#include "core/log.hpp"
#include "core/process_state.hpp"
#include "model/trade_state.hpp"
#include "strategy/strategy_switch.hpp"
#include "strategy/strategy_text.hpp"

namespace vexarin::trading {
namespace {

using core::Status;
using strategy::mint8;

const core::Logger LOG{"vexarin::trading::trading_system"};

constexpr std::chrono::milliseconds kStartLockWait{200};
constexpr std::chrono::milliseconds kCleanupFlagWait{100};
constexpr std::chrono::milliseconds kInstanceLockWait{200};

struct Installed {
    std::mutex mutex;
    TradingSystemCell cell;
};

Installed& installed() { return core::state<Installed>(); }

// The strategy switch's way into the installed system.
class InstalledReload final : public strategy::TradingSystemReload {
public:
    explicit InstalledReload(std::weak_ptr<core::Mutex<TradingSystem>> cell) : cell_(std::move(cell)) {}

    core::Task<Status> reload_configuration() override {
        TradingSystemCell cell = cell_.lock();
        if (!cell) co_return Status::failure("Trading system not initialized");
        // The switch waits for the system as long as it takes: no cleanup
        // holds it across a wait.
        auto guard = co_await cell->lock();
        auto task = guard->reload_configuration();
        co_return co_await std::move(task);
    }

private:
    std::weak_ptr<core::Mutex<TradingSystem>> cell_;
};

core::Task<void> run_periodic_cleanup(std::weak_ptr<core::Mutex<TradingSystem>> weak,
                                      std::shared_ptr<core::Mutex<bool>> is_running, core::Clock* clock) {
    for (;;) {
        {
            auto flag = co_await is_running->try_lock_for(kCleanupFlagWait, *clock);
            if (!flag) {
                LOG.warn("[CLEANUP] is_running lock timeout inside periodic cleanup");
            } else if (!**flag) {
                LOG.info("[CLEANUP] Periodic cleanup task stopped");
                co_return;
            }
        }
        {
            TradingSystemCell cell = weak.lock();
            if (!cell) co_return;
            auto pass = cleanup_sell_engines(cell, *clock);
            co_await std::move(pass);
        }
        co_await clock->sleep_for(SELL_ENGINE_CLEANUP_PERIOD);
    }
}

}  // namespace

TradingSystem::TradingSystem(TradingSystemServices services, SharedConfig config)
    : services_(std::make_shared<const TradingSystemServices>(std::move(services))),
      config_(std::move(config)),
      manager_(std::make_shared<strategy::StrategyManager>(services_->pool)) {
    if (!config_) config_ = std::make_shared<core::Mutex<model::TradingConfiguration>>();
}

EngineParts TradingSystem::parts() const { return EngineParts{services_->pool, config_, price_bus_, manager_, app_}; }

core::Task<Status> TradingSystem::start(runtime::AppHandlePtr app) {
    {
        auto running = co_await is_running_->try_lock_for(kStartLockWait, *services_->clock);
        if (!running) {
            LOG.error("is_running lock timeout on start");
            co_return Status::failure("Failed to start trading system - lock timeout");
        }
        // A started system keeps its worker and engines: a second application
        // start changes nothing here.
        if (buy_engine_) {
            LOG.info("ℹ️ [TRADING-SYSTEM] Already running - start skipped");
            co_return Status::success();
        }
        **running = true;
    }

    if (services_->start_trading_bridge) services_->start_trading_bridge();

    model::TradingConfiguration current;
    {
        auto guard = co_await config_->lock();
        current = *guard;
    }
    if (auto registered = manager_->initialize_from_config(current); !registered) {
        LOG.error("❌ Failed to initialize strategy manager: {}", registered.error());
        co_return registered;
    }
    LOG.info("✅ Strategy manager initialized with active strategy: {}", current.active_strategy);

    // A sale an earlier run left unresolved holds its trade before any
    // engine looks at the trades; the chain is asked in the background.
    if (services_->hold_open_swaps) {
        auto holding = services_->hold_open_swaps();
        co_await std::move(holding);
    }

    EngineParts engine_parts{services_->pool, config_, price_bus_, manager_, app};
    BuyEngineServices engine_services =
        services_->buy_engine_services ? services_->buy_engine_services(engine_parts) : BuyEngineServices{};
    if (!engine_services.executor) engine_services.executor = services_->executor;
    if (engine_services.clock == nullptr) engine_services.clock = services_->clock;
    auto engine = std::make_unique<GlobalBuyEngine>(config_, price_bus_, std::move(engine_services));
    auto engine_start = engine->start();
    if (auto started = co_await std::move(engine_start); !started) co_return started;
    buy_engine_ = std::move(engine);
    app_ = app;

    auto engines = start_sell_engines_for_existing_trades();
    if (auto restored = co_await std::move(engines); !restored) co_return restored;

    LOG.info(" Trading System: New trade handling is fully integrated in GlobalBuyEngine - no separate listener needed");

    if (!cleanup_started_ && services_->executor) {
        cleanup_started_ = true;
        asio::co_spawn(services_->executor, run_periodic_cleanup(self, is_running_, services_->clock), asio::detached);
    }
    if (!price_feed_registered_ && services_->feed_price_bus) {
        price_feed_registered_ = true;
        services_->feed_price_bus(price_bus_);
    }
    co_return Status::success();
}

core::Task<Status> TradingSystem::start_sell_engines_for_existing_trades() {
    if (!services_->open_trades) co_return Status::success();
    auto read_task = services_->open_trades();
    auto trades = co_await std::move(read_task);
    if (!trades) co_return trades.take_error();
    LOG.info(" [TRADING-SYSTEM] Found {} open trades in cache on startup", trades->size());
    if (!services_->spawn_sell_engine) {
        if (!trades->empty()) {
            LOG.info("ℹ️ [TRADING-SYSTEM] Sell engines not part of this build yet - {} open trades left without one",
                     trades->size());
        }
        co_return Status::success();
    }
    const EngineParts engine_parts = parts();
    for (const auto& trade : *trades) {
        const std::string_view short_mint = mint8(trade.mint);
        bool present = false;
        if (services_->token_in_metadata) {
            auto check_task = services_->token_in_metadata(trade.mint);
            auto check = co_await std::move(check_task);
            if (!check) {
                LOG.warn(" [TRADE-VALIDATION] Failed to check if token {} exists: {}", short_mint, check.error());
            } else {
                present = *check;
            }
        }
        if (!present) {
            LOG.warn(" [TRADE-VALIDATION] Token {} no longer in metadata, but STARTING sell engine anyway for stop loss "
                     "protection",
                     short_mint);
        }
        if (services_->cache_token) {
            auto cache_task = services_->cache_token(trade.mint);
            auto cached = co_await std::move(cache_task);
            if (cached) {
                LOG.info(" [TRADE-RESTORE] Token {} cached: Score {}, Price ${}", short_mint,
                         strategy::num(cached->comprehensive_score), strategy::num(cached->current_price));
            } else {
                LOG.warn(" [TRADE-RESTORE] Failed to cache token {} for trade {}: {}", short_mint, trade.id,
                         cached.error());
            }
        }
        auto spawn_task = services_->spawn_sell_engine(engine_parts, trade.id);
        auto spawned = co_await std::move(spawn_task);
        if (!spawned) co_return spawned.take_error();
        register_sell_engine(trade.id, std::move(spawned->handle), std::move(spawned->stop));
        LOG.info(" [TRADING-SYSTEM] Sell engine started for trade {} ({})", trade.id, short_mint);
    }
    co_return Status::success();
}

void TradingSystem::register_sell_engine(const std::string& trade_id, TaskHandle handle,
                                         core::OneshotSender<void> stop) {
    Registered entry{std::move(handle), std::move(stop)};
    auto [it, fresh] = sell_engines_.try_emplace(trade_id, std::move(entry));
    // The earlier engine's stop sender is dropped here: it ends.
    if (!fresh) it->second = std::move(entry);
}

core::Task<Status> TradingSystem::reload_configuration() {
    strategy::ReloadTarget target;
    target.pool = services_->pool;
    target.config = config_;
    target.manager = manager_;
    target.clock = services_->clock;
    if (buy_engine_) {
        GlobalBuyEngine* engine = buy_engine_.get();
        // The caller holds the system's lock for the whole reload: the
        // engine stays.
        target.reload_buy_engine = [engine] { return engine->reload_configuration(); };
    }
    auto task = strategy::reload_configuration(target);
    co_return co_await std::move(task);
}

std::vector<TradingSystem::Leaving> TradingSystem::take_finished_sell_engines() {
    std::vector<Leaving> finished;
    for (auto it = sell_engines_.begin(); it != sell_engines_.end();) {
        if (it->second.handle.is_finished()) {
            finished.push_back(Leaving{it->first, std::move(it->second.handle), std::move(it->second.stop), false});
            it = sell_engines_.erase(it);
        } else {
            ++it;
        }
    }
    return finished;
}

std::vector<std::pair<std::string, TaskHandle>> TradingSystem::running_sell_engines() const {
    std::vector<std::pair<std::string, TaskHandle>> running;
    for (const auto& [id, entry] : sell_engines_) {
        if (!entry.handle.is_finished()) running.emplace_back(id, entry.handle);
    }
    return running;
}

std::optional<TradingSystem::Leaving> TradingSystem::take_sell_engine(const std::string& trade_id,
                                                                      const TaskHandle& expected) {
    auto it = sell_engines_.find(trade_id);
    // Replaced meanwhile by a newer engine of the trade: that one stays.
    if (it == sell_engines_.end() || !it->second.handle.same_task(expected)) return std::nullopt;
    Leaving leaving{it->first, std::move(it->second.handle), std::move(it->second.stop), true};
    sell_engines_.erase(it);
    return leaving;
}

TradingSystemCell make_trading_system(TradingSystemServices services, SharedConfig config) {
    auto cell = std::make_shared<core::Mutex<TradingSystem>>(std::move(services), std::move(config));
    if (auto guard = cell->try_lock()) (*guard)->self = cell;
    return cell;
}

core::Task<void> cleanup_sell_engines(TradingSystemCell cell, core::Clock& clock_ref) {
    if (!cell) co_return;
    std::vector<TradingSystem::Leaving> leaving;
    std::vector<std::pair<std::string, TaskHandle>> running;
    std::shared_ptr<const TradingSystemServices> services;
    core::Clock* clock = &clock_ref;
    {
        auto guard = co_await cell->try_lock_for(kInstanceLockWait, *clock);
        if (!guard) {
            LOG.warn("[CLEANUP] Trading system lock timeout while pruning finished sell engines");
            co_return;
        }
        TradingSystem& system = **guard;
        leaving = system.take_finished_sell_engines();
        running = system.running_sell_engines();
        services = system.services();
    }

    // Engines of closed trades: looked up without the lock, taken out under it.
    std::vector<std::pair<std::string, TaskHandle>> closed;
    if (services->trade_by_id) {
        for (auto& [trade_id, handle] : running) {
            auto read_task = services->trade_by_id(trade_id);
            auto trade = co_await std::move(read_task);
            if (trade && *trade && (*trade)->status == model::TradeStatus::closed) {
                closed.emplace_back(trade_id, std::move(handle));
            }
        }
    }
    if (!closed.empty()) {
        auto guard = co_await cell->try_lock_for(kInstanceLockWait, *clock);
        if (!guard) {
            LOG.warn("[CLEANUP] Trading system lock timeout while pruning finished sell engines");
        } else {
            for (auto& [trade_id, handle] : closed) {
                auto taken = (*guard)->take_sell_engine(trade_id, handle);
                if (!taken) continue;
                LOG.warn("🛑 [CLEANUP] Found engine for closed trade {} - will stop it", trade_id);
                if (taken->stop) taken->stop->send();
                leaving.push_back(std::move(*taken));
            }
        }
    }

    // Awaited with the lock released: a slow engine holds up nobody else.
    for (auto& engine : leaving) {
        auto end_task = engine.handle.join();
        auto ended = co_await std::move(end_task);
        engine.stop.reset();
        if (!engine.closed_trade) continue;
        if (ended) {
            LOG.info("🧹 Cleaned up finished sell engine for trade {}", engine.trade_id);
        } else {
            LOG.warn("⚠️ Error cleaning up sell engine for trade {}: {}", engine.trade_id, ended.error());
        }
    }
}

core::Result<TradingSystemCell> initialize_trading_system(TradingSystemServices services,
                                                          model::TradingConfiguration config) {
    Installed& slot = installed();
    std::lock_guard lock(slot.mutex);
    if (slot.cell) return core::make_error("Trading system already initialized");
    auto shared = std::make_shared<core::Mutex<model::TradingConfiguration>>(std::move(config));
    slot.cell = make_trading_system(std::move(services), std::move(shared));
    strategy::trading_system_reload_slot().set(std::make_shared<InstalledReload>(slot.cell));
    return slot.cell;
}

TradingSystemCell installed_trading_system() {
    Installed& slot = installed();
    std::lock_guard lock(slot.mutex);
    return slot.cell;
}

core::Task<Status> start_trading_system(runtime::AppHandlePtr app, core::Clock& clock) {
    TradingSystemCell cell = installed_trading_system();
    if (!cell) co_return Status::failure("Trading system not initialized");
    auto guard = co_await cell->try_lock_for(kInstanceLockWait, clock);
    if (!guard) co_return Status::failure("Trading system start failed - lock timeout");
    auto task = (*guard)->start(std::move(app));
    co_return co_await std::move(task);
}

core::Task<Status> register_sell_engine(std::string trade_id, SpawnedSellEngine engine) {
    TradingSystemCell cell = installed_trading_system();
    if (!cell) co_return Status::failure("Trading system not initialized");
    auto guard = co_await cell->try_lock_for(kInstanceLockWait);
    if (!guard) co_return Status::failure("Trading system lock timeout");
    (*guard)->register_sell_engine(trade_id, std::move(engine.handle), std::move(engine.stop));
    co_return Status::success();
}

}  // namespace vexarin::trading
