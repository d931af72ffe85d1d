// What the unified statistics read of the store, in one read transaction:
// the stored trading mode with the starting balance of that mode (the
// simulation's stored initial balance; the real wallet's SOL before its first
// real trade, starting_balance.hpp, not the chain balance refreshed after
// each trade), and,
// over the trades of that mode only, the money of each strategy summed by SQL
// (however many trades there are) and the most recent closed trades; in the
// real mode also the network fees no trade books (swaps that failed on chain,
// the closes of emptied token accounts), summed and one by one.
//
//   auto read = database::read_unified_stats_figures(db);
//   // read->strategies: one line per strategy value, the trades without one included
//
// A closed trade's P&L is its net P&L, the trade statistics' rule
// (TRADE_NET_PNL_SQL): above 0 a win, below 0 a loss, exactly 0 even. The
// sums over the closed trades come from a covering partial index of them, so
// no wide trade row is read for the thousands of closed trades; the trades
// that are not closed are few and read through the status index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "database/database.hpp"
#include "database/ledger_store.hpp"
#include "model/trading_config.hpp"

namespace vexarin::database {

// How many of the most recent closed trades the curve, the drawdown and the
// best and worst trade cover.
inline constexpr std::int64_t RECENT_CLOSED_TRADES = 2000;

// The trades of one value of the `strategy` column (NULL included), of the mode.
struct StrategyFigures {
    std::optional<std::string> strategy;  // nothing: NULL, or a value that is not text
    std::int64_t total = 0;               // any status
    std::int64_t open = 0;
    std::int64_t partial = 0;
    std::int64_t closed = 0;
    std::int64_t wins = 0;
    std::int64_t losses = 0;
    double closed_pnl = 0.0;              // sum of the closed trades' net P&L
    double gross_profit = 0.0;            // sum of the wins
    double gross_loss = 0.0;              // sum of the losses, as a positive amount
    std::optional<double> best_pnl;       // nothing without a closed trade
    std::optional<double> worst_pnl;
    std::int64_t dated_closed = 0;        // closed trades with a close date
    double duration_minutes = 0.0;        // sum over those
    double closed_fees_sol = 0.0;         // sum of total_fees_sol of the closed trades
    double volume_sol = 0.0;              // sum of amount_sol, any status
    double open_pnl = 0.0;                // unrealised: pnl of the open trades, pnl − realized_pnl of the partial
    double partial_realized_pnl = 0.0;    // sum of realized_pnl of the partial trades

    bool operator==(const StrategyFigures&) const = default;
};

// A closed trade as the curve, the drawdown and the trade summaries read it.
struct RecentClosedTrade {
    std::string id;
    std::string mint;
    std::string symbol;
    std::string name;
    double amount_sol = 0.0;
    std::int64_t open_date = 0;
    std::optional<std::int64_t> close_date;
    double pnl = 0.0;  // net P&L
    std::optional<std::string> strategy;
    std::optional<std::string> token_image_url;

    bool operator==(const RecentClosedTrade&) const = default;
};

struct UnifiedStatsFigures {
    // The stored settings; nothing when no row is stored.
    core::Result<std::optional<model::GlobalTradingConfig>> config = std::optional<model::GlobalTradingConfig>{};
    // The trading mode whose trades count: the stored one, "simulation" when
    // none is stored or it cannot be read. Compared byte for byte.
    std::string mode;
    // The key of the mode's starting balance (exactly "real" selects
    // starting_balance_real, any other mode initial_balance_simulation) and its
    // stored text; unread (nothing) without settings.
    std::string initial_balance_key;
    std::optional<core::Result<std::optional<std::string>>> initial_balance_text;
    // Real mode without a stored starting balance: the books' figure
    // (real_starting_balance_from_books) when it is above 0, else nothing.
    std::optional<double> starting_balance_from_books;
    std::vector<StrategyFigures> strategies;
    // At most RECENT_CLOSED_TRADES, the newest close first.
    std::vector<RecentClosedTrade> recent_closed;
    // The failed swaps' fees the mode counts (ledger_store.hpp's
    // failed_swap_fees_sol_counted_in): no trade books them, the balance does.
    double failed_swap_fees_sol = 0.0;
    // The same fees one by one (untraded_fees_counted_in), for the curve.
    std::vector<UntradedFeeEntry> untraded_fees;
};

// Fails with the store's error when a trade read fails; the settings' own
// failures are kept in the figures.
core::Result<UnifiedStatsFigures> read_unified_stats_figures(Database& db);

}  // namespace vexarin::database
