// One realtime balance snapshot of the current trading mode, computed afresh
// from the store, the token cache and the balance ledger; nothing is kept
// between two computations.
//
//   auto computing = balances::calculate_balance_snapshot(sources, balances::ManualUpdate{});
//   auto snapshot = co_await std::move(computing);
//
// Figures (mode = the stored trading mode; only trades of exactly that mode count;
// the money of a live trade is database/live_trade_money.hpp's):
//   open trade line   price = the cached price, else the trade's last recorded
//                     price, else its buy price; unrealised = the held part of
//                     the trade's P&L at that price; the percentage is of the
//                     amount (0 when that is not above 0); estimated exit fee
//                     0.5 % of the amount
//   locked_sol        the amounts of the open trades
//   realised          the closed trades' net P&L (after every fee), summed by SQL
//                     over every closed trade of the mode, plus the sold parts of
//                     the live trades; counts, wins (above 0), losses (below 0),
//                     best, worst: of the closed trades; in real mode less the
//                     fees of swaps that failed on chain (booked on no trade)
//   total_pnl_sol     realised + unrealised
//   total_fees_sol    the fees booked on the mode's closed trades (the ledger's fee
//                     log records those same fees, so it is not added), and in
//                     real mode the failed swaps' fees
//   simulation        the wallet paid every booked fee: total = initial balance +
//                     total P&L; available = what a buy may spend of total − locked
//   real              the stored initial balance is the wallet's chain balance,
//                     re-read after every real trade: the open trades' SOL has left
//                     it and their sales' SOL is in it. total = chain + the open
//                     positions' value; available = what a buy may spend of chain − the
//                     ledger's locks
//   what a buy may spend  the balance less what the buys under way reserved
//                     (buy_reservations.hpp), 0 at least: summed before the store
//                     is read, so that a buy stored meanwhile counts once or
//                     twice, never not at all
// Ratios over a buy price or a token amount of 0 are 0; a cached price that is
// not a finite number counts as no cached price.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "balances/balance_trigger.hpp"
#include "balances/ledger_figures.hpp"
#include "core/asio.hpp"
#include "core/result.hpp"
#include "database/balance_figures.hpp"
#include "model/balance_snapshot.hpp"
#include "model/trade_record.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::balances {

inline constexpr double ESTIMATED_EXIT_FEE_RATE = 0.005;

// A token's price in the token cache; nothing when it is not cached.
using PriceLookup = std::function<std::optional<double>(const std::string& mint)>;

// Where the manager's computations and its price monitor read.
struct BalanceSources {
    // The store's figures of the current mode (database::read_balance_figures).
    std::function<core::Task<core::Result<database::BalanceFigures>>()> read_figures;
    // Open and partial trades of every mode (the price monitor's list).
    std::function<core::Task<core::Result<std::vector<model::TradeRecord>>>()> read_open_trades;
    PriceLookup cached_price;
    std::shared_ptr<LedgerFigures> ledger;  // null: fees and locks are 0
    // The SOL the buys under way reserved (BuyReservations::reserved); empty: none.
    std::function<double()> reserved;
    std::function<std::int64_t()> now_millis;
};

// The sources on a running pool, the process's token cache and its buy reservations.
BalanceSources pool_balance_sources(std::shared_ptr<database_pool::DatabasePool> pool,
                                    std::shared_ptr<LedgerFigures> ledger, std::function<std::int64_t()> now_millis);

// The computation itself, on figures already read; `reserved_sol` is what
// the buys under way reserved, read before the figures.
model::RealtimeBalanceSnapshot compute_snapshot(const database::BalanceFigures& figures, const PriceLookup& cached_price,
                                                const LedgerAmounts& ledger, std::int64_t now_ms,
                                                double reserved_sol = 0.0);

// Errors: only "Failed to get initial balance: {e}"; every other read that
// fails counts as empty (a warning says so).
core::Task<core::Result<model::RealtimeBalanceSnapshot>> calculate_balance_snapshot(BalanceSources sources,
                                                                                    BalanceUpdateTrigger trigger);

}  // namespace vexarin::balances
