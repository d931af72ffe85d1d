/*
 * Picks a unit by comparing the raw value with fixed thresholds, then scales and rounds it once.
 * The money texts share one helper, and the one-argument age only supplies the current wall-clock
 * time to the two-argument form.
 */
#include "cache/token_formatters.hpp"

#include <limits>

#include "core/wall_clock.hpp"
#include "core/number_text.hpp"

namespace vexarin::cache {
namespace {

// A negative amount fails both comparisons and is printed unscaled, so -2,500 gives "$-2500".
std::string money(double amount) {
    if (amount >= 1'000'000.0) return "$" + core::format_fixed(amount / 1'000'000.0, 1) + "M";
    if (amount >= 1'000.0) return "$" + core::format_fixed(amount / 1'000.0, 1) + "K";
    return "$" + core::format_fixed(amount, 0);
}

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 86'400'000;

}  // namespace

std::string format_price(double price) {
    if (price >= 1.0) return "$" + core::format_fixed(price, 4);
    if (price >= 0.0001) return "$" + core::format_fixed(price, 6);
    return "$" + core::format_fixed(price, 8);
}

std::string format_volume(double amount) { return money(amount); }
std::string format_market_cap(double amount) { return money(amount); }
std::string format_liquidity(double amount) { return money(amount); }

std::string format_token_age(std::int64_t created_ms) { return format_token_age(created_ms, core::now_millis()); }

std::string format_token_age(std::int64_t created_ms, std::int64_t now_ms) {
    // An age beyond the 64-bit range is pinned to its end rather than wrapped.
    std::int64_t age = 0;
    if (__builtin_sub_overflow(now_ms, created_ms, &age)) {
        // The sign of created_ms tells the direction: subtracting a negative can only overflow
        // upward, subtracting a positive only downward.
        age = created_ms < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    const std::int64_t minutes = age / 60'000;
    if (age < kHourMs) return std::to_string(minutes) + "m";
    // The unit is fixed before rounding, so 1,439 minutes is 23.98 hours and reads "24.0h", not
    // "1.0d".
    if (age < kDayMs) return core::format_fixed(static_cast<double>(minutes) / 60.0, 1) + "h";
    return core::format_fixed(static_cast<double>(minutes) / 1440.0, 1) + "d";
}

std::string format_transaction_count(std::int64_t count) {
    if (count <= 999) return std::to_string(count);
    return core::format_fixed(static_cast<double>(count) / 1000.0, 1) + "K";
}

}  // namespace vexarin::cache
