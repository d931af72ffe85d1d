/*
 * Builds the two alarms of the clock check; neither tests its condition, so the caller decides
 * when one is due.
 */
#include "events/time_sync_events.hpp"

#include <string>

#include <fmt/format.h>

#include "core/number_text.hpp"

namespace vexarin::events {

Event no_internet_critical_error(std::string_view error) {
    return {"critical-error", core::Json{{"action_required", "Check internet connection and restart app"},
                                         {"error", std::string(error)},
                                         {"message", "No internet connection - Trading app cannot function"},
                                         {"type", "no_internet_critical"}}};
}

Event clock_drift_warning(std::int64_t offset_ms, std::int64_t now_ms) {
    // Dividing by a double keeps the fraction: 31234 ms becomes 31.234, sent unrounded in
    // offset_seconds and as 31.23 in the message. The threshold below is only reported, not
    // compared with the offset.
    const double offset_seconds = static_cast<double>(offset_ms) / 1000.0;
    return {"time-sync-warning",
            core::Json{{"message", fmt::format("System clock is {}s off", core::format_fixed(offset_seconds, 2))},
                       {"offset_seconds", core::json_number(offset_seconds)},
                       {"threshold", 30},
                       {"timestamp", now_ms},
                       {"type", "clock_drift_warning"}}};
}

}  // namespace vexarin::events
