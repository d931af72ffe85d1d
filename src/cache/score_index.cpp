/*
 * Holds one packed vector of slots and a map from mint to position, both guarded by one mutex.
 * Cache writes and list changes each set or clear their own flag on a slot, and a slot stays as
 * long as one flag is set. Reads either walk the vector or go through the map, and hand out
 * copies, so no result refers to a slot once the lock is released. Whenever the lock is free, the
 * map must give each slot's exact index.
 */
#include "cache/score_index.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "cache/score_order.hpp"

namespace vexarin::cache {

// The caller holds the lock. The reference is good only until the vector next grows or shrinks.
TokenScoreIndex::Slot& TokenScoreIndex::slot_locked(const std::string& mint) {
    // The size before the push is the new slot's index: with three slots, a new mint is mapped to
    // 3 and then pushed there.
    auto [it, added] = position_.try_emplace(mint, slots_.size());
    if (added) slots_.push_back(Slot{mint});
    return slots_[it->second];
}

void TokenScoreIndex::forget_if_unused_locked(const std::string& mint) {
    auto it = position_.find(mint);
    if (it == position_.end()) return;
    const std::size_t at = it->second;
    // One flag is enough to stay: a listed mint whose record was evicted keeps its slot, so the
    // next write makes it rankable again without a new call to listed.
    if (slots_[at].cached || slots_[at].listed) return;
    position_.erase(it);
    // Dropping A from A, B, C moves C to index 0 and remaps it before the pop. For the last slot
    // this must be skipped, or the subscript would put the entry just erased back into the map.
    if (at + 1 != slots_.size()) {
        slots_[at] = std::move(slots_.back());
        position_[slots_[at].mint] = at;
    }
    slots_.pop_back();
}

void TokenScoreIndex::written(const std::string& mint, const model::LiveTokenData& record) {
    std::lock_guard lock(mutex_);
    Slot& slot = slot_locked(mint);
    // The listed flag is left alone, so replacing a record does not take its mint out of the
    // ranking.
    slot.score = record.comprehensive_score;
    slot.market_cap = record.current_market_cap;
    slot.last_transaction = record.last_transaction;
    slot.cached = true;
}

void TokenScoreIndex::erased(const std::string& mint) {
    std::lock_guard lock(mutex_);
    auto it = position_.find(mint);
    if (it == position_.end()) return;
    // For a mint that is still listed the old figures remain in the slot, which is why the readers
    // test the cached flag before using them.
    slots_[it->second].cached = false;
    forget_if_unused_locked(mint);
}

void TokenScoreIndex::listed(const std::string& mint) {
    std::lock_guard lock(mutex_);
    slot_locked(mint).listed = true;
}

void TokenScoreIndex::unlisted(const std::string& mint) {
    std::lock_guard lock(mutex_);
    auto it = position_.find(mint);
    if (it == position_.end()) return;
    slots_[it->second].listed = false;
    forget_if_unused_locked(mint);
}

void TokenScoreIndex::list_cleared() {
    std::lock_guard lock(mutex_);
    for (auto& slot : slots_) slot.listed = false;
    // Packed again in one pass: what stays keeps its order.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i].cached) continue;
        // Slots with cached flags yes, no, yes end with the third moved to index 1 and kept at 2.
        // The test avoids moving a slot onto itself.
        if (kept != i) slots_[kept] = std::move(slots_[i]);
        ++kept;
    }
    slots_.resize(kept);
    // Packing shifts slots, so the old positions no longer hold and the map is built anew.
    position_.clear();
    for (std::size_t i = 0; i < slots_.size(); ++i) position_.emplace(slots_[i].mint, i);
}

std::vector<IndexedScore> TokenScoreIndex::ranked_from(std::optional<double> floor) const {
    std::vector<IndexedScore> ranked;
    {
        std::lock_guard lock(mutex_);
        ranked.reserve(slots_.size());
        for (std::size_t at = 0; at < slots_.size(); ++at) {
            const Slot& slot = slots_[at];
            if (!slot.cached || !slot.listed) continue;
            // A NaN is never at or above a floor.
            if (floor && !(slot.score >= *floor)) continue;
            ranked.push_back({slot.mint, slot.score, at});
        }
    }
    // Sorting works on the copies after the lock is released, so writers do not wait for it.
    // Stability keeps equal scores in slot order.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const IndexedScore& a, const IndexedScore& b) { return ranks_before(a.score, b.score); });
    return ranked;
}

std::optional<double> TokenScoreIndex::score_of(const std::string& mint) const {
    std::lock_guard lock(mutex_);
    auto it = position_.find(mint);
    if (it == position_.end() || !slots_[it->second].cached) return std::nullopt;
    return slots_[it->second].score;
}

std::optional<IndexedFigures> TokenScoreIndex::figures_locked(std::size_t at) const {
    const Slot& slot = slots_[at];
    if (!slot.cached) return std::nullopt;
    return IndexedFigures{slot.score, slot.market_cap, slot.last_transaction};
}

std::optional<IndexedFigures> TokenScoreIndex::figures_of(const std::string& mint) const {
    std::lock_guard lock(mutex_);
    auto it = position_.find(mint);
    if (it == position_.end()) return std::nullopt;
    return figures_locked(it->second);
}

std::optional<IndexedFigures> TokenScoreIndex::figures_of(const std::string& mint, std::size_t slot_hint) const {
    std::lock_guard lock(mutex_);
    // Slots move only when one is dropped or the list is cleared: mostly the
    // mint is still where the ranked read saw it.
    if (slot_hint < slots_.size() && slots_[slot_hint].mint == mint) return figures_locked(slot_hint);
    // Reached when the hint is out of range or its slot now holds another mint. An outdated hint
    // costs this search but cannot return another token's figures.
    auto it = position_.find(mint);
    if (it == position_.end()) return std::nullopt;
    return figures_locked(it->second);
}

std::size_t TokenScoreIndex::size() const {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

}  // namespace vexarin::cache
