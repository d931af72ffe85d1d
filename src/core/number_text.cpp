#include "core/number_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/text.hpp"

namespace vexarin::core {
namespace {

// std::to_chars gives the shortest round-trip digits but switches to exponent
// form for large and small magnitudes; we keep its digits and lay them out
// positionally ourselves.
template <typename F>
std::string format_shortest(F value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    // Scientific shortest form: "[-]d[.ddd]e(+|-)dd[d]".
    std::array<char, 64> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                         std::chars_format::scientific);
    if (ec != std::errc{}) return "NaN";  // cannot happen: the buffer fits any float
    std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));

    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    std::string_view exp_text = sci.substr(e_pos + 1);
    const bool exp_negative = exp_text.front() == '-';
    exp_text.remove_prefix(1);  // to_chars always writes the exponent's sign
    int exponent = 0;
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    if (exp_negative) exponent = -exponent;

    // The value is 0.<digits> × 10^point.
    const int point = exponent + 1;
    const int n = static_cast<int>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

bool all_ascii_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t count_digits(std::string_view s, std::size_t from) {
    std::size_t i = from;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
}

// digits [ '.' digits ] | '.' digits, then [ (e|E) [sign] digits ], nothing
// more. std::from_chars accepts more than this ("nan(…)", a bare "e" handled
// as the end of the number), so the grammar is checked before it runs.
bool is_unsigned_decimal(std::string_view s) {
    std::size_t i = 0;
    const std::size_t whole = count_digits(s, i);
    i += whole;
    std::size_t fraction = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        fraction = count_digits(s, i);
        i += fraction;
    }
    if (whole + fraction == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t exp_digits = count_digits(s, i);
        if (exp_digits == 0) return false;
        i += exp_digits;
    }
    return i == s.size();
}

}  // namespace

std::string format_float(double value) { return format_shortest(value); }

std::string format_fixed(double value, int decimals) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    decimals = std::clamp(decimals, 0, 1074);
    // Sign, up to 309 integer digits, the point and the decimals.
    std::string out(static_cast<std::size_t>(decimals) + 320, '\0');
    const auto [end, ec] =
        std::to_chars(out.data(), out.data() + out.size(), value, std::chars_format::fixed, decimals);
    if (ec != std::errc{}) return "NaN";  // cannot happen: the buffer is sized for any double
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const bool has_sign = text.front() == '+' || text.front() == '-';
    const std::string_view digits = text.substr(has_sign ? 1 : 0);
    if (!all_ascii_digits(digits)) return std::nullopt;
    // from_chars takes '-' itself (so INT64_MIN parses) but not '+'.
    const std::string_view number = text.front() == '-' ? text : digits;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (!all_ascii_digits(text)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parse_f64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const bool negative = text.front() == '-';
    const bool has_sign = negative || text.front() == '+';
    const std::string_view body = text.substr(has_sign ? 1 : 0);

    if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_ascii_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    if (!is_unsigned_decimal(body)) return std::nullopt;

    // from_chars takes '-' itself (keeping the sign of "-0") but not '+'.
    const std::string_view number = negative ? text : body;
    double value = 0;
    const auto [end, ec] =
        std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
    // result_out_of_range: the value would overflow, or underflow to zero.
    if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    return value;
}

}  // namespace vexarin::core
