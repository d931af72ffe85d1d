// The system's clock: every stored, emitted or compared timestamp is Unix
// milliseconds from now_millis(), the machine's UTC clock plus the offset that
// time synchronisation learns.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vexarin::core {

// Milliseconds to add to the machine's UTC clock. Written only by time
// synchronisation (and tests); read as one relaxed atomic load.
std::atomic<std::int64_t>& time_offset() noexcept;

// The machine's UTC clock in Unix milliseconds, without the offset.
std::int64_t raw_now_millis() noexcept;

// The corrected current time in Unix milliseconds. Not monotonic.
std::int64_t now_millis() noexcept;

// Milliseconds (or seconds for values below 10^12) as "%Y-%m-%d %H:%M:%S UTC";
// "Invalid timestamp: {v}" when the value cannot be represented as a date.
std::string format_timestamp(std::int64_t value);

}  // namespace vexarin::core
