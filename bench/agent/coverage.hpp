// What a page saw of the trades the market sent: when each trade was first
// covered by a token update, and the figures the benchmark reports of that.
//
// A trade is covered by the first "individual-token-update" of its token
// whose "last_transaction" (the token's newest trade stamp, Unix ms) is at or
// after the trade's own stamp. The market never stamps two trades of one token
// alike and stamps a token's trades in the order it sends them, so such an
// update was computed with this trade and every earlier one of the token in
// its window: the page then shows a state that includes the trade.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vexarin::bench {

using Clock = std::chrono::steady_clock;

struct SentTrade {
    std::uint32_t token = 0;
    std::int64_t stamp_ms = 0;
    Clock::time_point sent;
};

struct SeenUpdate {
    std::uint32_t token = 0;
    std::int64_t last_transaction = 0;
    Clock::time_point arrived;
};

struct Coverage {
    // Per sent trade (in the order given): when it was first covered, if ever.
    std::vector<std::optional<Clock::time_point>> covered_at;
    // Latency in ms of every trade, sorted; uncovered trades are left out.
    std::vector<double> sorted_latency_ms;
    std::size_t sent = 0;
    std::size_t covered = 0;
    // The longest time in which at least one trade waited for its update and
    // no update covered a waiting trade (ms): from a send while nothing
    // waited, or from the update before, to the next update that covered a
    // trade; a wait never answered runs to `end`.
    double longest_stall_ms = 0.0;
    // Where that stall began.
    Clock::time_point longest_stall_from{};
};

// `sent` in the order sent (stamps rising per token), `seen` in the order
// received; `end` closes a stall still open when observation ended.
Coverage cover(const std::vector<SentTrade>& sent, const std::vector<SeenUpdate>& seen, std::size_t tokens,
               Clock::time_point end);

// The share of trades covered by `by` (0..1).
double covered_share_by(const Coverage& coverage, Clock::time_point by);

// The p-th percentile (0..100) over every sent trade, the uncovered ones
// counting as never covered: nothing when it falls among those.
std::optional<double> latency_percentile(const Coverage& coverage, double p);

// Percentile of plain values (nearest rank); 0 for none.
double percentile(std::vector<double> values, double p);

}  // namespace vexarin::bench
