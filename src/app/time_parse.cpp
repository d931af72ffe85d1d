/*
 * Turns the body of a time service's answer into Unix milliseconds. A JSON body goes first through
 * the rule for the URL's host, then through a search by key name; a body that is not JSON is
 * scanned for a bare number. Date-time texts pass through a strict parser and then a looser one,
 * which share Cursor for reading, Fields for the parts and to_millis for range checks and
 * conversion. The parsers keep no state between calls, and failures come back as empty optionals
 * or error results.
 */
#include "app/time_parse.hpp"

#include "core/text.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/number_text.hpp"
#include "net/peer_text.hpp"

namespace vexarin::app {
namespace {

constexpr std::int64_t kSecondsLimit = 1'000'000'000'000;  // above this a Unix time is in milliseconds
constexpr std::size_t kPreviewChars = 100;

// ---------------------------------------------------------------- date-times

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so January and February belong to the year before and a leap day
    // falls at the very end. 1970-01-01 becomes year 1969 with day-of-year 306, and the last line
    // then yields 0.
    y -= m <= 2 ? 1 : 0;
    // Rounds the division down for negative years as well: January of year 0 becomes year -1,
    // which must land in era -1 with year-of-era 399, as yoe is unsigned.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // The formula gives the days before each month counted from March: 0 for March, 31 for April,
    // 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The month must be 1 to 12, because it indexes the table; to_millis checks that first. 2000 is a
// leap year, 1900 is not.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// A forward-only reader over a borrowed text, which must outlive it. A failed eat or eat_any
// leaves the position alone, but a failed number or fraction_millis may already have consumed
// characters, so the callers give up the whole parse instead of trying another form from there.
class Cursor {
public:
    explicit Cursor(std::string_view s) : s_(s) {}

