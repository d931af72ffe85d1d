/*
 * Compares two stamps taken from one rising counter: the one a reader took before its read and the
 * one its row got at its last reported change. A write stamps the row twice, when it happens and
 * when its transaction ends, and bars it in between. All state sits behind one mutex, held for
 * each call.
 */
#include "database_pool/trade_row_versions.hpp"

namespace vexarin::database_pool {

std::uint64_t TradeRowVersions::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool TradeRowVersions::unchanged_since(std::int64_t row, std::uint64_t seen) const {
    std::lock_guard lock(mutex_);
    if (!watched_ || all_changed_at_ > seen || uncommitted_.contains(row)) return false;
    auto found = changed_at_.find(row);
    return found == changed_at_.end() || found->second <= seen;
}

TradeRowVersions::LiveFiguresOnly::LiveFiguresOnly(TradeRowVersions* versions) : versions_(versions) {
    if (versions_ == nullptr) return;
    std::lock_guard lock(versions_->mutex_);
    versions_->live_figures_only_ = true;
}

TradeRowVersions::LiveFiguresOnly::~LiveFiguresOnly() {
    if (versions_ == nullptr) return;
    std::lock_guard lock(versions_->mutex_);
    versions_->live_figures_only_ = false;
}

void TradeRowVersions::watching(bool watched) {
    std::lock_guard lock(mutex_);
    watched_ = watched;
    changed_at_.clear();
    uncommitted_.clear();
    all_changed_at_ = ++generation_;
}

void TradeRowVersions::all_rows_written() {
    std::lock_guard lock(mutex_);
    all_changed_at_ = ++generation_;
}

// The caller holds mutex_ and has already raised generation_; locking again here would deadlock.
void TradeRowVersions::mark_locked(std::int64_t row) {
    if (changed_at_.size() >= BOUND && !changed_at_.contains(row)) {
        // Forgetting which rows changed would make them look unchanged: all
        // of them count as changed instead.
        changed_at_.clear();
        all_changed_at_ = generation_;
    }
    changed_at_.insert_or_assign(row, generation_);
}

void TradeRowVersions::row_written(std::int64_t row) {
    std::lock_guard lock(mutex_);
    if (live_figures_only_) return;
    ++generation_;
    mark_locked(row);
    uncommitted_.insert(row);
}

void TradeRowVersions::transaction_ended() {
    std::lock_guard lock(mutex_);
    if (uncommitted_.empty()) return;
    // A read begun after the write, at generation 6, may still have seen the old row; stamping the
    // row 7 here makes 7 > 6, so that copy is refused.
    ++generation_;
    for (std::int64_t row : uncommitted_) mark_locked(row);
    uncommitted_.clear();
}

}  // namespace vexarin::database_pool
