// Trade statistics for the front end: counts, wins and losses, win rate,
// realised P&L, the P&L of open positions at their current prices, and the
// sum of both; over every trade or over one trading mode.
#pragma once

#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "database/database.hpp"
#include "model/trade_record.hpp"

namespace vexarin::database {

// A trade's P&L in SQL: its net P&L, else its realised P&L, else 0. Every
// close writes net_pnl (opening a file settles the older closes), so a closed
// trade is judged by its net P&L.
inline constexpr std::string_view TRADE_NET_PNL_SQL = "COALESCE(net_pnl, realized_pnl, 0)";

// A trade's P&L is its net P&L (net_pnl, else realized_pnl, else 0): a
// closed trade above 0 is a win, below 0 a loss, exactly 0 even.
// The money of the open and partial trades is live_trade_money's
// (live_trade_money.hpp) at the price live_trade_price gives (the token
// cache's, else the trade's last recorded, else its buy price): realizedPnl
// sums the closed trades' P&L and the live trades' sold parts, openPnl the
// live trades' held parts; realizedPnl also pays the failed swaps' fees the
// mode counts (ledger_store.hpp's failed_swap_fees_sol_counted_in: the real
// mode's and every mode's figures). With a mode, only trades whose mode
// equals it count. Logs its raw counts and the trades per status at info level.
// Any statement error, or an open trade whose id or prices cannot be read,
// fails the whole call.
core::Result<model::TradeStats> get_trade_stats_filtered(Database& db, std::optional<std::string_view> mode);

}  // namespace vexarin::database
