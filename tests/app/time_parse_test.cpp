/*
 * Checks the two parsers that turn a time service's answer into milliseconds since the Unix epoch.
 * parse_time_response picks its rule from the URL and then reads the body, while
 * parse_iso_datetime reads a single date-time text. The tests are mostly tables that pair an input
 * with either the expected milliseconds or the exact error text, and expect_result compares both
 * kinds. Error texts are compared whole, so rewording a message in the parser breaks rows here.
 */
#include "app/time_parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace vexarin::app {
namespace {

// None of these addresses is contacted; the parser receives them as text and uses them to choose
// the rule for the body.
constexpr const char* kWorldTime = "https://worldtimeapi.org/api/timezone/UTC";
constexpr const char* kDateTimeService = "https://timeapi.io/api/Time/current/zone?timeZone=UTC";
constexpr const char* kTimeZoneDb = "https://api.timezonedb.com/v2.1/get-time-zone?key=k&format=json&by=zone&zone=UTC";
constexpr const char* kEdge = "https://time.cloudflare.com/api/v1/time";
constexpr const char* kJsonTest = "http://date.jsontest.com/";
// Matches no known service, so the outcome depends on the body alone.
constexpr const char* kUnknown = "http://127.0.0.1:8080/time";

// A whole second, so a row can write an expected fraction as T + 123 and the same instant in
// seconds as 1700000000.
constexpr std::int64_t T = 1'700'000'000'000;  // 2023-11-14T22:13:20Z

// Either the expected milliseconds or the expected error text.
using Expected = std::variant<std::int64_t, std::string>;

// A failed ASSERT returns from this helper and not from the calling test, so the remaining rows of
// a table still run. The label is what tells the rows apart in the output.
void expect_result(const core::Result<std::int64_t>& got, const Expected& want, const std::string& label) {
    if (const auto* millis = std::get_if<std::int64_t>(&want)) {
        ASSERT_TRUE(got.ok()) << label << ": " << got.error();
        EXPECT_EQ(*got, *millis) << label;
    } else {
        // The streamed value is evaluated only when the assertion fails, which is just when got
        // holds a value to read.
        ASSERT_FALSE(got.ok()) << label << " gave " << *got;
        EXPECT_EQ(got.error(), std::get<std::string>(want)) << label;
    }
}

TEST(TimeResponseParse, AnswerBodies) {
    struct Case {
        const char* what;
        const char* url;
        std::string body;
        Expected expected;
    };
    // Rows append the key names of the body as a JSON array; a body that is valid JSON but no
    // object gives an empty one.
    const std::string no_timestamp = "No timestamp found in JSON response. Available fields: ";
    // In the key search the size of a number decides its unit. 1000000000000 is not above 10^12,
    // so it is multiplied by 1000 to 10^15, while 1000000000001 is returned as it stands. The
    // lowest 64-bit value counts as seconds too, and since it cannot be multiplied by 1000 in 64
    // bits, an error is expected instead of a wrapped number.
    const Case cases[] = {
        // The world-time service: unixtime first, datetime as the fallback, and its verdict is final.
        {"unixtime wins over datetime", kWorldTime, R"({"datetime":"2000-01-01T00:00:00Z","unixtime":1700000000})", T},
        {"fractional unixtime falls back to datetime", kWorldTime,
         R"({"unixtime":1700000000.5,"datetime":"2023-11-14T22:13:20.123456+00:00"})", T + 123},
        {"a bad datetime is final", kWorldTime, R"({"datetime":"garbage","epoch":1700000000})",
         std::string("Failed to parse datetime 'garbage' - tried multiple formats")},
        {"neither field: the key search finds utc_datetime", kWorldTime, R"({"utc_datetime":"2023-11-14T22:13:20Z"})", T},
        // The other known services.
        {"dateTime without zone, digits below the ms cut off", kDateTimeService,
         R"({"dateTime":"2023-11-14T22:13:20.9999999","timeZone":"UTC"})", T + 999},
        {"time-zone database timestamp in seconds", kTimeZoneDb, R"({"status":"OK","timestamp":1700000000})", T},
        {"edge time in milliseconds, unchanged", kEdge, R"({"time":1700000000123})", T + 123},
        {"edge time is never scaled", kEdge, R"({"time":5})", std::int64_t{5}},
        {"edge time with a fraction has no integer", kEdge, R"({"time":1700000000.5})",
         no_timestamp + R"(["time"])"},
        {"json test service milliseconds", kJsonTest, R"({"milliseconds_since_epoch":1700000000123,"time":"x"})",
         T + 123},
        // Any other URL: the key search.
        {"epoch in seconds", kUnknown, R"({"epoch":1700000000})", T},
        {"epoch in milliseconds", kUnknown, R"({"epoch":1700000000000})", T},
        {"10^12 itself still counts as seconds", kUnknown, R"({"epoch":1000000000000})",
         std::int64_t{1'000'000'000'000'000}},
        {"just above 10^12 is milliseconds", kUnknown, R"({"epoch":1000000000001})", std::int64_t{1'000'000'000'001}},
        {"keys in ascending byte order", kUnknown, R"({"b_time":2,"a_time":1})", std::int64_t{1000}},
        {"key case does not matter", kUnknown, R"({"UnixTS":1700000000})", T},
        {"date-time text in the second pass", kUnknown, R"({"currentDateTime":"2023-11-14T22:13:20Z"})", T},
        {"integers beat date-time texts", kUnknown, R"({"aDateTime":"2000-01-01T00:00:00Z","zTime":1700000000})", T},
        {"an unparsable date-time text is skipped", kUnknown, R"({"dateTime":"soon","name":"x"})",
         no_timestamp + R"(["dateTime", "name"])"},
        {"a bare number is JSON, not text", kUnknown, "1700000000", no_timestamp + "[]"},
        {"an array has no fields", kUnknown, "[1700000000]", no_timestamp + "[]"},
        {"key names are quoted as written", kUnknown, R"({"say \"hi\"":1})", no_timestamp + R"(["say \"hi\""])"},
        {"seconds that overflow in milliseconds", kUnknown, R"({"epoch":-9223372036854775808})",
         std::string("Timestamp out of range: -9223372036854775808")},
        // Not JSON: a whole word of 10 or 13 digits.
        {"13 digits in text are milliseconds", kUnknown, "server time is 1700000000123 ms", T + 123},
        {"10 digits in text are seconds", kUnknown, "now=1700000000;", T},
        {"the first whole word wins", kUnknown, "x 17000000001 1700000000_ a1700000000 1700000001 1700000000", T + 1000},
    };
    // In the last row the 11-digit run, the one followed by an underscore and the one after a
    // letter are not whole words of 10 digits, so 1700000001 is the first match and gives T +
    // 1000.
    for (const auto& c : cases) expect_result(parse_time_response(c.body, c.url), c.expected, c.what);
}

TEST(TimeResponseParse, TextWithoutATimeShowsTheStartOfTheBody) {
    const std::string page = "<html>" + std::string(150, 'a') + "</html>";
    // The preview keeps 100 characters: the 6 of the opening tag and 94 of the 150 letters.
    expect_result(parse_time_response(page, kUnknown), "Could not parse response as JSON or extract timestamp from text. Response: <html>" + std::string(94, 'a') + "...", "long page");
    // The dots are appended even when nothing was cut off.
    expect_result(parse_time_response("", kUnknown),
                  "Could not parse response as JSON or extract timestamp from text. Response: ...", "empty body");
    // The preview counts characters, not bytes.
    const std::string wide = "é" + std::string(99, 'b') + "ccc";
    // The first 100 characters take 101 bytes here, because the first one needs two. A cut at 100
    // bytes would lose the last b.
    expect_result(parse_time_response(wide, kUnknown),
                  "Could not parse response as JSON or extract timestamp from text. Response: é" + std::string(99, 'b') + "...",
                  "two-byte character");
}

TEST(TimeResponseParse, DateTimeForms) {
    struct Case {
        const char* text;
        Expected expected;
    };
    // A zone offset is subtracted from the written time: 03:43:20 at +05:30 is 22:13:20 UTC on the
    // day before. Digits below the millisecond are cut off, and instants before 1970 come out
    // negative.
    const Case cases[] = {
        {"2023-11-14T22:13:20Z", T},
        {"2023-11-14t22:13:20z", T},
        {"2023-11-14 22:13:20Z", T},
        {"2023-11-14T22:13:20.5Z", T + 500},
        {"2023-11-14T22:13:20.123456789Z", T + 123},
        {"2023-11-15T03:43:20+05:30", T},
        {"2023-11-14T14:13:20-08:00", T},
        {"2023-11-14T14:13:20-0800", T},
        {"2023-11-14T14:13:20.250-0800", T + 250},
        {"2023-11-14T22:13:20", T},
        {"2023-11-14T22:13:20.25", T + 250},
        {"2023-1-4T2:3:4Z", std::int64_t{1'672'797'784'000}},
        {"2023-11-14T23:59:60Z", std::int64_t{1'700'006'400'000}},  // a leap second runs into the next day
        {"2024-02-29T12:00:00Z", std::int64_t{1'709'208'000'000}},
        {"1969-12-31T23:59:59Z", std::int64_t{-1000}},
    };
    for (const auto& c : cases) expect_result(parse_iso_datetime(c.text), c.expected, c.text);

    // A zone may be missing after a T but not after a space, so "2023-11-14 22:13:20" fails
    // although the same text with a Z is accepted above. Likewise 29 February passes in 2024 and
    // fails in 2023.
    for (const char* bad : {"", "garbage", "2023-02-29T00:00:00Z", "2023-13-01T00:00:00Z", "2023-11-14T24:00:00Z",
                            "2023-11-14T22:13:20+24:00", "2023-11-14T22:13", "2023-11-14T22:13:20Zjunk",
                            "2023-11-14T22:13:20.", "2023-11-14 22:13:20", "23-11-14T22:13:20Z", "2023-11-14T22:13:20 Z"}) {
        expect_result(parse_iso_datetime(bad),
                      "Failed to parse datetime '" + std::string(bad) + "' - tried multiple formats", bad);
    }
}

}  // namespace
}  // namespace vexarin::app
