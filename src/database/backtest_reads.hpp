// The two reads of the back-tester: every stored feed trade, visited one by
// one in (mint, time) order, chunk by chunk, without building a record per
// row; and one token's trades in the form its comparison view reads.
//
//   auto next = database::visit_feed_trades_chunk(db, after, 50'000, [&](const database::FeedTradeCells& t) { ... });
//   auto rows = database::trades_of_mint_oldest_first(db, mint);   // mint bound as a parameter
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vexarin::database {

class Database;

// One stored feed trade as the back-tester reads it. A text cell of another
// storage class reads as empty, a number cell (integer or real) of another as
// 0, the time as 0 unless it is an integer; the score is absent unless it is
// a number. The views are valid only during the visit.
struct FeedTradeCells {
    std::string_view mint;
    std::string_view trader_public_key;
    std::string_view tx_type;
    double sol_amount = 0.0;
    double v_sol_in_bonding_curve = 0.0;
    double price = 0.0;
    double market_cap_sol = 0.0;
    std::int64_t timestamp = 0;
    std::optional<double> comprehensive_score;
};

// Where a walk of raw_transactions in its key order (mint, then time, then
// signature: no sort) stands: the key of the last row visited.
struct FeedTradeKey {
    std::string mint;
    std::int64_t timestamp = 0;
    std::string signature;
};

// At most `limit` rows in that order, handed to `visit` one at a time, from
// the first after `after` (from the start without one). Answers the key of the last row visited, or nothing
// when the table had no more than these rows left.
core::Result<std::optional<FeedTradeKey>> visit_feed_trades_chunk(
    Database& db, const std::optional<FeedTradeKey>& after, std::int64_t limit,
    const std::function<void(const FeedTradeCells&)>& visit);

// One row of the trades table for the comparison with simulated trades. Texts
// are empty unless the cell holds text, numbers unless it holds a number
// (integer or real), the dates unless it holds an integer.
struct MintTradeRow {
    std::optional<std::string> id;
    std::optional<std::string> mint;
    std::optional<double> buy_price;
    std::optional<double> sell_price;
    std::optional<double> amount_sol;
    std::optional<double> realized_pnl;
    // realized_pnl / amount_sol × 100 when amount_sol is above 0, else 0.
    std::optional<double> realized_pnl_pct;
    std::optional<std::string> status;
    std::optional<std::int64_t> open_date;
    std::optional<std::int64_t> close_date;
    std::optional<std::string> exit_reason;  // the trade's close_reason
    std::optional<std::string> symbol;
    std::optional<std::string> name;
    std::optional<std::string> image;
};

// Every trade of `mint` (any mode and status), oldest opening first.
core::Result<std::vector<MintTradeRow>> trades_of_mint_oldest_first(Database& db, std::string_view mint);

}  // namespace vexarin::database
