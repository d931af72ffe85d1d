// The sell engine of one open trade: its creation, its start and the loop
// that watches the trade's token on the price bus.
//
//   auto spawned = co_await spawn_for_trade(app, trade_id, pool, bus, manager, services);
//   if (spawned) co_await register_sell_engine(trade_id, std::move(*spawned));
//
// Once subscribed to its token, the engine judges the token cache's record at
// once: an update published before the subscription (between the trade's
// insert and the engine's start) is in the cache by then. The loop then waits
// for the first of three events: the stop signal (sent, or its sender
// dropped), the 1 s tick (it only counts) and an update of the trade's token,
// which runs the exit rules (exit_rules.hpp) on the token the update
// announces, whatever the cache holds at that moment: the risk rules on every
// update, the strategy exit once per candle in "timeframe" mode and on every
// update in "live" mode. A check runs to its end before the next event is
// taken, so a stop is seen only between checks. A sale that closes the trade
// does not end the engine: the trading system's cleanup stops it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/oneshot.hpp"
#include "core/result.hpp"
#include "model/trading_config.hpp"
#include "runtime/runtime.hpp"
#include "strategy/strategy_manager.hpp"
#include "trading/price_bus.hpp"
#include "trading/sell_engine_services.hpp"
#include "trading/trading_system.hpp"

namespace vexarin::trading {

// One evaluation of the trade's exit rules (check_sell_conditions's shape):
// engine, application handle, check counter, monitoring start, last reported
// P&L (read and written), whether the strategy exit runs, the update judged
// (null: the start's judgement of the token cache's record).
using SellCheck =
    std::function<core::Task<core::Status>(IndividualSellEngine&, const runtime::AppHandlePtr&, std::uint64_t,
                                           core::Clock::time_point, double&, bool, SharedPriceUpdate)>;

// The exit rules themselves (check_sell_conditions).
SellCheck default_sell_check();

// A fresh engine and the sender of its stop signal, which is never kept in
// the engine: sending on it or dropping it stops the engine.
std::pair<IndividualSellEngine, core::OneshotSender<void>> new_sell_engine(
    std::string trade_id, runtime::PoolPtr pool, std::shared_ptr<PriceUpdateBus> bus,
    std::shared_ptr<strategy::StrategyManager> manager, std::int64_t opened_at, SellEngineServicesPtr services);

// Starts the engine of a stored trade that is not closed ("open", "partial",
// …) on services->runtime.executor; the caller registers what it gets.
// Errors: "Trade not found" (also when the read fails), "Cannot start engine
// for closed trade"; nothing is spawned then.
core::Task<core::Result<SpawnedSellEngine>> spawn_for_trade(runtime::AppHandlePtr app, std::string trade_id,
                                                            runtime::PoolPtr pool,
                                                            std::shared_ptr<PriceUpdateBus> bus,
                                                            std::shared_ptr<strategy::StrategyManager> manager,
                                                            SellEngineServicesPtr services);
// The same with another check in place of the exit rules.
core::Task<core::Result<SpawnedSellEngine>> spawn_for_trade(runtime::AppHandlePtr app, std::string trade_id,
                                                            runtime::PoolPtr pool,
                                                            std::shared_ptr<PriceUpdateBus> bus,
                                                            std::shared_ptr<strategy::StrategyManager> manager,
                                                            SellEngineServicesPtr services, SellCheck check);

// The engine's task body: reads its trade (its mint, and the engine's copy of
// the trade, trade_state.hpp), subscribes to the bus and watches until
// stopped, the bus closes or a check finds the trade closed (quietly: the
// engine's own sale ends it so). Errors: the start-up reads' (the spawned task logs them). A trade
// found nowhere ends it with success.
core::Task<core::Status> run_monitoring_loop(IndividualSellEngine engine, runtime::AppHandlePtr app,
                                             SellCheck check = default_sell_check());

// The candle gate of the strategy exit, for an update at `now_ms`: every
// update in "live" mode; in "timeframe" mode (a timeframe of 0 s counts as
// 1 s) the first update of each candle, never in the trade's opening candle
// nor in the one after it. Moves `last_strategy_candle` when it lets one
// through.
bool strategy_check_due(model::TimeframeMode mode, std::uint64_t timeframe_seconds, std::int64_t opened_at,
                        std::int64_t now_ms, std::int64_t& last_strategy_candle);

}  // namespace vexarin::trading
