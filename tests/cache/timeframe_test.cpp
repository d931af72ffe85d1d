// The chart timeframe text read as seconds: units, spacing and case, what is
// unreadable (60), and numbers at the edge of the unsigned range.
#include "cache/timeframe.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace vexarin::cache {
namespace {

// One input text with the seconds it must parse to. The three suites below feed such rows to a
// single test body, so a new rule for the parser needs only a new row.
struct TimeframeCase {
    std::string text;
    std::uint64_t seconds;
};

// GoogleTest finds this by argument lookup and prints it for a failing row; the quotes make
// leading and trailing blanks visible.
void PrintTo(const TimeframeCase& c, std::ostream* os) { *os << '"' << c.text << "\" -> " << c.seconds; }

class TimeframeParsing : public ::testing::TestWithParam<TimeframeCase> {};

TEST_P(TimeframeParsing, ReadsSeconds) {
    EXPECT_EQ(parse_timeframe_to_seconds(GetParam().text), GetParam().seconds);
}

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Two rows are 60 because they cannot be read: "1hm" loses its last m and leaves "1h", which is no
// plain number, and "5ms" leaves "5m" in the same way.
INSTANTIATE_TEST_SUITE_P(
    Units, TimeframeParsing,
    ::testing::Values(TimeframeCase{"5m", 300}, TimeframeCase{" 1H ", 3'600}, TimeframeCase{"2d", 172'800},
                      TimeframeCase{"15s", 15}, TimeframeCase{"900", 900}, TimeframeCase{"0m", 0},
                      TimeframeCase{"1m", 60}, TimeframeCase{"1h", 3'600}, TimeframeCase{"1d", 86'400},
                      TimeframeCase{"30s", 30}, TimeframeCase{"120", 120}, TimeframeCase{"0", 0},
                      TimeframeCase{"5M", 300}, TimeframeCase{"\t5m\n", 300}, TimeframeCase{"+5m", 300},
                      TimeframeCase{"007s", 7},
                      // Every trailing unit letter goes, the same letter only.
                      TimeframeCase{"5mm", 300}, TimeframeCase{"2HhH", 7'200}, TimeframeCase{"1hm", 60},
                      TimeframeCase{"5ms", 60}));

// 60 is also what "1m" gives, so these rows are chosen so that a lenient reading would show: "5 m"
// would be 300, "1e3" 1000 and "0x10" 16.
INSTANTIATE_TEST_SUITE_P(
    Unreadable, TimeframeParsing,
    ::testing::Values(TimeframeCase{"-5m", 60}, TimeframeCase{"1.5h", 60}, TimeframeCase{"", 60},
                      TimeframeCase{"   ", 60}, TimeframeCase{"abc", 60}, TimeframeCase{"5x", 60},
                      TimeframeCase{"m", 60}, TimeframeCase{"+m", 60}, TimeframeCase{"++5m", 60},
                      TimeframeCase{"5 m", 60}, TimeframeCase{"1e3", 60}, TimeframeCase{"0x10", 60},
                      TimeframeCase{"\xEF\xBC\x95m", 60}));  // a full-width digit

// 213503982334601 days are 18446744073709526400 seconds, 25215 below the maximum, so one more day
// would wrap around. The ULL suffix keeps the expected products in unsigned 64-bit arithmetic.
INSTANTIATE_TEST_SUITE_P(
    Range, TimeframeParsing,
    ::testing::Values(TimeframeCase{"18446744073709551615", kMax}, TimeframeCase{"18446744073709551615s", kMax},
                      TimeframeCase{"18446744073709551616", 60}, TimeframeCase{"99999999999999999999999s", 60},
                      // The largest count of each unit that fits, and one more.
                      TimeframeCase{"213503982334601d", 213'503'982'334'601ULL * 86'400},
                      TimeframeCase{"213503982334602d", 60},
                      TimeframeCase{"5124095576030431h", 5'124'095'576'030'431ULL * 3'600},
                      TimeframeCase{"5124095576030432h", 60},
                      TimeframeCase{"307445734561825860m", 307'445'734'561'825'860ULL * 60},
                      TimeframeCase{"307445734561825861m", 60}));

}  // namespace
}  // namespace vexarin::cache
