// The fill the balance ledger's fee log records for a trade's swap, a buy's
// or a sale's: the fees the trade booked for it, and nothing else. A real
// swap books the fee its transaction paid on chain (a platform fee, where one
// is taken, is inside what the swap executed): that fee is its fill's only
// row, a network fee, never the estimate the buy was reserved by. A
// simulated swap books its estimates, and its fill logs them: the platform
// fee as the exchange fee, the priority and network fees as the network fee,
// the slippage allowance as slippage. Every writer of a trade's fill goes
// through book_trade_fill.
//
//   auto booking = book_trade_fill(ledger, booked_fill(trade.id, trade.amount_sol, booked_buy_fees(trade)));
//   co_await std::move(booking);
#pragma once

#include <memory>
#include <string>

#include "balances/balance_service.hpp"
#include "core/asio.hpp"
#include "fees/trade_fees.hpp"
#include "model/trade_record.hpp"

namespace vexarin::manual {

// The fill of `booked`, each part in whole lamports, the nearest: a fee the
// chain charged in lamports is logged as that many.
balances::TradeFillData booked_fill(std::string trade_id, double amount_sol, const fees::TradeFeesBreakdown& booked);

// The buy's fees as the stored trade booked them: a real trade's, the fee
// its transaction paid (its total_fees_sol, which its sales have not added
// to yet); a simulated one's, the platform's share of the estimate and the
// rest as network fees.
fees::TradeFeesBreakdown booked_buy_fees(const model::TradeRecord& stored);

// Logs the fill under the ledger's wallet (BalanceService::apply_trade_fill)
// and answers the ledger's word; nothing without a ledger. The caller logs a
// refusal: the trade stays as stored either way.
core::Task<core::Status> book_trade_fill(std::shared_ptr<balances::BalanceService> ledger,
                                         balances::TradeFillData fill);

}  // namespace vexarin::manual
