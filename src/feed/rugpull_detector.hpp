// The rug-pull detector: a background task that looks for collapsed tokens
// among the tokens of the main database, classifies each collapse, moves the
// token into the rug-pull archive (rugpulls.db), removes it from the main
// database and the token cache, and announces it with "rug-pull-detected".
// A token with an open or partial trade is never touched.
//
//   feed::start_rug_pull_detector(executor, services);   // once per process
//
// The task waits 120 s, then runs one pass at once and one every 30 s; a pass
// that overruns its period does not bring a burst of passes after it, and
// passes never overlap. Within a pass tokens are handled one after another
// with one database request in flight at a time.
//
// Classes, by the drop from the token's highest stored trade price to the
// price of its newest trade (each bound strict):
//   below -80 % with the peak less than 5 minutes ago   ViolentCrash
//   below -90 %                                          TotalCollapse
//   below -95 % and the developer sold within 10 min     DevDump
//
// Moving a token: its metadata row, all of its stored trades and the
// detection row are written to the archive first; the token leaves the main
// database only when all three were written, and then in one transaction that
// checks again, inside it, that the token has no open or partial trade. A
// trade stored after the archive copy was taken also keeps the token. A token
// that was not removed is found again by a later pass (the archive writes are
// idempotent, apart from one more detection row per pass).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "database/rugpull_archive.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}
namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::feed {

enum class RugPullType { ViolentCrash, TotalCollapse, DevDump };

// "ViolentCrash", "TotalCollapse", "DevDump": what logs show, the archive
// stores and the event carries.
std::string_view rug_pull_type_name(RugPullType type);

// One detected token.
struct RugPullDetection {
    std::string mint;
    std::string symbol;         // the metadata row's, or "???"
    double price_drop = 0.0;    // percent, negative: (current - max) / max * 100
    double max_price = 0.0;     // highest stored trade price
    double current_price = 0.0; // price of the newest stored trade
    std::int64_t detected_at = 0;  // Unix ms, one value per pass
    RugPullType type = RugPullType::TotalCollapse;

    bool operator==(const RugPullDetection&) const = default;
};

inline constexpr std::chrono::seconds RUG_PULL_WARMUP{120};
inline constexpr std::chrono::seconds RUG_PULL_PASS_PERIOD{30};
inline constexpr double VIOLENT_CRASH_DROP_PCT = -80.0;
inline constexpr double TOTAL_COLLAPSE_DROP_PCT = -90.0;
inline constexpr double DEV_DUMP_DROP_PCT = -95.0;
inline constexpr std::int64_t PEAK_AGE_LIMIT_MINUTES = 5;
// The peak age taken when the database cannot tell it.
inline constexpr std::int64_t UNKNOWN_PEAK_AGE_MINUTES = 999;
inline constexpr std::int64_t DEV_SALE_WINDOW_MINUTES = 10;

// Set by the first start_rug_pull_detector of the process.
std::atomic<bool>& rug_pull_detector_started();

// What the detector reaches. Each getter may be empty or answer null, which
// reads as "not there": no pool ends the pass, no archive fails each move
// ("App not initialized"), no application handle emits nothing.
struct RugPullDetectorServices {
    // The registered pool, the application handle, the time for
    // detected_at and the clock of the warm-up and the pass period (it must
    // outlive the task).
    runtime::Runtime runtime;
    // The archive the application object opened (the getter may wait for
    // the application object's lock).
    std::function<core::Task<std::shared_ptr<database::RugPullArchive>>()> archive;
    // Drops the mint's entry from the token cache.
    std::function<void(const std::string& mint)> invalidate_cached_token;
};

// Every collapsed token of the main database, in the order the metadata rows
// are read, all with `detected_at`. Fails only when the rows cannot be read.
core::Task<core::Result<std::vector<RugPullDetection>>> find_rug_pulls(
    std::shared_ptr<database_pool::DatabasePool> pool, std::int64_t detected_at);

// Moves one detected token out of the main database as described above and
// announces it. Fails, with the token left in the main database, when any
// step before the removal fails or the removal is refused.
core::Task<core::Status> archive_rug_pull_token(RugPullDetection detection,
                                                std::shared_ptr<database_pool::DatabasePool> pool,
                                                RugPullDetectorServices services);

// One pass: find the collapsed tokens, then move each in turn (a failure is
// logged and the next one follows).
core::Task<void> run_rug_pull_detection(RugPullDetectorServices services);

// The task's timing around `pass`: the warm-up, then a pass at every tick of
// the period. Never ends; an exception of a pass is logged and the next tick
// follows.
core::Task<void> rug_pull_detector_loop(core::Clock& clock, std::function<core::Task<void>()> pass);

// Spawns the detector task, detached, unless `started` was already set (then
// it only logs). True when it spawned the task.
bool start_rug_pull_detector(core::Executor executor, RugPullDetectorServices services,
                             std::atomic<bool>& started = rug_pull_detector_started());

}  // namespace vexarin::feed
