#include "fees/amount_text.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"

namespace vexarin::fees {
namespace {

const core::Logger LOG{"vexarin::fees::amount_text"};

using u128 = unsigned __int128;

// 10^decimals formed exactly as an integer while it fits 128 bits (38
// decimals), then converted; beyond that only the float power exists.
double power_of_ten(std::uint8_t decimals) {
    if (decimals > 38) return std::pow(10.0, decimals);
    u128 p = 1;
    for (std::uint8_t i = 0; i < decimals; ++i) p *= 10;
    return static_cast<double>(p);
}

// An unsigned integer of at most 128 bits; the error says why not.
std::optional<u128> parse_u128(std::string_view text, std::string& error) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) {
        error = "cannot parse integer from empty string";
        return std::nullopt;
    }
    u128 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            error = "invalid digit found in string";
            return std::nullopt;
        }
        const u128 digit = static_cast<u128>(c - '0');
        if (value > (std::numeric_limits<u128>::max() - digit) / 10) {
            error = "number too large to fit in target type";
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

double float_or_zero(std::string_view text) {
    if (auto v = core::parse_f64(text)) return *v;
    LOG.warn("⚠️ [JUPITER-SIM] Failed to parse float amount '{}' ({}), returning 0", core::log_text(text),
             "invalid float literal");
    return 0.0;
}

}  // namespace

double amount_from_string(std::string_view amount, std::uint8_t decimals) {
    const std::string_view text = core::trim(amount);
    if (text.empty()) return 0.0;
    if (text.find('.') != std::string_view::npos) return float_or_zero(text);
    std::string error;
    if (auto whole = parse_u128(text, error)) return static_cast<double>(*whole) / power_of_ten(decimals);
    LOG.warn("⚠️ [JUPITER-SIM] Failed to parse integer amount '{}' ({}), falling back to float parser",
             core::log_text(text), error);
    return float_or_zero(text);
}

core::Result<std::uint64_t> amount_to_base_units(double amount, std::uint8_t decimals) {
    if (std::signbit(amount)) return core::Error{"Amount cannot be negative"};
    const double scaled = std::round(amount * power_of_ten(decimals));
    constexpr double kLimit = 18446744073709551615.0;  // 2^64 as a float
    if (scaled > kLimit) {
        return core::Error{
            fmt::format("Amount {} exceeds maximum representable base units", core::format_float(amount))};
    }
    if (std::isnan(scaled)) return std::uint64_t{0};
    if (scaled >= kLimit) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(scaled);
}

}  // namespace vexarin::fees
