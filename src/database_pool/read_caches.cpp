/*
 * Holds copies of database answers behind one mutex and decides by number whether a fresh answer
 * may still enter. A reader takes generation(), runs its query and hands the answer back with that
 * number; a writer calls begin_write() before its change and end_write() after it. Both writer
 * calls advance the number, so a read overlapping a write that touches its answer comes back with
 * one that is too old.
 */
#include "database_pool/read_caches.hpp"

namespace vexarin::database_pool {

std::uint64_t ReadCaches::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

std::optional<ReadCaches::Metadata> ReadCaches::metadata(std::string_view mint) const {
    std::lock_guard lock(mutex_);
    if (!enabled_) return std::nullopt;
    auto found = metadata_.find(mint);
    if (found == metadata_.end()) return std::nullopt;
    return found->second;
}

std::optional<ReadCaches::GlobalConfig> ReadCaches::global_config() const {
    std::lock_guard lock(mutex_);
    if (!enabled_) return std::nullopt;
    return global_config_;
}

std::optional<ReadCaches::CustomConfig> ReadCaches::custom_config(std::string_view key) const {
    std::lock_guard lock(mutex_);
    if (!enabled_) return std::nullopt;
    auto found = custom_configs_.find(key);
    if (found == custom_configs_.end()) return std::nullopt;
    return found->second;
}

void ReadCaches::keep_metadata(const std::string& mint, const Metadata& value, std::uint64_t seen) {
    std::lock_guard lock(mutex_);
    // With seen 5, a write on this slot sets last_change to 6 when it begins and 7 when it ends,
    // so the answer is refused during and after it; a read that starts at 7 is kept.
    if (!enabled_ || !mint_marks_[kAllMints].quiet_since(seen) || !mint_marks_[slot_of(mint)].quiet_since(seen)) return;
    // Beyond the bound an arbitrary row makes room: the cache only saves
    // round trips, it never decides an answer.
    if (metadata_.size() >= METADATA_CACHE_BOUND && !metadata_.contains(mint)) metadata_.erase(metadata_.begin());
    metadata_.insert_or_assign(mint, value);
}

void ReadCaches::keep_metadata_rows(const std::vector<model::TokenMetadata>& rows, std::uint64_t seen) {
    std::lock_guard lock(mutex_);
    if (!enabled_ || !mint_marks_[kAllMints].quiet_since(seen)) return;
    for (const auto& row : rows) {
        // Skips instead of stopping, because a later row may already be kept and can then be
        // refreshed without growing the map.
        if (metadata_.size() >= METADATA_CACHE_BOUND && !metadata_.contains(row.mint)) continue;
        if (!mint_marks_[slot_of(row.mint)].quiet_since(seen)) continue;
        metadata_.insert_or_assign(row.mint, Metadata(row));
    }
}

void ReadCaches::keep_global_config(const GlobalConfig& value, std::uint64_t seen) {
    std::lock_guard lock(mutex_);
    if (accepting(seen)) global_config_ = value;
}

void ReadCaches::keep_custom_config(const std::string& key, const CustomConfig& value, std::uint64_t seen) {
    std::lock_guard lock(mutex_);
    if (accepting(seen)) custom_configs_.insert_or_assign(key, value);
}

// The caller holds mutex_ and has already advanced generation_, which becomes the slots'
// last_change.
void ReadCaches::mark_locked(const std::vector<std::size_t>& slots, int running) {
    for (std::size_t slot : slots) {
        mint_marks_[slot].last_change = generation_;
        mint_marks_[slot].running += running;
    }
}

void ReadCaches::begin_write(const CacheScope& scope) {
    std::lock_guard lock(mutex_);
    ++generation_;
    std::vector<std::size_t> slots;
    if (scope.everything || scope.all_metadata) {
        slots.push_back(kAllMints);
    } else {
        // Two mints may give the same slot twice; it then counts 2 running, and end_write takes
        // off 2 from the same list.
        for (const auto& mint : scope.mints) slots.push_back(slot_of(mint));
    }
    mark_locked(slots, 1);
    // Pushed even when no slot is named, since accepting() reads an empty stack as no write
    // running.
    running_slots_.push_back(std::move(slots));
    if (scope.everything || scope.all_metadata) {
        metadata_.clear();
    } else {
        for (const auto& mint : scope.mints) {
            if (auto found = metadata_.find(mint); found != metadata_.end()) metadata_.erase(found);
        }
    }
    if (scope.everything || scope.global_config) global_config_.reset();
    if (scope.everything) {
        custom_configs_.clear();
    } else if (scope.custom_key) {
        if (auto found = custom_configs_.find(*scope.custom_key); found != custom_configs_.end()) {
            custom_configs_.erase(found);
        }
    }
}

void ReadCaches::end_write() {
    std::lock_guard lock(mutex_);
    // A read started during the write saw the number begin_write set; this second step makes its
    // answer too old once nothing runs.
    ++generation_;
    if (!running_slots_.empty()) {
        mark_locked(running_slots_.back(), -1);
        running_slots_.pop_back();
    }
}

void ReadCaches::disable() {
    std::lock_guard lock(mutex_);
    enabled_ = false;
    metadata_.clear();
    global_config_.reset();
    custom_configs_.clear();
}

std::size_t ReadCaches::kept() const {
    std::lock_guard lock(mutex_);
    return metadata_.size() + (global_config_ ? 1 : 0) + custom_configs_.size();
}

}  // namespace vexarin::database_pool
