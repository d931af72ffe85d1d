// The optimiser's grid computed by what each part of a set depends on: the
// tokens a set trades, and where it enters them, depend only on the entry
// settings; where it leaves them only on the entry and on the take-profit and
// stop-loss pair. A block holds the sets of one entry score, bundle threshold
// and bundle window (a run of sets in walk order): its entries are found once
// per liquidity floor, its tokens once per liquidity, volume and ratio floor,
// its exits once per take-profit and stop-loss pair and entry, and only the
// figures once per set. The figures are those simulate_strategy gives, to the
// last bit: the same tests on the same numbers in the same order.
//
//   GridValues values = grid_values(grid);
//   ExitIndex exits(history);
//   SetBlock block = compute_block(history, exits, values, b);   // b < values.blocks()
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "backtest/history.hpp"
#include "backtest/records.hpp"

namespace vexarin::backtest {

// The values each range of a grid walks, in order (floats accumulating
// their step, as the walk adds them).
struct GridValues {
    std::vector<double> entry_score;
    std::vector<std::uint32_t> bundle_threshold;
    std::vector<std::int64_t> bundle_timeframe_ms;
    std::vector<double> take_profit, stop_loss, min_liquidity, min_volume_24h, min_buy_sell_ratio;

    // Some range visits nothing: the grid has no set.
    bool empty() const;
    std::uint64_t sets() const;
    std::size_t blocks() const { return entry_score.size() * bundle_threshold.size() * bundle_timeframe_ms.size(); }
    std::size_t pairs() const { return take_profit.size() * stop_loss.size(); }
    std::size_t groups() const { return min_liquidity.size() * min_volume_24h.size() * min_buy_sell_ratio.size(); }
};

// Each range's values; when some range visits nothing, none is listed (an
// empty grid whose other ranges are long is not walked in vain).
GridValues grid_values(const OptimizationParams& grid);

// Over every trade of a history: the first trade of a token, from a given
// position on, whose price is at least (or at most) a given price. A price
// that is not a number is never either, as in the exit scan.
class ExitIndex {
public:
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

    explicit ExitIndex(const History& history);

    // Positions are those of History::trades(); [from, to).
    std::size_t first_at_least(std::size_t from, std::size_t to, double price) const;
    std::size_t first_at_most(std::size_t from, std::size_t to, double price) const;

private:
    std::size_t find_high(std::size_t node, std::size_t lo, std::size_t hi, std::size_t from, std::size_t to,
                          double price) const;
    std::size_t find_low(std::size_t node, std::size_t lo, std::size_t hi, std::size_t from, std::size_t to,
                         double price) const;

    std::size_t leaves_ = 1;
    std::vector<double> high_;  // the highest price under each node
    std::vector<double> low_;   // the lowest
};

// The sets of block `b`, in walk order: take profit, stop loss, liquidity,
// volume, ratio.
struct SetBlock {
    std::vector<BacktestResult> figures;              // tokens_traded left empty
    std::vector<std::uint32_t> group_of;              // each set's token group
    std::vector<std::vector<std::uint32_t>> groups;   // per liquidity, volume and ratio floor: the tokens traded
};

SetBlock compute_block(const History& history, const ExitIndex& exits, const GridValues& values, std::size_t b);

}  // namespace vexarin::backtest
