/*
 * Checks the wall clock helpers of core: the current time in milliseconds with an offset added,
 * and the text made of a stored timestamp. The offset is one process-wide value, so the first test
 * sets it through a guard that puts it back to 0. The second test is a table of values around each
 * boundary of the formatter.
 */
#include "core/wall_clock.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vexarin::app {
namespace {

// Restores 0 rather than the value it found, so guards must not be nested.
struct OffsetGuard {
    explicit OffsetGuard(std::int64_t v) { core::time_offset().store(v); }
    ~OffsetGuard() { core::time_offset().store(0); }
};

TEST(NowMillis, AddsTheSynchronisedOffset) {
    for (std::int64_t offset : {std::int64_t{0}, std::int64_t{5000}, std::int64_t{-5000}}) {
        OffsetGuard g(offset);
        // The clock moves on between the calls, so the result is held between two raw readings
        // instead of being compared with one.
        const std::int64_t before = core::raw_now_millis();
        const std::int64_t now = core::now_millis();
        const std::int64_t after = core::raw_now_millis();
        EXPECT_GE(now, before + offset) << offset;
        EXPECT_LE(now, after + offset) << offset;
    }
}

TEST(FormatTimestamp, Table) {
    struct Case {
        std::int64_t value;
        const char* text;
    };
    // The 10^12 cut-off applies to positive values only: -8334632851200 is larger in magnitude and
    // still read as seconds.
    const Case cases[] = {
        {1700000000000, "2023-11-14 22:13:20 UTC"},
        {1700000000, "2023-11-14 22:13:20 UTC"},        // seconds below 10^12
        {999999999999, "33658-09-27 01:46:39 UTC"},     // still seconds
        {1000000000000, "2001-09-09 01:46:40 UTC"},     // first value read as milliseconds
        {0, "1970-01-01 00:00:00 UTC"},
        {-1, "1969-12-31 23:59:59 UTC"},
        {1700000000999, "2023-11-14 22:13:20 UTC"},     // milliseconds dropped, not rounded
        {1078099199999, "2004-02-29 23:59:59 UTC"},  // leap day
        {8210298412799999, "262143-12-31 23:59:59 UTC"},        // last supported instant
        {8210298412800000, "Invalid timestamp: 8210298412800000"},
        {std::numeric_limits<std::int64_t>::max(), "Invalid timestamp: 9223372036854775807"},
        // seconds so negative that *1000 overflows: reported, never undefined
        {std::numeric_limits<std::int64_t>::min(), "Invalid timestamp: -9223372036854775808"},
        {-8334632851200, "-262144-01-01 00:00:00 UTC"},         // first supported instant, as seconds
        {-8334632851201, "Invalid timestamp: -8334632851201"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::format_timestamp(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace vexarin::app
