/*
 * Turns the stored offset and the time of the last synchronisation into a status with flags and a
 * message. It only reads the shared state, so it can be asked while the service is running.
 */
#include <fmt/format.h>

#include "core/wall_clock.hpp"
#include "app/time_sync.hpp"
#include "core/number_text.hpp"

namespace vexarin::app {

TimeSyncState& process_time_sync_state() {
    static TimeSyncState state(core::time_offset());
    return state;
}

TimeSyncStatus TimeSyncStatus::current() { return of(process_time_sync_state(), &core::raw_now_millis); }

TimeSyncStatus TimeSyncStatus::of(const TimeSyncState& state, const RawClock& raw_clock) {
    TimeSyncStatus status;
    const std::int64_t offset = state.offset.load(std::memory_order_relaxed);
    const std::int64_t last = state.last_sync.load(std::memory_order_relaxed);
    status.offset_seconds = static_cast<double>(offset) / 1000.0;
    // Yields nothing when the subtraction overflows; the status then counts as not synced, with -1
    // seconds.
    const auto since = [&](std::int64_t now) { return core::checked_sub(now, last); };
    const auto for_synced = since(raw_clock());
    // An age of 599,999 ms still counts as synced, 600,000 does not.
    status.is_synced = last != 0 && for_synced && *for_synced < kSyncedWindowMillis;
    const auto for_seconds = since(raw_clock());
    // Whole seconds are cut, not rounded: 61,999 ms gives 61.
    status.seconds_since_sync = last > 0 && for_seconds ? *for_seconds / 1000 : -1;
    status.is_drifted = status.offset_seconds > 30.0 || status.offset_seconds < -30.0;
    if (!status.is_synced) {
        status.message = "Not synchronized";
    } else if (status.is_drifted) {
        status.message =
            fmt::format("Synchronized but drifted ({}s)", core::format_fixed(status.offset_seconds, 1));
    } else {
        status.message = "Synchronized and accurate";
    }
    return status;
}

}  // namespace vexarin::app
