#include "trading/sell_engine.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <random>
#include <variant>
#include <vector>

#include "core/log.hpp"
#include "core/wakeup.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "model/trade_state.hpp"
#include "trading/buy_worker.hpp"
#include "trading/exit_rules.hpp"
#include "trading/real_sale.hpp"

namespace vexarin::trading {
namespace {

const core::Logger LOG{"vexarin::trading::sell_engine"};

constexpr std::chrono::seconds kTickPeriod{1};
constexpr std::chrono::seconds kHeartbeatPeriod{10};

using BusEvent = core::RecvResult<SharedPriceUpdate>;

// What the loop's wait gave.
struct Stop {};
using Event = std::variant<Stop, BusEvent>;

// The loop's own state (the engine record stays as its creator built it).
//
// The 1 s tick only counts, so it needs no timer of its own: the ticks are
// counted on the grid of the loop's start whenever the loop looks at the
// clock. Every tick that falls due while the loop waits is taken; of those
// that fall due while a check runs only one, late, is taken and the rest are
// skipped, as an interval that skips missed ticks would give. An idle engine
// then waits for two things only (its stop and its token), which keeps its
// memory small when a thousand of them wait.
class Watch {
public:
    Watch(IndividualSellEngine& engine, std::string mint, core::Clock& clock)
        : engine_(engine),
          mint_(std::move(mint)),
          clock_(clock),
          updates_(engine.price_bus->subscribe_mint(mint_)),
          started_(clock.now()),
          last_heartbeat_(started_),
          next_tick_(started_),
          random_(std::random_device{}()) {}

    const std::string& mint() const { return mint_; }

    // The next event. When the stop and an update are both ready one of them
    // is taken at random, so that a busy bus never starves the stop; when
    // neither is, the first of them to come.
    core::Task<Event> next() {
        take_late_tick(clock_.now());
        for (;;) {
            const bool stop = stop_ready();
            if (!held_) held_ = updates_.try_recv();
            if (stop && (!held_ || random_() % 2 == 0)) co_return Event(Stop{});
            if (held_) {
                Event event(std::in_place_type<BusEvent>, std::move(*held_));
                held_.reset();
                co_return event;
            }
            co_await wait_for_stop_or_update();
            take_ticks_until(clock_.now());
        }
    }
    std::uint64_t count = 0;
    core::Clock::time_point started() const { return started_; }
    core::Clock::time_point last_heartbeat() const { return last_heartbeat_; }
    void heartbeat_at(core::Clock::time_point at) { last_heartbeat_ = at; }
    double last_reported_pnl = std::numeric_limits<double>::quiet_NaN();
    std::int64_t last_strategy_candle = 0;

private:
    bool stop_ready() {
        if (stop_seen_) return true;
        if (!engine_.stop_receiver) return false;
        // A sent stop and a dropped sender both end the engine.
        if (engine_.stop_receiver->try_receive()) stop_seen_ = true;
        return stop_seen_;
    }

    // After a check: one tick if any fell due, the next on the grid after now.
    void take_late_tick(core::Clock::time_point now) {
        if (now < next_tick_) return;
        ++count;
        next_tick_ = now + (kTickPeriod - (now - next_tick_) % kTickPeriod);
    }
    // After a wait: every tick that fell due during it.
    void take_ticks_until(core::Clock::time_point now) {
        if (now < next_tick_) return;
        const auto due = (now - next_tick_) / kTickPeriod + 1;
        count += static_cast<std::uint64_t>(due);
        next_tick_ += due * kTickPeriod;
    }

    // Both waits on one wake-up of the engine's own: the bus wakes it for
    // this token only, the stop's sender when it sends or goes.
    core::Task<void> wait_for_stop_or_update() {
        core::detail::Wakeup wake(co_await asio::this_coro::executor);
        struct Leave {
            Watch& watch;
            core::detail::Wakeup& wake;
            ~Leave() {
                watch.updates_.unwatch(wake);
                if (watch.engine_.stop_receiver) watch.engine_.stop_receiver->unwatch(wake);
            }
        } leave{*this, wake};
        if (engine_.stop_receiver && !engine_.stop_receiver->watch(wake)) co_return;
        if (auto ready = updates_.try_recv_or_watch(wake)) {
            held_ = std::move(*ready);
            co_return;
        }
        co_await wake.wait();
    }

