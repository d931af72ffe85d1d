// Executing one take-profit step the exit rules decided on: sold for real
// first (real_sale.hpp) or only accounted for in simulation, then recorded
// through the pool: a real step at what its transaction proves it sold and
// brought (a transaction that cannot prove the step's sale books nothing:
// the sale is kept and read again), a simulated one at the simulated sale's
// figures (the store marks the step executed, lowers the trade's tokens and
// closes the trade when none are left), then announced
// ("take-profit-executed") unless the step closed the trade.
//
// The caller holds the trade's sale claim (swap::claim_sale) for the step.
#pragma once

#include "core/asio.hpp"
#include "runtime/runtime.hpp"
#include "trading/sell_engine_services.hpp"

namespace vexarin::trading {

// executed: recorded, the trade still open or partial; not_recorded: the
// real sale stopped before its swap was confirmed, its transaction does not
// prove the sale yet, or the record failed (the step stays pending, a signed
// sale kept); call_ended: the trade is closed or gone, or the store has the
// step booked by another path since the call read the trade (nothing sold).
core::Task<StepOutcome> execute_take_profit_step(IndividualSellEngine& engine, const runtime::AppHandlePtr& app,
                                                 const SaleInputs& inputs, const StepOrder& order);

}  // namespace vexarin::trading
