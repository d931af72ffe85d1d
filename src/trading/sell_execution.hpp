// Selling the whole position of a trade once an exit rule fired: the forced
// stop loss and the full sale after a strategy exit or a trailing stop. In
// simulation the sale is only recorded: the trade is closed at the price of
// the simulated sale it books (the store settles realised and net P&L from
// the sale's proceeds and fees), the realtime balance told, and for the full sale the
// front end ("trade-closed", "closed-trade", analytics) and the console
// report; in real mode both hand over to real_sale.hpp. The notice of the
// closed trade goes out on its own task.
//
// The caller holds the trade's sale claim (swap::claim_sale) for the whole
// sale.
#pragma once

#include <string_view>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "fees/fees_calculator.hpp"
#include "runtime/runtime.hpp"
#include "trading/sell_engine_services.hpp"

namespace vexarin::trading {

// A closing error that means the pool's worker could not answer (it refused
// or dropped the request): the trade stays open and the next call sells again.
bool is_database_worker_issue(const core::Error& error);

// The slippage a simulated sale is priced with: the configured percentage
// plus a fixed margin.
double simulated_sale_slippage(double configured_percentage);

// The fees of a simulated sale as every simulated exit prices them: the fee
// simulation (services.simulate_sell_fees), else the estimate that stands in
// for it (services.estimate_sell_fees, else the calculator's estimate on the
// simulated sale's fixed fees). The request's slippage is used as given.
core::Task<fees::PricedSwapFees> price_simulated_sale(const SellEngineServices& services, SellFeeRequest request);

// The price and change a simulated sale is stored with: what its tokens
// brought before fees, per token, against the buy price. The fee simulation
// prices the sale on the market's quote, which is seldom the cache price that
// triggered the exit, and the trade books the quote's proceeds: its row shows
// the sale it booked. A sale without usable proceeds (or of no tokens)
// stands at `fallback_price`.
struct BookedSalePrice {
    double price = 0.0;
    double change_pct = 0.0;
};
BookedSalePrice booked_sale_price(double proceeds_sol, double tokens, double fallback_price, double buy_price);

// The forced stop loss of `tokens` (for the P&L and the real sale).
// Errors: "Stop loss execution failed: {e}", the real sale's.
core::Task<core::Status> execute_forced_stop_loss(IndividualSellEngine& engine, const runtime::AppHandlePtr& app,
                                                  const SaleInputs& inputs, double tokens);

// The full sale of `tokens`. Errors: "Trade closure failed: {e}", the real sale's.
core::Task<core::Status> execute_full_sale(IndividualSellEngine& engine, const runtime::AppHandlePtr& app,
                                           const SaleInputs& inputs, double tokens);

}  // namespace vexarin::trading
