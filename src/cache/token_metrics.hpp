// Figures derived from a token's trade list alone: the explosion score (how
// far the newest trades outsize the average trade), the holder estimate and
// the share of the supply held by the largest holders.
//
// Lists are as the store hands them out: newest first. Nothing here fails;
// degenerate lists give 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cache/trade_rows.hpp"
#include "model/token_records.hpp"

namespace vexarin::cache {

// Over trades ordered oldest first (charts::oldest_first: a stable sort on
// timestamp_ms): 0 with fewer than 10 trades, else the mean sol_amount of the
// newest 30 % (at least one) over the mean of all, minus 1, times 100,
// clamped to [0, 100]; 0 when the overall mean is not positive or the result
// is not a number.
double calculate_explosion_score_ordered(std::span<const model::RawTransaction* const> oldest_first);
double calculate_explosion_score_ordered(std::span<const TradeRow* const> oldest_first);
// The same over a list newest first, as the store and a window hand it out
// (equal times in either order), without ordering it first; nothing when the
// list is not newest first.
std::optional<double> calculate_explosion_score_newest_first(std::span<const TradeRow> newest_first);

// Both holder figures from one walk over the list.
struct HolderFigures {
    // 0 for an empty list; otherwise the number d of distinct trader wallets
    // times 2.5, truncated, and at least d and 1 (1 wallet gives 2, 3 give 7).
    std::int32_t holder_estimate = 0;
    // Percent of `total_supply` held by the largest tenth (rounded up, at
    // least one) of the wallets still holding the token, clamped to
    // [0, 100]. Balances come from walking the list from its end to its
    // start: "buy" adds token_amount, "sell" subtracts it, "create" sets it
    // (types compared without regard to ASCII case; others ignored). 0 for an
    // empty list, an absent or non-positive supply, or when no wallet holds
    // anything.
    double top_holders_ratio = 0.0;
};
HolderFigures calculate_holder_figures(std::span<const model::RawTransaction> transactions,
                                       std::optional<double> total_supply);
// The same over a list's rows.
HolderFigures calculate_holder_figures(const TradeRows& trades, std::optional<double> total_supply);

}  // namespace vexarin::cache
