/*
 * Keeps two records behind one mutex: signatures mapped to swap details, and a count of live
 * guards per trade. Noting a swap fills a hash map for lookup and a queue that decides which entry
 * is dropped first. Lookups return copies, so nothing points into the maps once the lock is
 * released.
 */
#include "swap/sent_signatures.hpp"

#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/process_state.hpp"

namespace vexarin::swap {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, SentSwap> sent;
    std::deque<std::string> order;  // oldest first, for the bound
    std::map<std::string, std::size_t, std::less<>> selling;
};

Registry& registry() { return core::state<Registry>(); }

}  // namespace

void note_sent_swap(std::string signature, SwapSide side, std::string mint, std::string trade_id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The key is copied because the signature is moved into the queue below; a duplicate stops
    // before that, so map and queue hold the same signatures.
    auto [it, added] = r.sent.try_emplace(signature, SentSwap{side, std::move(mint), std::move(trade_id)});
    if (!added) return;
    r.order.push_back(std::move(signature));
    while (r.order.size() > SENT_SIGNATURES_KEPT) {
        // Erase comes before the pop, which destroys the string used as key.
        r.sent.erase(r.order.front());
        r.order.pop_front();
    }
}

std::optional<SentSwap> sent_swap(std::string_view signature) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.sent.find(std::string(signature));
    if (it == r.sent.end()) return std::nullopt;
    return it->second;
}

SellUnderWay::SellUnderWay(std::string trade_id) : trade_id_(std::move(trade_id)) {
    if (trade_id_.empty()) return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    ++r.selling[trade_id_];
}

// Emptying the source makes its destructor return early, so one count is released once.
SellUnderWay::SellUnderWay(SellUnderWay&& other) noexcept : trade_id_(std::exchange(other.trade_id_, {})) {}

SellUnderWay::~SellUnderWay() {
    if (trade_id_.empty()) return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.selling.find(trade_id_);
    // Two guards count 2, then 1, then the entry goes; sell_under_way tests presence, so a zero
    // left behind would still read as selling.
    if (it != r.selling.end() && --it->second == 0) r.selling.erase(it);
}

bool sell_under_way(std::string_view trade_id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.selling.find(trade_id) != r.selling.end();
}

}  // namespace vexarin::swap
