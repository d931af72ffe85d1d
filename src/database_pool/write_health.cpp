/*
 * Tracks a spell of failing database writes, from the first storage fault until a write commits
 * with no feed trade left waiting. During the spell, failures are counted and reported at most
 * once per period, and feed trades that could not be inserted are held in a bounded queue and
 * retried as one batch. FailureWatch adds a per-thread flag so that a request whose failure was
 * already counted is not counted again when its answer is noted. The queue and the stored and
 * dropped totals are changed here without a lock, so the calls that touch them belong on one
 * thread.
 */
#include "database_pool/write_health.hpp"

#include "database_pool/failure_watch.hpp"

#include <cstdio>
#include <exception>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "database/raw_transaction_store.hpp"
#include "events/storage_events.hpp"

namespace vexarin::database_pool {
namespace {

const core::Logger LOG{"vexarin::database_pool::write_health"};

// Standard error, written whatever happens to it: a failing write of its own
// has nowhere else to go.
void error_line(const std::string& line) { core::console_error("{}", line); }

}  // namespace

bool is_storage_fault(const core::Error& error) { return error.kind == core::ErrorKind::storage_fault; }

WriteHealth::WriteHealth(WriteHealthServices services) : services_(std::move(services)) {}

core::Clock& WriteHealth::clock() const {
    return services_.clock != nullptr ? *services_.clock : core::system_clock();
}

// Returns false, counting nothing, for errors that are not storage faults, such as a refused
// value; only storage faults open or prolong a spell.
bool WriteHealth::write_failed(const core::Error& error) {
    if (!is_storage_fault(error)) return false;
    note_counted_failure();
    ++failed_;
    // The exchange yields the old flag, so only the first failure of a spell clears the report
    // time, which makes that failure reported at once.
    if (!failing_.exchange(true)) {
        last_report_.reset();
        drop_reported_ = false;
    }
    const auto now = clock().now();
    if (!last_report_ || now - *last_report_ >= services_.report_period) {
        last_report_ = now;
        report_failure(error.message);
    }
    return true;
}

// True means the trade is now held for a later retry; false leaves the error to the caller. With a
// bound of 3 and A, B, C held, a failing D drops A and leaves B, C, D.
bool WriteHealth::insert_failed(const model::RawTransaction& trade, const core::Error& error) {
    if (!write_failed(error)) return false;
    if (services_.held_trades_bound == 0) {
        ++dropped_;
        return false;
    }
    if (held_.size() >= services_.held_trades_bound) {
        held_.pop_front();
        ++dropped_;
        if (!drop_reported_) {
            drop_reported_ = true;
            const std::string line = fmt::format(
                "⚠️ [DB-WRITE] {} feed trades are held: the oldest held trade is dropped for each new one",
                services_.held_trades_bound);
            error_line(line);
            LOG.warn("{}", line);
        }
    }
    held_.push_back(trade);
    held_count_.store(held_.size());
    return true;
}

// While trades are still held because the retry is not due or failed again, the spell goes on even
// though this write committed.
void WriteHealth::write_committed(database::Database& db) {
    retry_due(db);
    if (failing_.load() && held_.empty()) end_spell();
}

// `last` skips the wait between retries, for a final attempt that cannot be put off.
void WriteHealth::retry_due(database::Database& db, bool last) {
    if (held_.empty()) return;
    const auto now = clock().now();
    if (!last && last_retry_ && now - *last_retry_ < services_.retry_period) return;
    last_retry_ = now;
    if (write_held(db) && failing_.load()) end_spell();
}

// On failure the queue stays untouched for the next retry. With 10 held and 8 stored, 8 count as
// stored, 2 as dropped, and the queue is emptied.
bool WriteHealth::write_held(database::Database& db) {
    const std::vector<model::RawTransaction> trades(held_.begin(), held_.end());
    auto stored = database::insert_raw_transactions_batch(db, std::span<const model::RawTransaction>(trades));
    if (!stored) {
        (void)write_failed(stored.take_error());
        return false;
    }
    stored_ += *stored;
    if (*stored < trades.size()) {
        // Refused one by one for a reason of their own: writing them again
        // would not change that.
        dropped_ += trades.size() - *stored;
        LOG.warn("⚠️ [DB-WRITE] {} held feed trades could not be written and are dropped", trades.size() - *stored);
    }
    held_.clear();
    held_count_.store(0);
    return true;
}

void WriteHealth::report_failure(std::string_view error) {
    const std::string line = fmt::format("🚨 [DB-WRITE] Database writes are failing ({} failed, {} feed trades held): {}",
                                         failed_.load(), held_.size(), core::log_text(error));
    error_line(line);
    LOG.error("{}", line);
    std::shared_ptr<shell::AppHandle> app = services_.app_handle ? services_.app_handle() : nullptr;
    if (!app) return;
    // Telling the app is an extra: an exception from it is logged and does not reach the write
    // being served.
    try {
        events::emit(*app, events::database_write_error(failed_.load(), held_.size(), error));
    } catch (const std::exception& e) {
        LOG.warn("Failed to emit database-write-error: {}", core::log_text(e.what()));
    }
}

// Takes each total while zeroing it, so the message covers this spell alone and the next one
// counts from zero.
void WriteHealth::end_spell() {
    const std::uint64_t failed = failed_.exchange(0);
    const std::uint64_t stored = std::exchange(stored_, 0);
    const std::uint64_t dropped = std::exchange(dropped_, 0);
    failing_.store(false);
    last_report_.reset();
    const std::string line = fmt::format(
        "✅ [DB-WRITE] Database writes work again after {} failed writes: {} held feed trades written, {} dropped",
        failed, stored, dropped);
    error_line(line);
    LOG.info("{}", line);
    std::shared_ptr<shell::AppHandle> app = services_.app_handle ? services_.app_handle() : nullptr;
    if (!app) return;
    try {
        events::emit(*app, events::database_write_recovered(failed, stored, dropped));
    } catch (const std::exception& e) {
        LOG.warn("Failed to emit database-write-recovered: {}", core::log_text(e.what()));
    }
}

namespace {

// The watch of the request the write worker is serving on this thread.
thread_local WriteHealth* t_watching = nullptr;
thread_local bool t_fault_seen = false;

}  // namespace

// Keeps the outer watch and its flag, so watches can nest on one thread; the destructor puts both
// back.
FailureWatch::FailureWatch(WriteHealth* health) : previous_(t_watching), previous_seen_(t_fault_seen) {
    t_watching = health;
    t_fault_seen = false;
}

FailureWatch::~FailureWatch() {
    t_watching = previous_;
    t_fault_seen = previous_seen_;
}

bool FailureWatch::saw_storage_fault() const { return t_fault_seen; }

void note_failed_answer(const core::Error& error) {
    if (t_watching == nullptr || t_fault_seen) return;
    (void)t_watching->write_failed(error);
}

// Called by write_failed itself, so an insert already counted there is skipped by
// note_failed_answer.
void note_counted_failure() { t_fault_seen = true; }

}  // namespace vexarin::database_pool
