// Each trade's trader as a small number: 0, 1, 2, … in order of first sight
// along the list (newest first, as the rebuild reads it), equal wallets equal
// numbers. Worked out once per rebuild, so that every per-trader figure
// indexes plain arrays instead of hashing 44-character wallet texts again.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/token_records.hpp"

namespace vexarin::cache {

struct TraderNumbers {
    std::vector<std::uint32_t> of_trade;  // one per trade, in list order
    std::uint32_t count = 0;              // distinct traders

    // Whether these numbers can belong to a list of `trades` trades.
    bool fits(std::size_t trades) const { return of_trade.size() == trades; }
};

// By the traders' texts. `out` is overwritten; its buffer is reused.
void number_traders(std::span<const model::RawTransaction> trades, TraderNumbers& out);

// From ids that already tell traders apart (equal wallet, equal id, each id
// below `bound`), such as a trade window's interned texts: no text is read.
// `ids` and `out.of_trade` may be the same vector.
void number_traders(std::span<const std::uint32_t> ids, std::uint32_t bound, TraderNumbers& out);

}  // namespace vexarin::cache
