// WriteHealth: what the write worker does when the database cannot be
// written (a full disk, an I/O error), so that writing failing is never
// silent and feed trades survive a spell of it.
//
// - Every failed write of that kind is counted. The first of a spell is
//   reported at once, and while the spell lasts the count again at most
//   every report period: a line on standard error (the log may sit on the
//   same full disk), an error in the log and the event
//   "database-write-error" {failed, held, message}, which the page shows as a
//   lasting warning.
// - A feed trade whose insert failed that way is held, up to a bound, and
//   written again: at most once per retry period while requests come in,
//   at once when another write has just committed, and once more when the
//   worker ends. When the hold is full the oldest held trade gives way (said
//   in the log and on standard error once per spell).
// - Once a write commits again and every held trade is written, the spell
//   ends: standard error, the log and "database-write-recovered" {dropped,
//   failed, stored} say so.
//
// All of it runs on the write worker's thread; only the counts are read from
// elsewhere.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "model/token_records.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::database {
class Database;
}

namespace vexarin::database_pool {

// The feed trades held for a retry at most.
inline constexpr std::size_t DEFAULT_HELD_TRADES_BOUND = 50'000;

struct WriteHealthServices {
    // Where the events go; none when empty or when it gives null.
    std::function<std::shared_ptr<shell::AppHandle>()> app_handle;
    // Paces the retries and repeated reports; the system clock when null.
    core::Clock* clock = nullptr;
    std::size_t held_trades_bound = DEFAULT_HELD_TRADES_BOUND;
    std::chrono::milliseconds retry_period{1000};
    std::chrono::milliseconds report_period{10'000};
};

// Whether a store error is the database's own for a full disk or an I/O error
// (kind storage_fault): the failures that say nothing about the request and
// go away with space.
bool is_storage_fault(const core::Error& error);

class WriteHealth {
public:
    explicit WriteHealth(WriteHealthServices services);

    // A write failed with the store's error; only storage faults count.
    // True when it did.
    bool write_failed(const core::Error& error);
    // A feed trade whose insert failed with `error`: held for a retry when
    // the error is a storage fault (true), otherwise only reported as any
    // write.
    bool insert_failed(const model::RawTransaction& trade, const core::Error& error);
    // A write was committed: the held trades are written at once; when none
    // is left the spell ends.
    void write_committed(database::Database& db);
    // Before the worker serves a request, and when it ends (`last`): the
    // held trades are written again when the retry period has passed (or
    // always when `last`).
    void retry_due(database::Database& db, bool last = false);

    bool failing() const { return failing_.load(); }
    std::size_t held() const { return held_count_.load(); }
    std::uint64_t failed() const { return failed_.load(); }

private:
    core::Clock& clock() const;
    // Writes the held trades in one transaction; true when none is left.
    bool write_held(database::Database& db);
    void report_failure(std::string_view error);
    void end_spell();

    WriteHealthServices services_;
    std::deque<model::RawTransaction> held_;
    std::atomic<std::size_t> held_count_{0};
    std::atomic<bool> failing_{false};
    std::atomic<std::uint64_t> failed_{0};
    std::uint64_t stored_ = 0;
    std::uint64_t dropped_ = 0;
    std::optional<core::Clock::time_point> last_retry_;
    std::optional<core::Clock::time_point> last_report_;
    bool drop_reported_ = false;
};

}  // namespace vexarin::database_pool
