/*
 * Reads the machine's clock, corrects it by one process-wide atomic offset and turns timestamps
 * into UTC text. Formatting settles the unit first, then checks the range, and only then splits
 * the value into a day number and the seconds of that day.
 */
#include "core/wall_clock.hpp"

#include <fmt/format.h>

#include <ctime>

namespace vexarin::core {
namespace {

// Supported proleptic Gregorian range: years -262144 through 262143.
constexpr std::int64_t kMinMillis = -8'334'632'851'200'000;  // -262144-01-01T00:00:00Z
constexpr std::int64_t kMaxMillis = 8'210'298'412'799'999;
constexpr std::int64_t kSecondsThreshold = 1'000'000'000'000;

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
CivilDate civil_from_days(std::int64_t z) {
    // Moves day 0 to 0000-03-01, so a leap day comes last in its year. 1970-01-01 becomes 719468:
    // era 4, year 369 of it, day 306, hence 1 January, and the final step lifts 1969 to 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2 ? 1 : 0), m, d};
}

// Rounds towards minus infinity where plain division truncates: second -1 falls on day -1 with
// 86399 seconds left, so it prints as 1969-12-31 23:59:59.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

std::atomic<std::int64_t>& time_offset() noexcept {
    static std::atomic<std::int64_t> offset{0};
    return offset;
}

std::int64_t raw_now_millis() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::int64_t now_millis() noexcept {
    return raw_now_millis() + time_offset().load(std::memory_order_relaxed);
}

std::string format_timestamp(std::int64_t value) {
    std::int64_t millis = value;
    // Negative values lie below the threshold too, so they count as seconds. An overflow returns
    // before the wrapped product is used.
    if (value < kSecondsThreshold && __builtin_mul_overflow(value, std::int64_t{1000}, &millis)) {
        return fmt::format("Invalid timestamp: {}", value);
    }
    if (millis < kMinMillis || millis > kMaxMillis) {
        return fmt::format("Invalid timestamp: {}", value);
    }
    const std::int64_t secs = floor_div(millis, 1000);
    const std::int64_t days = floor_div(secs, 86400);
    const std::int64_t sod = secs - days * 86400;
    const CivilDate date = civil_from_days(days);
    const auto hour = sod / 3600;
    const auto minute = (sod % 3600) / 60;
    const auto second = sod % 60;
    // The sign is written apart because a width of 4 would count it: year -5 gives -0005, not
    // -005.
    const std::string year = date.year < 0 ? fmt::format("-{:04}", -date.year) : fmt::format("{:04}", date.year);
    return fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02} UTC", year, date.month, date.day, hour, minute, second);
}

}  // namespace vexarin::core