    IndividualSellEngine& engine_;
    std::string mint_;
    core::Clock& clock_;
    // Woken only by this token's updates: with a thousand engines on the
    // bus, the others' updates would otherwise wake every engine for nothing.
    MintUpdateReceiver updates_;
    core::Clock::time_point started_;
    core::Clock::time_point last_heartbeat_;
    core::Clock::time_point next_tick_;
    std::minstd_rand random_;
    std::optional<BusEvent> held_;
    bool stop_seen_ = false;
};

// A check that found its trade closed (by this engine's own sale, or by
// another seller): nothing is left to watch, which is no fault to warn of.
bool trade_closed(const core::Status& checked, const IndividualSellEngine& engine) {
    if (checked || checked.error_kind() != core::ErrorKind::already_closed) return false;
    LOG.debug("[SELL-ENGINE] Trade {} is closed: its engine ends", engine.trade_id);
    return true;
}

// A check that sold nothing because it waits for the chain's word on a sale
// of the trade: no failure, and its sale has said so once (real_sale.hpp).
bool being_confirmed(const core::Status& checked) { return waits_for_chain(checked.error_kind()); }

// One matching update (null: the start's judgement of the cache): the risk
// rules, then the strategy exit when its candle gate lets it through, both on
// that update. Both are awaited before the loop takes the next event. False
// once the trade is found closed: the engine ends.
core::Task<bool> handle_update(IndividualSellEngine& engine, const runtime::AppHandlePtr& app, const SellCheck& check,
                               Watch& watch, core::Clock& clock, SharedPriceUpdate update) {
    ++watch.count;
    const core::Clock::time_point now = clock.now();
    if (now - watch.last_heartbeat() >= kHeartbeatPeriod) {
        LOG.info("[SELL-ENGINE] HEARTBEAT - Trade {} processed {} updates", engine.trade_id, watch.count);
        watch.heartbeat_at(now);
    }

    auto risk_task = check(engine, app, watch.count, watch.started(), watch.last_reported_pnl, false, update);
    auto risk = co_await std::move(risk_task);
    if (trade_closed(risk, engine)) co_return false;
    if (!risk && !being_confirmed(risk)) {
        LOG.warn("[SELL-ENGINE] Risk management check failed for {}: {}", engine.trade_id, risk.error());
    }

    const SellEngineServices* services = engine.services.get();
    std::optional<core::Result<model::TradingConfiguration>> config;
    if (services && services->trading_config) {
        auto reading = services->trading_config->fresh();
        config.emplace(co_await std::move(reading));
    }
    if (!config || !*config) {
        LOG.warn("[SELL-ENGINE] Failed to get config");
        co_return true;
    }
    const auto& global = (*config)->global;
    const std::int64_t now_ms = services->runtime.now_millis ? services->runtime.now_millis() : 0;
    if (!strategy_check_due(global.timeframe_mode, global.timeframe_seconds, engine.opened_at, now_ms,
                            watch.last_strategy_candle))
        co_return true;

    auto strategy_task = check(engine, app, watch.count, watch.started(), watch.last_reported_pnl, true, update);
    auto strategy = co_await std::move(strategy_task);
    if (trade_closed(strategy, engine)) co_return false;
    if (!strategy && !being_confirmed(strategy)) {
        LOG.warn("[SELL-ENGINE] Strategy check failed for {}: {}", engine.trade_id, strategy.error());
    }
    co_return true;
}

core::Task<void> run_engine(IndividualSellEngine engine, runtime::AppHandlePtr app, SellCheck check) {
    const std::string trade_id = engine.trade_id;
    auto ended = co_await run_monitoring_loop(std::move(engine), std::move(app), std::move(check));
    if (!ended) LOG.warn("Sell engine failed for {}: {}", trade_id, ended.error());
}

// Floor of `value` to a multiple of `period` (> 0), for negative values too.
std::int64_t floor_to(std::int64_t value, std::int64_t period) {
    std::int64_t remainder = value % period;
    if (remainder < 0) remainder += period;
    return value - remainder;
}

}  // namespace

SellCheck default_sell_check() { return check_sell_conditions; }

std::pair<IndividualSellEngine, core::OneshotSender<void>> new_sell_engine(
    std::string trade_id, runtime::PoolPtr pool, std::shared_ptr<PriceUpdateBus> bus,
    std::shared_ptr<strategy::StrategyManager> manager, std::int64_t opened_at, SellEngineServicesPtr services) {
    auto [stop_tx, stop_rx] = core::oneshot<void>();
    IndividualSellEngine engine;
    engine.trade_id = std::move(trade_id);
    engine.pool = std::move(pool);
    engine.price_bus = std::move(bus);
    engine.strategy_manager = std::move(manager);
    engine.opened_at = opened_at;
    engine.services = std::move(services);
    engine.stop_receiver = std::make_shared<core::OneshotReceiver<void>>(std::move(stop_rx));
    return {std::move(engine), std::move(stop_tx)};
}

core::Task<core::Result<SpawnedSellEngine>> spawn_for_trade(runtime::AppHandlePtr app, std::string trade_id,
                                                            runtime::PoolPtr pool,
                                                            std::shared_ptr<PriceUpdateBus> bus,
                                                            std::shared_ptr<strategy::StrategyManager> manager,
                                                            SellEngineServicesPtr services) {
    co_return co_await spawn_for_trade(std::move(app), std::move(trade_id), std::move(pool), std::move(bus),
                                       std::move(manager), std::move(services), default_sell_check());
}

core::Task<core::Result<SpawnedSellEngine>> spawn_for_trade(runtime::AppHandlePtr app, std::string trade_id,
                                                            runtime::PoolPtr pool,
                                                            std::shared_ptr<PriceUpdateBus> bus,
                                                            std::shared_ptr<strategy::StrategyManager> manager,
                                                            SellEngineServicesPtr services, SellCheck check) {
    std::optional<model::TradeRecord> trade;
    if (pool) {
        // A failed read counts as a missing trade: the caller only learns
        // that there is nothing to watch.
        auto task = pool->request(database_pool::GetTradeById{trade_id});
        auto read = co_await std::move(task);
        if (read && *read) trade = std::move(**read);
    }
    if (!trade) {
        LOG.warn("[SELL-ENGINE] 🛑 Trade {} not found - cannot start engine", trade_id);
        co_return core::make_error("Trade not found");
    }
    if (trade->status == model::TradeStatus::closed) {
        LOG.warn("[SELL-ENGINE] 🛑 Refusing to start engine for already closed trade {}", trade_id);
        co_return core::make_error("Cannot start engine for closed trade");
    }
    if (!services) co_return core::make_error("Sell engine services not available");
    const core::Executor executor = services->runtime.executor;
    auto [engine, stop] = new_sell_engine(std::move(trade_id), std::move(pool), std::move(bus), std::move(manager),
                                          trade->open_date, std::move(services));
    TaskHandle handle = spawn_tracked(executor, run_engine(std::move(engine), std::move(app), std::move(check)));
    co_return SpawnedSellEngine{std::move(handle), std::move(stop)};
}

core::Task<core::Status> run_monitoring_loop(IndividualSellEngine engine, runtime::AppHandlePtr app,
                                             SellCheck check) {
    LOG.info("[SELL-ENGINE] Starting sell engine for trade {}", engine.trade_id);
    if (!engine.pool) co_return core::Status::failure("Database pool not available");
    if (!engine.price_bus) co_return core::Status::failure("Price bus not available");
    if (!check) check = default_sell_check();

    // The trade's mint, and the engine's copy of the trade for its first check.
    auto reading = read_trade_state(*engine.pool, engine.trade_id);
    auto state = co_await std::move(reading);
    if (!state) co_return state.take_error();
    if (!*state) {
        LOG.warn("[SELL-ENGINE] Trade {} not found in cache or database. Stopping engine.", engine.trade_id);
        co_return core::Status::success();
    }
    std::string mint = (*state)->trade.mint;
    engine.trade_state = std::move(*state);

    core::Clock& clock =
        engine.services && engine.services->runtime.clock ? *engine.services->runtime.clock : core::system_clock();
    Watch watch(engine, std::move(mint), clock);
    // Subscribed: what the token did before (from the trade's insert on) is
    // in the cache by now, and is judged at once rather than at the next
    // trade of the token, which may never come.
    auto first = handle_update(engine, app, check, watch, clock, nullptr);
    if (!co_await std::move(first)) co_return core::Status::success();
    for (;;) {
        Event event = co_await watch.next();
        if (std::holds_alternative<Stop>(event)) co_return core::Status::success();
        BusEvent& received = std::get<BusEvent>(event);
        if (auto* lag = std::get_if<core::Lagged>(&received)) {
            LOG.warn("[SELL-ENGINE] Lagged behind by {} price updates for trade {}", lag->missed, engine.trade_id);
            continue;
        }
        if (std::holds_alternative<core::Closed>(received)) {
            LOG.debug("[SELL-ENGINE] Price update channel closed for trade {}", engine.trade_id);
            co_return core::Status::success();
        }
        const SharedPriceUpdate& update = std::get<SharedPriceUpdate>(received);
        if (!update) continue;  // the per-mint receiver hands over only this token's updates
        auto judging = handle_update(engine, app, check, watch, clock, update);
        if (!co_await std::move(judging)) co_return core::Status::success();
    }
}

bool strategy_check_due(model::TimeframeMode mode, std::uint64_t timeframe_seconds, std::int64_t opened_at,
                        std::int64_t now_ms, std::int64_t& last_strategy_candle) {
    if (mode == model::TimeframeMode::live) return true;
    // Candle widths beyond any clock's range count as one candle since the epoch.
    const std::uint64_t seconds = std::min<std::uint64_t>(gate_timeframe_seconds(timeframe_seconds),
                                                          static_cast<std::uint64_t>(INT64_MAX / 1000));
    const std::int64_t period = static_cast<std::int64_t>(seconds) * 1000;
    const std::int64_t candle = floor_to(now_ms, period);
    // The candle after the opening one; the strategy waits for a full candle
    // of the trade's own prices before it may judge it.
    std::int64_t first = 0;
    if (__builtin_add_overflow(floor_to(opened_at, period), period, &first)) first = INT64_MAX;
    if (candle <= first || candle <= last_strategy_candle) return false;
    last_strategy_candle = candle;
    return true;
}

}  // namespace vexarin::trading
