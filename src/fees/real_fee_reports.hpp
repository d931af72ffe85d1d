// What the closed trades of the current trading mode paid in fees: every fee
// booked on each trade (its total_fees_sol, the fees its net P&L paid), per
// trade, in total, and as a share of the traded volume. Recomputed from the
// trades table on every call; nothing is written.
//
//   get_real_fees_breakdown   the RealFeesBreakdown, keys in field order
//   get_quick_fee_stats       {account_close_fees_sol, average_fee_pct, failed_swap_fees_sol,
//                              has_real_data, platform_fee_taken, total_buy_fees_sol,
//                              total_fees_sol, total_sell_fees_sol, total_trades,
//                              total_volume_sol, trades_with_data}
//
//   fees::register_real_fee_commands(router, rt.owned_pool, platform_fee_taken);
//
// A trade's buy fee is the one its record says the buy booked: the total of
// the buy's fee breakdown, which every buyer writes with the fees it books
// (trading/buy_record.hpp's book_buy_fees: a simulated buy's platform fee
// and transaction fee, a real buy's network fee); for a trade stored before
// that, a real buy's network fee in it, else the fee of its stored swap
// result (swap_fee_extraction.hpp) when above REPORTED_BUY_FEE_FLOOR_SOL;
// never more than the trade booked. Its sell fee is the rest of what it
// booked, which its take-profit steps and its final sale paid. In real mode
// the network fees no trade books (database/ledger_store.hpp's
// untraded_fee_totals_counted_in) are parts of their own: those of the swaps
// that failed on chain, and those of the closes of emptied token accounts
// (whose rent came back to the wallet; no swap failed). So the buy, sell,
// failed-swap and account-close totals add up to the fees the balance and the
// statistics count. A trade "has Jupiter data" when either stored swap result
// holds a fee above the floor; the summary's trades_with_data counts the
// trades whose fees its lines count (a fee booked on the trade, or Jupiter
// data), and it "has real data" when any trade has, or when any fee is booked
// at all (a real trade's fees come from the chain, never from the swap
// service's answer). platform_fee_taken says whether the real swaps carry a
// platform fee (the aggregator is given a referral account to pay it to);
// without one no platform fee is taken, whatever the holdings tier says.
// Errors: "Database not initialized", "Failed to list trades: {e}", "Failed
// to read the failed swaps' fees: {e}". The mode is the stored trading mode,
// "simulation" when none can be read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "database_pool/pool_access.hpp"
#include "fees/dynamic_fee_calculator.hpp"

namespace vexarin::model {
struct TradeRecord;
}
namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::fees {

inline constexpr double REPORTED_BUY_FEE_FLOOR_SOL = 0.000006;
inline constexpr std::string_view DATABASE_NOT_INITIALIZED = "Database not initialized";

struct TradeFeeSummary {
    std::string trade_id;
    std::string mint;
    std::string symbol;
    std::optional<double> buy_fee_sol;   // null: the record names no buy fee
    std::optional<double> sell_fee_sol;  // null: nothing booked beyond the buy and no sale result read
    double total_fee_sol = 0.0;          // every fee booked: buy + sell, an absent one as 0
    double volume_sol = 0.0;             // the SOL the trade bought for
    bool has_jupiter_data = false;
};

struct RealFeesBreakdown {
    std::uint64_t total_trades_with_jupiter_data = 0;
    std::uint64_t total_trades = 0;
    // The trades whose fees the figures count: a fee booked, or Jupiter data.
    std::uint64_t total_trades_with_booked_fees = 0;
    double total_buy_fees_sol = 0.0;
    double total_sell_fees_sol = 0.0;
    // The network fees no trade books, the real mode's only: those of the
    // swaps that failed on chain, and those of the closes of emptied token
    // accounts.
    double failed_swap_fees_sol = 0.0;
    double account_close_fees_sol = 0.0;
    double total_fees_sol = 0.0;  // buy + sell + failed swaps + account closes
    double total_volume_sol = 0.0;
    double average_buy_fee_pct = 0.0;   // of the volume; 0 without volume
    double average_sell_fee_pct = 0.0;  // of the volume; 0 without volume
    std::vector<TradeFeeSummary> fee_breakdown;  // in the order the trade list gave
};

// Keys in field order; an absent fee and a float that is not finite are null.
core::OrderedJson to_ordered_json(const TradeFeeSummary& row);
core::OrderedJson to_ordered_json(const RealFeesBreakdown& report);

// The network fees no trade books, in SOL, as the figures of a mode count them.
struct UntradedFeesSol {
    double failed_swaps = 0.0;
    double account_closes = 0.0;
};

// The report over `trades`: those whose status is exactly "closed" and whose
// mode is exactly `mode`, in list order, with the untraded fees the mode
// counts. A mode text other than "simulation" and "real" matches no trade.
RealFeesBreakdown real_fees_breakdown(const std::vector<model::TradeRecord>& trades, std::string_view mode,
                                      UntradedFeesSol untraded);

// Whether the real swaps carry a platform fee now; none given: they do not.
using PlatformFeeTaken = std::function<bool()>;

// The short summary of a report (keys sorted).
core::Json quick_fee_stats(const RealFeesBreakdown& report, bool platform_fee_taken);

// Prints its two lines (the mode, then the totals) through `print`, standard
// output when none is given.
core::Task<core::Result<RealFeesBreakdown>> get_real_fees_breakdown(database_pool::PoolLookup find_pool,
                                                                    LinePrinter print = {});

void register_real_fee_commands(shell::CommandRouter& router, database_pool::PoolLookup find_pool,
                                PlatformFeeTaken platform_fee_taken = {}, LinePrinter print = {});

}  // namespace vexarin::fees
