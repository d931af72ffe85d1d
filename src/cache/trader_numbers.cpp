#include "cache/trader_numbers.hpp"

#include <functional>
#include <string_view>

#include "core/dense_index.hpp"

namespace vexarin::cache {

void number_traders(std::span<const model::RawTransaction> trades, TraderNumbers& out) {
    thread_local core::DenseIndex<std::string_view, std::hash<std::string_view>> wallets;
    wallets.start_over();
    out.of_trade.resize(trades.size());
    for (std::size_t i = 0; i < trades.size(); ++i) out.of_trade[i] = wallets.index_of(trades[i].trader_public_key);
    out.count = wallets.size();
}

void number_traders(std::span<const std::uint32_t> ids, std::uint32_t bound, TraderNumbers& out) {
    // An id's number, valid while its stamp is this call's: starting over
    // costs nothing however many ids an earlier list had.
    struct Seen {
        std::uint32_t stamp = 0;
        std::uint32_t number = 0;
    };
    thread_local std::vector<Seen> seen;
    thread_local std::uint32_t stamp = 0;
    if (++stamp == 0) {  // stamps wrapped: forget them for real
        for (Seen& s : seen) s.stamp = 0;
        stamp = 1;
    }
    if (seen.size() < bound) seen.resize(bound);
    const std::size_t n = ids.size();
    out.of_trade.resize(n);  // no reallocation when `ids` is this vector
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Seen& s = seen[ids[i]];
        if (s.stamp != stamp) s = Seen{stamp, count++};
        out.of_trade[i] = s.number;
    }
    out.count = count;
}

}  // namespace vexarin::cache