    bool done() const { return i_ == s_.size(); }
    bool eat(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    std::optional<char> eat_any(std::string_view set) {
        if (i_ < s_.size() && set.find(s_[i_]) != std::string_view::npos) return s_[i_++];
        return std::nullopt;
    }
    // Between min and max ASCII digits (as many as there are, up to max).
    std::optional<int> number(std::size_t min, std::size_t max) {
        std::size_t n = 0;
        int value = 0;
        // Stops at max even if more digits follow; the caller's next separator then fails to
        // match. Callers ask for at most four digits, so the int cannot overflow.
        while (n < max && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
            value = value * 10 + (s_[i_] - '0');
            ++i_;
            ++n;
        }
        if (n < min) return std::nullopt;
        return value;
    }
    // '.' and at least one digit: the milliseconds they stand for, finer digits cut off.
    std::optional<int> fraction_millis() {
        if (!eat('.')) return 0;
        std::size_t n = 0;
        int millis = 0;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
            // Only the first three digits count, but the rest are still consumed so that the zone
            // can be read next: ".123987" gives 123.
            if (n < 3) millis = millis * 10 + (s_[i_] - '0');
            ++i_;
            ++n;
        }
        if (n == 0) return std::nullopt;
        // Scales short fractions up: ".5" has one digit, so 5 is multiplied by ten twice and
        // becomes 500.
        for (std::size_t k = n; k < 3; ++k) millis *= 10;
        return millis;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    int offset_minutes = 0;  // east of UTC
};

// Refuses fields outside the calendar, such as February 29 in 2023 or hour 24, instead of rolling
// them over. 2023-11-14T22:13:20Z is day 19675 plus 80,000 seconds, which gives 1,700,000,000,000.
std::optional<std::int64_t> to_millis(const Fields& f) {
    if (f.month < 1 || f.month > 12 || f.day < 1) return std::nullopt;
    if (static_cast<unsigned>(f.day) > days_in_month(f.year, static_cast<unsigned>(f.month))) return std::nullopt;
    // A leap second (:60) counts as the first second of the next minute.
    if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
    const std::int64_t days = days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
    // Local time east of UTC is ahead, so the offset is subtracted: 03:43:20 at +05:30 is 22:13:20
    // UTC on the day before. The LL factors keep the products in 64 bits.
    return days * 86'400'000 + f.hour * 3'600'000LL + f.minute * 60'000LL + f.second * 1000LL + f.millis -
           f.offset_minutes * 60'000LL;
}

// "+05:30" or "-08:00" (with_colon), or also "+0530" (colon optional).
bool read_offset(Cursor& c, bool colon_required, Fields& f) {
    const auto sign = c.eat_any("+-");
    if (!sign) return false;
    const auto hours = c.number(2, 2);
    if (!hours) return false;
    const bool colon = c.eat(':');
    if (colon_required && !colon) return false;
    const auto minutes = c.number(2, 2);
    if (!minutes || *hours > 23 || *minutes > 59) return false;
    // The sign covers hours and minutes together: "-08:00" gives -480 and "+05:30" gives 330.
    f.offset_minutes = (*sign == '-' ? -1 : 1) * (*hours * 60 + *minutes);
    return true;
}

// RFC 3339: two-digit fields, 'T' (or 't' or a blank), and a zone that is Z or ±hh:mm.
std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
    Cursor c(text);
    Fields f;
    const auto y = c.number(4, 4);
    if (!y || !c.eat('-')) return std::nullopt;
    const auto mo = c.number(2, 2);
    if (!mo || !c.eat('-')) return std::nullopt;
    const auto d = c.number(2, 2);
    if (!d || !c.eat_any("Tt ")) return std::nullopt;
    const auto h = c.number(2, 2);
    if (!h || !c.eat(':')) return std::nullopt;
    const auto mi = c.number(2, 2);
    if (!mi || !c.eat(':')) return std::nullopt;
    const auto s = c.number(2, 2);
    if (!s) return std::nullopt;
    const auto ms = c.fraction_millis();
    if (!ms) return std::nullopt;
    // The fields must be filled before the zone is read, because read_offset writes its result
    // into f and a later assignment would reset it to 0.
    f = Fields{*y, *mo, *d, *h, *mi, *s, *ms, 0};
    if (!c.eat_any("Zz") && !read_offset(c, true, f)) return std::nullopt;
    // Leftover characters make the whole text invalid, so a date-time followed by anything else is
    // not half accepted.
    if (!c.done()) return std::nullopt;
    return to_millis(f);
}

// "%Y-%m-%dT%H:%M:%S" with optional fraction, then 'Z', a numeric offset
// (colon optional) or nothing (UTC). Fields after the year take one or two digits.
std::optional<std::int64_t> parse_loose(std::string_view text) {
    Cursor c(text);
    const auto y = c.number(4, 4);
    if (!y || !c.eat('-')) return std::nullopt;
    const auto mo = c.number(1, 2);
    if (!mo || !c.eat('-')) return std::nullopt;
    const auto d = c.number(1, 2);
    if (!d || !c.eat('T')) return std::nullopt;
    const auto h = c.number(1, 2);
    if (!h || !c.eat(':')) return std::nullopt;
    const auto mi = c.number(1, 2);
    if (!mi || !c.eat(':')) return std::nullopt;
    const auto s = c.number(1, 2);
    if (!s) return std::nullopt;
    const auto ms = c.fraction_millis();
    if (!ms) return std::nullopt;
    Fields f{*y, *mo, *d, *h, *mi, *s, *ms, 0};
    // Reaching the end here means no zone was given, and the offset stays 0. Unlike the strict
    // form, only capital T and Z are accepted.
    if (!c.done() && !c.eat('Z') && !read_offset(c, false, f)) return std::nullopt;
    if (!c.done()) return std::nullopt;
    return to_millis(f);
}

// ---------------------------------------------------------------- answers

// The first whole word of exactly 10 or 13 ASCII digits. A word is a run of
// letters, digits, '_' or non-ASCII bytes.
std::optional<std::int64_t> find_unix_time_in_text(std::string_view text) {
    // Letters, '_' and non-ASCII bytes count as part of a word so that digits attached to them are
    // not mistaken for a time: "id1700000000" is skipped as a whole.
    const auto is_word = [](unsigned char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' ||
               ch >= 0x80;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_word(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        bool digits_only = true;
        while (i < text.size() && is_word(static_cast<unsigned char>(text[i]))) {
            digits_only = digits_only && text[i] >= '0' && text[i] <= '9';
            ++i;
        }
        const std::size_t length = i - start;
        // The length alone tells the unit. In "1700000000.123" the dot ends the first word, whose
        // ten digits are seconds and give 1,700,000,000,000. Ten digits times 1000 stay far below
        // the 64-bit limit.
        if (digits_only && (length == 10 || length == 13)) {
            const auto value = core::parse_i64(text.substr(start, length));
            if (!value) return std::nullopt;
            return length == 10 ? *value * 1000 : *value;
        }
    }
    return std::nullopt;
}

// The first `chars` characters of a UTF-8 text (invalid bytes count as one each).
std::string_view preview(std::string_view text, std::size_t chars) {
    // Counts characters, not bytes: each step takes one byte and the continuation bytes behind it,
    // so the cut does not split a character.
    std::size_t i = 0;
    for (std::size_t n = 0; n < chars && i < text.size(); ++n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

// Seconds come from the outside answer and may be any 64-bit number, so the multiplication is
// checked; above 9,223,372,036,854,775 it reports an error instead of overflowing.
core::Result<std::int64_t> seconds_to_millis(std::int64_t seconds) {
    const auto millis = core::checked_mul(seconds, std::int64_t{1000});
    if (!millis) return core::Error{fmt::format("Timestamp out of range: {}", seconds)};
    return *millis;
}

// What a service rule found: nothing (go on with the key search), or a final result.
using RuleOutcome = std::optional<core::Result<std::int64_t>>;

// The first host name found in the URL decides which field is read and in which unit. If that
// field cannot be read, the empty outcome sends the caller on to the key search; a field that was
// read but cannot be converted is a final error.
RuleOutcome apply_service_rule(const core::Json& doc, std::string_view url) {
    if (url.find(kWorldTimeHost) != std::string_view::npos) {
        if (const auto seconds = core::get_i64(doc, "unixtime")) return seconds_to_millis(*seconds);
        if (const auto text = core::get_string(doc, "datetime")) return parse_iso_datetime(*text);
        return std::nullopt;
    }
    if (url.find(kDateTimeServiceHost) != std::string_view::npos) {
        if (const auto text = core::get_string(doc, "dateTime")) return parse_iso_datetime(*text);
        return std::nullopt;
    }
    if (url.find(kTimeZoneDbHost) != std::string_view::npos) {
        if (const auto seconds = core::get_i64(doc, "timestamp")) return seconds_to_millis(*seconds);
        return std::nullopt;
    }
    if (url.find(kEdgeTimeHost) != std::string_view::npos) {
        if (const auto millis = core::get_i64(doc, "time")) return core::Result<std::int64_t>(*millis);
        return std::nullopt;
    }
    if (url.find(kJsonTestHost) != std::string_view::npos) {
        if (const auto millis = core::get_i64(doc, "milliseconds_since_epoch")) {
            return core::Result<std::int64_t>(*millis);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// The strict form goes first and alone accepts a blank or a small 't' before the time. The loose
// form adds one-digit fields, offsets without a colon and texts without a zone.
core::Result<std::int64_t> parse_iso_datetime(std::string_view text) {
    if (const auto millis = parse_rfc3339(text)) return *millis;
    if (const auto millis = parse_loose(text)) return *millis;
    return core::Error{fmt::format("Failed to parse datetime '{}' - tried multiple formats", net::peer_text(text))};
}

core::Result<std::int64_t> parse_time_response(std::string_view text, std::string_view url) {
    auto parsed = core::parse_json(text);
    if (!parsed) {
        if (const auto millis = find_unix_time_in_text(text)) return *millis;
        return core::Error{fmt::format(
            "Could not parse response as JSON or extract timestamp from text. Response: {}...",
            preview(text, kPreviewChars))};
    }
    const core::Json& doc = *parsed;
    // An outcome, even an error, ends the parse here; only an empty one continues with the key
    // names.
    if (auto outcome = apply_service_rule(doc, url)) return std::move(*outcome);

    std::vector<std::string> keys;
    if (doc.is_object()) {
        // nlohmann keeps object keys in ascending byte order.
        for (const auto& [key, value] : doc.items()) {
            const std::string lower = lower_ascii(key);
            const bool timeish = lower.find("time") != std::string::npos || lower.find("unix") != std::string::npos ||
                                 lower.find("timestamp") != std::string::npos ||
                                 lower.find("epoch") != std::string::npos;
            if (!timeish) continue;
            if (const auto v = core::as_i64(value)) {
                // Tells seconds from milliseconds by size: 1,700,000,000 is below the limit and is
                // multiplied by 1000, while 1,700,000,000,000 is above it and is returned
                // unchanged.
                if (*v <= kSecondsLimit) return seconds_to_millis(*v);
                return *v;
            }
        }
        // A second pass, so an integer under any matching key wins over a date-time text, even one
        // whose key sorts earlier.
        for (const auto& [key, value] : doc.items()) {
            // Recorded before the filters, so that the error below can list every field of the
            // object.
            keys.push_back(key);
            const std::string lower = lower_ascii(key);
            if (lower.find("date") == std::string::npos || lower.find("time") == std::string::npos) continue;
            const auto s = core::as_string(value);
            if (!s) continue;
            // A text that does not parse is passed over, and the next matching key gets its turn.
            if (auto millis = parse_iso_datetime(*s)) return millis;
        }
    }
    // The list stays "[]" when the JSON is not an object or has no fields.
    std::string listed = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) listed += ", ";
        listed += core::debug_quoted(keys[i]);
    }
    listed += "]";
    return core::Error{fmt::format("No timestamp found in JSON response. Available fields: {}", net::peer_text(listed))};
}

}  // namespace vexarin::app
