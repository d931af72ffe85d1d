/*
 * Matches sent trades to the updates that first covered them and derives latencies, shares and
 * stalls from that. cover() makes one pass over the updates, moving a cursor through each token's
 * trades and a second one through all sends, so both inputs must be in time order. The share and
 * percentile functions then read its Coverage, in which uncovered trades still count towards
 * `sent`.
 */
#include "coverage.hpp"

#include <algorithm>
#include <cmath>

namespace vexarin::bench {
namespace {

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Nearest rank: the smallest value with at least p % of all at or below it.
std::size_t rank_index(std::size_t count, double p) {
    const double rank = std::ceil(p / 100.0 * static_cast<double>(count));
    // Ranks count from 1, indexes from 0: 50 % of 4 values is rank 2, index 1. p = 0 gives rank 0
    // and takes the first value.
    return rank <= 1.0 ? 0 : static_cast<std::size_t>(rank) - 1;
}

}  // namespace

Coverage cover(const std::vector<SentTrade>& sent, const std::vector<SeenUpdate>& seen, std::size_t tokens,
               Clock::time_point end) {
    Coverage out;
    out.sent = sent.size();
    out.covered_at.assign(sent.size(), std::nullopt);

    // Each token's trades in the order sent, and how many of them are covered.
    std::vector<std::vector<std::size_t>> of_token(tokens);
    for (std::size_t k = 0; k < sent.size(); ++k) {
        if (sent[k].token < tokens) of_token[sent[k].token].push_back(k);
    }
    std::vector<std::size_t> next(tokens, 0);

    // Sends and covering updates in time order: a stall runs while a trade waits.
    std::size_t waiting = 0;
    std::size_t k = 0;
    Clock::time_point stall_from{};
    // `k` lives outside the lambda, so each send is counted once over all calls. Only a send that
    // finds nothing waiting starts a stall.
    auto send_until = [&](Clock::time_point t) {
        for (; k < sent.size() && sent[k].sent <= t; ++k) {
            if (waiting++ == 0) stall_from = sent[k].sent;
        }
    };
    for (const SeenUpdate& update : seen) {
        if (update.token >= tokens) continue;
        // Sends up to this arrival must be counted first, or the trades covered below would not
        // yet be in `waiting`.
        send_until(update.arrived);
        const auto& trades = of_token[update.token];
        std::size_t& n = next[update.token];
        std::size_t newly = 0;
        // Stamps rise within a token, so the first trade beyond the update's stamp ends the
        // search, and a covered trade is never visited again by a later update.
        while (n < trades.size() && sent[trades[n]].stamp_ms <= update.last_transaction) {
            out.covered_at[trades[n]] = update.arrived;
            ++n;
            ++newly;
        }
        if (newly == 0) continue;
        // Strictly greater, so the earliest of equally long stalls is kept.
        if (const double stall = ms_between(stall_from, update.arrived); stall > out.longest_stall_ms) {
            out.longest_stall_ms = stall;
            out.longest_stall_from = stall_from;
        }
        // A trade sent after the update arrived cannot be among those it covered.
        waiting -= std::min(waiting, newly);
        // Trades still waiting start a new stall here; if none are, the next send overwrites this.
        stall_from = update.arrived;
    }
    send_until(end);
    if (waiting > 0) {
        if (const double stall = ms_between(stall_from, end); stall > out.longest_stall_ms) {
            out.longest_stall_ms = stall;
            out.longest_stall_from = stall_from;
        }
    }

    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (!out.covered_at[i]) continue;
        ++out.covered;
        out.sorted_latency_ms.push_back(ms_between(sent[i].sent, *out.covered_at[i]));
    }
    std::sort(out.sorted_latency_ms.begin(), out.sorted_latency_ms.end());
    return out;
}

double covered_share_by(const Coverage& coverage, Clock::time_point by) {
    if (coverage.sent == 0) return 1.0;
    std::size_t n = 0;
    // `at &&` guards the dereference: an uncovered trade adds 0.
    for (const auto& at : coverage.covered_at) n += at && *at <= by;
    return static_cast<double>(n) / static_cast<double>(coverage.sent);
}

std::optional<double> latency_percentile(const Coverage& coverage, double p) {
    if (coverage.sent == 0) return 0.0;
    const std::size_t index = rank_index(coverage.sent, p);
    // The rank is taken over all sent trades, with the uncovered ones placed after the slowest
    // latency. With 4 sent and 2 covered, p = 50 gives index 1, a latency, while p = 99 gives
    // index 3, past the end.
    if (index >= coverage.sorted_latency_ms.size()) return std::nullopt;
    return coverage.sorted_latency_ms[index];
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[rank_index(values.size(), p)];
}

}  // namespace vexarin::bench
