// The buy execution's neighbours in the running system: the configuration
// cache, the wallet cache's keys, the real and simulated swaps of the swap
// wiring, the token decimals (stored metadata, this process's memory, the
// aggregator's search), the chain balance, the realtime balance manager's
// trade report, and the trade statistics event. The search asks the
// aggregator the settings name when the services are made: make them for
// each buy (cheap) so that a changed address applies to the next one.
//
//   auto services = app::production_buy_execution_services(rt, engine_config_copy);
//   auto bought = co_await trading::execute_buy(services, order);
#pragma once

#include <functional>
#include <optional>

#include "core/asio.hpp"
#include "model/trading_config.hpp"
#include "runtime/runtime.hpp"
#include "trading/buy_execution.hpp"

namespace vexarin::app {

// `fallback_config`: the buy engine's own configuration copy, taken when the
// cache fails (nothing when its lock stays taken); empty: no fallback.
trading::BuyExecutionServices production_buy_execution_services(
    const runtime::Runtime& rt,
    std::function<core::Task<std::optional<model::TradingConfiguration>>()> fallback_config = {});

}  // namespace vexarin::app
