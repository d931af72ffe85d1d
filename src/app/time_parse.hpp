// Reading a time out of an HTTP time service's answer: every answer form the
// known services use (Unix seconds or milliseconds under several keys, ISO
// date-times with or without zone), plus a guess for services we do not know.
// Pure functions; results are Unix milliseconds.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace vexarin::app {

// Host names the answer parser recognises in a URL, each with its own field.
inline constexpr std::string_view kWorldTimeHost = "worldtimeapi.org";      // "unixtime", else "datetime"
inline constexpr std::string_view kDateTimeServiceHost = "timeapi.io";      // "dateTime"
inline constexpr std::string_view kTimeZoneDbHost = "timezonedb.com";       // "timestamp" (seconds)
inline constexpr std::string_view kEdgeTimeHost = "time.cloudflare.com";    // "time" (milliseconds)
inline constexpr std::string_view kJsonTestHost = "jsontest.com";           // "milliseconds_since_epoch"

// The server time in an answer body from `url`:
//  - a body that is not JSON: the first whole word of exactly 10 digits
//    (seconds) or 13 digits (milliseconds);
//  - the field of the service whose host name the URL contains;
//  - otherwise, in ascending key order, the first integer under a key that
//    mentions time, unix, timestamp or epoch (values up to 10^12 are seconds),
//    then the first date-time text under a key that mentions date and time.
core::Result<std::int64_t> parse_time_response(std::string_view text, std::string_view url);

// An ISO 8601 / RFC 3339 date-time: "2023-11-14T22:13:20Z", with fractional
// seconds, a numeric offset ("+05:30", "+0530") or no zone at all (UTC).
// Digits below the millisecond are cut off.
core::Result<std::int64_t> parse_iso_datetime(std::string_view text);

}  // namespace vexarin::app
