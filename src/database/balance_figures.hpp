// What the realtime balance snapshot reads of the store: the trading mode,
// its initial balance, its open trades and the totals of its closed trades,
// all in one read transaction, so a trade that closes meanwhile is counted
// either open or closed, never both or neither.
//
//   auto figures = database::read_balance_figures(db);
//   // figures->closed.realized_pnl_sol: the net P&L summed over the mode's closed trades
//
// The closed trades are summed by SQL over every closed trade of the mode,
// however many there are; the mode is a bound value, compared byte for byte
// ("Real" and "simulation " are other modes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "database/database.hpp"
#include "model/trade_record.hpp"

namespace vexarin::database {

struct ClosedTradeTotals {
    std::int64_t closed = 0;
    // A trade's P&L here is its net P&L (TRADE_NET_PNL_SQL): what it left in
    // the balance after every fee.
    std::int64_t wins = 0;          // net P&L above 0
    std::int64_t losses = 0;        // net P&L below 0
    double realized_pnl_sol = 0.0;  // sum of the net P&L
    std::optional<double> best_pnl;   // nothing without a closed trade
    std::optional<double> worst_pnl;
    double fees_sol = 0.0;  // sum of total_fees_sol

    bool operator==(const ClosedTradeTotals&) const = default;
};

// Over the closed trades whose mode is `mode`.
core::Result<ClosedTradeTotals> closed_trade_totals(Database& db, std::string_view mode);

// The open and partial trades whose mode is `mode`, the newest opened first.
core::Result<std::vector<model::TradeRecord>> open_trades_of_mode(Database& db, std::string_view mode);

struct BalanceFigures {
    // The stored global settings' trading mode; "simulation" when no settings
    // are stored or they cannot be read (`mode_error` then says why).
    std::string trading_mode;
    std::optional<std::string> mode_error;
    std::optional<double> initial_balance;  // of that mode; nothing when none is stored
    std::vector<model::TradeRecord> open_trades;
    // Failures of the two trade reads; their figures then count as none.
    std::optional<std::string> open_trades_error;
    ClosedTradeTotals closed;
    std::optional<std::string> closed_error;
    // In real mode: the network fees no trade books, of swaps that failed on
    // chain and of token accounts' closes (ledger_store.hpp's
    // record_untraded_fee); as failed_swap_fees_sol_counted_in counts them for
    // every figure.
    double failed_swap_fees_sol = 0.0;
};

// Fails only when the initial balance cannot be read: "Failed to get initial
// balance: {e}".
core::Result<BalanceFigures> read_balance_figures(Database& db);

}  // namespace vexarin::database
