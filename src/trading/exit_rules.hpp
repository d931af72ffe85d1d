// One evaluation of an open trade's exit rules by its sell engine, on a price
// update of its token: the trade read and priced on the token the update
// announces (the token cache's record when it carries none), its
// peak kept, then in this order the forced stop loss, the take-profit steps,
// the strategy exit (only when `strategy_check`) and the trailing stop. A
// rule that fires sells (sell_execution.hpp, take_profit_execution.hpp);
// when none fires the new price is stored and the front end told. A real
// step whose swap went through but could not be recorded (kept in
// unrecorded_sales.hpp) ends the call; the next call records it before any
// rule, whatever the price, and sells nothing else while it cannot.
#pragma once

#include <cstdint>
#include <vector>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "model/trade_record.hpp"
#include "runtime/runtime.hpp"
#include "trading/sell_engine_services.hpp"

namespace vexarin::trading {

// `update`: the update judged; null, or one without a token: the token
// cache's record. Errors: "Trade already closed" (kind already_closed: the
// engine's work is done), the trade read's, a sale's.
core::Task<core::Status> check_sell_conditions(IndividualSellEngine& engine, const runtime::AppHandlePtr& app,
                                               std::uint64_t check_count, core::Clock::time_point monitoring_start,
                                               double& last_reported_pnl, bool strategy_check,
                                               SharedPriceUpdate update = nullptr);

// The steps whose status is exactly "pending".
std::uint64_t pending_step_count(const std::vector<model::TradeStep>& steps);

}  // namespace vexarin::trading
