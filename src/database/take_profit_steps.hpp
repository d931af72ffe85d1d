// Booking the sale of one take-profit step of a trade, and the token amount a
// step is to sell.
//
// A trade in "partial_steps" mode sells its position step by step. Once the
// sell engine has sold a step's tokens, execute_trade_step marks the step
// "executed" with the sale's figures, recomputes the trade's remaining tokens,
// SOL received, realised and total P&L (by the one rule of a live trade,
// live_trade_money.hpp: the sold share carries its share of the amount and of
// every fee booked, the step's own included; the step's P&L is what it added
// to the realised P&L) and change, and either leaves the trade
// "partial" or, when the sale left no tokens, closes it ("Take Profit
// Completed", with a sell snapshot of the token cache's picture of the token;
// the money settled by the one rule of database/trade_settlement.hpp from the
// steps' SOL). A trade whose steps have all run but which still holds tokens
// stays "partial" until they are sold by a close. One transaction: a failure
// leaves the row untouched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "database/database.hpp"

namespace vexarin::database {

inline constexpr std::string_view STEP_NOT_FOUND_ERROR = "Step not found";
inline constexpr std::string_view TAKE_PROFIT_CLOSE_REASON = "Take Profit Completed";

// The sale of one step, as the sell engine reports it.
struct StepSale {
    std::string trade_id;
    std::string step_id;
    double sell_price = 0.0;    // SOL per token
    double sol_received = 0.0;  // the SOL the sale brought
    std::optional<double> fees;
    std::optional<std::string> sell_response;
    // A sale outside the plan (a full sale the chain filled only in part):
    // booked as a step of its own, added under `step_id` when the trade has
    // no step of that id yet; a repeated report finds it executed and books
    // nothing.
    bool unplanned = false;
    // The sale's transaction, written on the step it books (planned or not).
    std::optional<std::string> signature;
    // The tokens the sale sold, as its transaction proves them; none: the
    // SOL over the price. Given, a sale that brought no SOL (sell price and
    // SOL 0: a route whose rent took all it brought) is booked as what it
    // is, its tokens out of the trade.
    std::optional<double> tokens;
    // A full sale booked as a part while an earlier sale of the trade is
    // still to be booked: the reason the trade closes with once that sale is
    // booked (written with this booking, kept by the close).
    std::optional<std::string> close_reason;
};

// Books the sale. Succeeds without writing anything when the sell price or
// the SOL received is not a finite number above 0 (with `tokens` given: when
// they are not a finite number above 0, or the price or the SOL is below 0
// or not finite), or when the step of an
// open or partial trade is no longer pending (a repeated request is
// harmless). Fails with an error of kind sale_not_bookable when the sale's
// token count comes out as 0 or infinite, or when the trade's record holds no
// tokens any more (logged): the sale happened, and its caller keeps it. Fails
// with sql::NO_ROWS_ERROR for an unknown trade, "Trade {id} is already closed" for
// a trade that is not open or partial (whatever its step's status),
// STEP_NOT_FOUND_ERROR when the trade's steps hold no step of that id (or
// cannot be read at all), and an error naming both amounts when the sale
// sold more tokens than the trade still held; none of these writes.
// A finite `fees` is added to total_fees_sol; a non-finite one is ignored
// (logged). `sell_response` is stored in sell_response_raw (NULL when
// absent). A close keeps a close reason that is already set and not empty,
// cancels the steps still pending and leaves no tokens.
core::Status execute_trade_step(Database& db, const StepSale& sale);

// The tokens a step selling `sell_percentage` % of the bought amount sells:
// min(multiplier × sell_percentage / 100 × the tokens bought, the tokens
// still held); 0 when nothing is left (the step is then skipped) and for a
// closed trade. Fails with sql::NO_ROWS_ERROR for an unknown trade.
core::Result<double> calculate_step_sell_amount(Database& db, std::string_view trade_id, double sell_percentage,
                                                double multiplier);

}  // namespace vexarin::database
