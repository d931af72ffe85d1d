// How the buy and sell engines report their trades to the realtime balance
// manager, and how the buy engine asks what it may spend:
//
//   co_await balances::on_trade_created(hooks, trade.id, trade.amount_sol);
//   co_await balances::on_trade_closed(hooks, trade.id, settlement.realized_pnl, trade.amount_sol);
//   auto available = co_await balances::get_available_balance(hooks);
//
// The two reports recalculate with TradeOpened / TradeClosed and wait for it;
// without a manager they do nothing, and a failed recalculation is logged,
// never handed to the engine. The closed trade's P&L is the one its close
// settled (every sale's SOL − the SOL invested), not one estimated from
// prices. The mode only labels the log line ("REAL" for exactly "real",
// "SIM" otherwise).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "balances/realtime_balance.hpp"
#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::balances {

struct TradeHookServices {
    std::function<std::shared_ptr<RealtimeBalanceManager>()> manager;  // null when none runs
    // The stored trading mode; "simulation" when it cannot be read.
    std::function<core::Task<std::string>()> trading_mode;
};

core::Task<void> on_trade_created(TradeHookServices hooks, std::string trade_id, double amount_sol);
core::Task<void> on_trade_closed(TradeHookServices hooks, std::string trade_id, double realized_pnl_sol,
                                 double amount_sol);

// The snapshot's available_sol. Errors: "Balance manager not available";
// "Failed to get balance snapshot: {e}".
core::Task<core::Result<double>> get_available_balance(TradeHookServices hooks);

}  // namespace vexarin::balances
