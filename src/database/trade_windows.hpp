// The newest stored trades of many tokens read in one go (the token cache's
// load at start), and the counter that tells in-memory copies of stored
// trades that rows changed behind their back.
//
// A window is what the token rebuild reads of a token: its newest `limit`
// trades in the store's order (newest first; equal times by signature,
// highest first), the columns the rebuild uses only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vexarin::database {

class Database;

// One stored trade as the rebuild reads it. The texts are borrowed from the
// statement: valid during the visit only.
struct StoredTradeView {
    std::string_view signature;
    std::string_view trader_public_key;
    std::string_view tx_type;
    double token_amount = 0.0;
    double sol_amount = 0.0;
    double v_tokens_in_bonding_curve = 0.0;
    double v_sol_in_bonding_curve = 0.0;
    double price = 0.0;
    double market_cap_sol = 0.0;
    std::int64_t timestamp = 0;
    std::optional<double> comprehensive_score;
};

struct TradeWindowVisitor {
    // Called once per mint before its rows (which may be none).
    std::function<void(std::size_t mint_index)> begin;
    // Every row of the mint, newest first.
    std::function<void(std::size_t mint_index, const StoredTradeView& trade)> row;
    // The mint's rows could not be read (a cell of the wrong kind, a failing
    // step); what was visited of it is void.
    std::function<void(std::size_t mint_index, const std::string& error)> failed;
};

// Visits the window of every mint in turn, with one prepared statement. Fails
// only when the statement does not prepare.
core::Status read_trade_windows(Database& db, std::span<const std::string> mints, std::uint64_t limit,
                                const TradeWindowVisitor& visitor);

// Bumped after every change to stored trades other than the feed's one-trade
// insert and the score write (deletions, clears, batch inserts): copies taken
// under an older value must be read again.
std::atomic<std::uint64_t>& stored_trades_generation();
inline void note_stored_trades_changed() { stored_trades_generation().fetch_add(1, std::memory_order_acq_rel); }

// Bumps the generation when the scope that changes stored trades ends, on
// every way out.
class StoredTradesChange {
public:
    StoredTradesChange() = default;
    StoredTradesChange(const StoredTradesChange&) = delete;
    StoredTradesChange& operator=(const StoredTradesChange&) = delete;
    ~StoredTradesChange() { note_stored_trades_changed(); }
};

}  // namespace vexarin::database
