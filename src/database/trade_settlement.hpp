// The money of a trade, one rule for every writer that sells or closes it:
//
//   realised P&L = the SOL every sale brought (take-profit steps and the
//                  final sale) − the SOL invested;
//   net P&L      = realised P&L − every fee booked on the trade.
//
// Every close goes through book_close: it refuses a trade that is already
// closed, cancels the trade's pending steps, and writes the realised and net
// P&L, the SOL received, the total fees and no tokens left, all in one
// statement of the caller's transaction. A final sale sells, and is valued
// on, only the tokens the trade still holds. Money is computed in exact
// decimal.
#pragma once

#include <SQLiteCpp/Database.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/precise_decimal.hpp"
#include "core/result.hpp"
#include "database/sql.hpp"
#include "model/trade_record.hpp"
#include "model/trade_state.hpp"

namespace vexarin::database {

// "Trade {id} is already closed", of kind already_closed: the answer to a step, close or sale record
// for a trade that is no longer open or partial.
core::Error already_closed_error(std::string_view trade_id);

// Token amounts below this are floating-point residue of summing the sales.
inline constexpr double TOKEN_RESIDUE = 0.000000001;

// What a trade bought, sold and booked so far.
struct TradeHolding {
    model::TradeStatus status = model::TradeStatus::open;
    double amount_sol = 0.0;
    double buy_price = 0.0;
    double original_token_amount = 0.0;   // NULL reads as 0
    double remaining_token_amount = 0.0;  // NULL reads as 0
    double total_sold_sol = 0.0;          // SOL brought by the executed steps
    double total_fees_sol = 0.0;          // NULL reads as 0
    std::vector<model::TradeStep> steps;
    // False when the stored step list is NULL or not a list of steps: it is
    // then left as stored and counts as no steps.
    bool steps_readable = true;

    bool is_closed() const { return !model::is_open(status); }
};

// The holding of one trade; sql::NO_ROWS_ERROR when no trade has the id.
core::Result<TradeHolding> read_trade_holding(SQLite::Database& db, std::string_view trade_id);

// The holding a stored record describes (steps as the record holds them).
TradeHolding holding_of(const model::TradeRecord& trade);

// The tokens the trade bought: the recorded amount when above 0; otherwise
// what was sold plus what is left when that is above 0 (trades opened before
// the amount was recorded); otherwise amount_sol / buy_price when both are
// above 0; otherwise 0.
double bought_tokens(const TradeHolding& holding, double tokens_sold);

// The tokens still held: bought − `tokens_sold`, and no more than the
// recorded remaining amount when one is recorded (above 0); never below 0,
// and a residue of at most TOKEN_RESIDUE counts as none.
double tokens_held(const TradeHolding& holding, double tokens_sold);
// As above with what the holding's executed steps sold.
double tokens_held(const TradeHolding& holding);

// What selling every token still held at `price` brings, in exact decimal;
// 0 for a price that is not a finite number above 0.
double held_tokens_value(const TradeHolding& holding, double price);

struct Settlement {
    double total_sold_sol = 0.0;  // every sale's SOL
    double realized_pnl = 0.0;
    double total_fees_sol = 0.0;
    double net_pnl = 0.0;
};

// The rule itself, from every sale's SOL, the SOL invested and every fee.
Settlement settle_money(const core::PreciseDecimal& sales_sol, const core::PreciseDecimal& invested_sol,
                        const core::PreciseDecimal& fees_sol);

// A double as an exact decimal (its shortest round-trip digits); 0 for a
// value that is not finite, the decimal's largest magnitude for one beyond
// its range (an amount is never read as 0).
core::PreciseDecimal money_decimal(double value);

// The trade's money once a final sale that brought `final_proceeds_sol` and
// cost `sale_fees_sol` has sold what was left. Non-finite inputs count as 0.
Settlement settle(const TradeHolding& holding, double final_proceeds_sol, double sale_fees_sol);

// Closes the trade inside the caller's transaction: refuses a trade that is
// not open or partial with already_closed_error (nothing written), cancels
// its pending steps, and writes status 'closed', pnl, realized_pnl and
// final_pnl (the realised P&L), net_pnl, total_fees_sol, total_sold_sol and
// remaining_token_amount 0. The caller writes its own columns (prices, dates,
// reason, snapshot) in the same transaction. Fails with sql::NO_ROWS_ERROR
// for an unknown id.
core::Result<Settlement> book_close(SQLite::Database& db, std::string_view trade_id, double final_proceeds_sol,
                                    double sale_fees_sol);
// As above on a holding the caller has just read in the same transaction.
core::Result<Settlement> book_close(SQLite::Database& db, std::string_view trade_id, const TradeHolding& holding,
                                    double final_proceeds_sol, double sale_fees_sol);

// The ids of the mint's trades that a close by mint acts on: the open ones,
// and with `with_partial` the partial ones too.
core::Result<std::vector<std::string>> live_trade_ids(SQLite::Database& db, const std::string& mint,
                                                      bool with_partial);

// The trade writes run their bodies through sql::atomically.
using sql::atomically;

}  // namespace vexarin::database
