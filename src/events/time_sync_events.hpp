// The events of the clock synchronisation.
//
//   critical-error     {action_required, error, message, type}
//   time-sync-warning  {message, offset_seconds, threshold, timestamp, type}
#pragma once

#include <cstdint>
#include <string_view>

#include "events/event.hpp"

namespace vexarin::events {

// No time source could be reached: the agent cannot trade until restarted.
Event no_internet_critical_error(std::string_view error);

// The machine's clock is off by `offset_ms` (beyond the 30 s alarm);
// `now_ms` is the corrected time of the warning.
Event clock_drift_warning(std::int64_t offset_ms, std::int64_t now_ms);

}  // namespace vexarin::events
