// Closing trades at a sell price: one trade by id (with or without the
// caller's fee figures) or every open trade of a token.
//
//   auto n = database::close_trade_by_id_with_reason(db, id, price, core::now_millis(),
//                                                    "Manual Close (User Action)");
//
// Every close settles the trade's money by the one rule of
// database/trade_settlement.hpp (realised = every sale's SOL − SOL invested,
// net = realised − every fee booked), values only the tokens still held,
// cancels the pending take-profit steps and closes the trade in one
// transaction, or changes nothing. A trade that is already closed is refused
// with "Trade {id} is already closed". The token cache is asked before the
// transaction opens, so SQLite's write lock is never held while it answers.
// A step list that cannot be read counts as no steps (logged) and is left
// stored as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "database/database.hpp"

namespace vexarin::database {

// Closes one trade (open or partial) at `sell_price`: the tokens still held
// sold at that price, change from the stored buy price in exact decimal (0
// for a zero buy price), the highest change kept, the token's score and MACD
// signal at the sell. A blank reason keeps the stored reason, or stores
// "Take Profit Completed" when there is none. Returns the rows changed (1).
core::Result<std::size_t> close_trade_by_id_with_reason(Database& db, std::string_view trade_id, double sell_price,
                                                        std::int64_t close_date, std::string_view reason);

// Closes every trade of `mint` in status "open" (partial trades stay) at
// `sell_price` with the given snapshot text (NULL when absent); change in
// exact decimal (0 for a zero buy price). Each trade is closed on its own; one
// that cannot be closed is logged and skipped. Returns the ids of the trades
// it found open.
core::Result<std::vector<std::string>> close_open_trade_by_mint_with_snapshot(
    Database& db, std::string_view mint, double sell_price, std::int64_t close_date,
    const std::optional<std::string>& sell_snapshot);

// As above, with the highest change as final maximum, the token's signals
// and `reason` stored exactly as given. Only the id query fails the call.
// Returns every id found open.
core::Result<std::vector<std::string>> close_open_trade_by_mint_with_snapshot_and_reason(
    Database& db, std::string_view mint, double sell_price, std::int64_t close_date,
    const std::optional<std::string>& sell_snapshot, std::string_view reason);

// The figures of a final sale worked out for a number of tokens.
struct SalePricing {
    double proceeds_sol = 0.0;  // before fees
    double fees_sol = 0.0;
    double effective_sell_price = 0.0;
    std::optional<std::string> sell_fees_breakdown;  // JSON text
};

// The sale that closes a trade, as the sell reports it.
struct SaleClose {
    std::string trade_id;
    std::string close_reason;
    double sell_price = 0.0;
    double change_pct = 0.0;
    // The SOL the final sale brought before its fees (the gross amount of its
    // fee breakdown), for the tokens the trade still held.
    double sale_proceeds_sol = 0.0;
    // The fees of this sale; added to the fees already booked on the trade.
    double sale_fees_sol = 0.0;
    double effective_sell_price = 0.0;
    std::optional<std::string> sell_fees_breakdown;  // JSON text
    std::optional<std::string> sell_response_raw;
    // When the close happened on the caller's clock (Unix ms); none: now.
    std::optional<std::int64_t> closed_at;
    // For a sale still to be priced (an estimate): called inside the close's
    // transaction with the tokens the trade holds at that moment, its figures
    // replace the four above. A step booked after the caller looked at the
    // trade is thus never sold a second time. Runs on the writing thread
    // while the write lock is held: it must be quick and must not block.
    std::function<SalePricing(double tokens_held)> price_held_tokens;
    // The change written is the settled realised P&L against the SOL
    // invested, in place of change_pct: for a close whose sales did not sell
    // what the trade bought, a price change would hide the tokens lost.
    bool change_follows_pnl = false;
};

// Records the close of a sold trade: status closed at the sale's time (the
// current time when it names none), the
// money settled from the steps' SOL, the sale's proceeds (priced on the
// tokens held then when the sale carries price_held_tokens) and every fee (see
// above; P&L, realized and final P&L are the realised figure, net_pnl the
// net one, total_fees_sol every fee), sell price, change (also as final
// change), the highest change as final maximum, the close reason, the sell
// fee breakdown, effective sell price and raw sell response, a sell snapshot
// of the token cache's picture and the token's signals. After the commit a
// short result summary goes to standard output.
core::Status close_trade_sync_with_fees(Database& db, const SaleClose& sale);

}  // namespace vexarin::database
