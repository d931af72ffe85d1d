// Which open trades' real sales cannot go, and why: the mark their rows carry
// (TradeRecord::sale_blocked, the reason in plain words with what the user can
// do, and TradeRecord::sale_blocked_detail, the failure's own text) and the
// memory that tells each trade's reason once. One board for the process,
// built at start and shared by the sellers (who note and clear) and the
// readers of trades for the page (who mark).
//
//   if (board.note(trade.id, error.kind, {.reason = plain, .detail = error.message})) tell_the_user(...);
//   board.mark(trades);                       // before a list goes to the page
//   if (board.clear(trade.id)) ...            // the sale went: the row's mark goes
//
// A reason is told once per trade and kind, whatever its wording; a reason of
// another kind is told too. The row carries the latest failure's block,
// whether it was told or not. Safe from any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "model/trade_record.hpp"

namespace vexarin::trades {

// A row's mark: why its sale cannot go in plain words and what to do, and
// the failure's own text.
struct SaleBlock {
    std::string reason;
    std::string detail;

    bool operator==(const SaleBlock&) const = default;
};

class SaleBlocks {
public:
    // The block becomes the row's. True when this trade has not been told a
    // reason of this kind yet, and the caller tells it. False: told before.
    bool note(const std::string& trade_id, core::ErrorKind kind, SaleBlock block);
    // The trade's sale went: its mark and memory go. True when it had a mark.
    bool clear(const std::string& trade_id);
    // The row's block, or nothing while the trade's sale can go.
    std::optional<SaleBlock> block_of(const std::string& trade_id) const;
    // Sets sale_blocked and sale_blocked_detail on the trade (or trades) from the board.
    void mark(model::TradeRecord& trade) const;
    void mark(std::vector<model::TradeRecord>& trades) const;

private:
    struct Entry {
        std::set<core::ErrorKind> told;
        SaleBlock block;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace vexarin::trades
