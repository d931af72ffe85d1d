/*
 * Turns the JSON of a feed message into a trade record and tells what kind of message it is. The
 * record is built from the typed readers, the time normaliser and the signature maker, with
 * defaults for missing keys, so an incomplete message still gives a usable record. The caller
 * passes in the current time, which stands in for a missing or implausible trade time and goes
 * into synthetic signatures.
 */
#include "feed/feed_message_reading.hpp"

#include <fmt/format.h>

#include <atomic>

#include "core/number_text.hpp"

namespace vexarin::feed {
namespace {

// Units are told apart by size alone: 1'700'000'000 is read as seconds, 1'700'000'000'000 as
// milliseconds and 1'700'000'000'000'000 as microseconds.
constexpr std::int64_t kMicrosecondsFrom = 1'000'000'000'000'000;
constexpr std::int64_t kMillisecondsFrom = 1'000'000'000'000;
constexpr std::int64_t kAheadLimitMs = 3'600'000;    // one hour
constexpr std::int64_t kBehindLimitMs = 604'800'000;  // seven days

// The dates the system writes: years -262144 through 262143.
constexpr std::int64_t kMinDateMillis = -8'334'632'851'200'000;
constexpr std::int64_t kMaxDateMillis = 8'210'298'412'799'999;

std::atomic<std::uint64_t> synthetic_sequence{0};

// Rounds down where plain division rounds toward zero: -1 / 1000 is 0, but floor_div(-1, 1000) is
// -1. The divisor must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Changes only A to Z, so the result does not depend on the locale, as that of std::tolower does.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string> read_text(const core::Json& message, std::string_view key) {
    return core::get_string(message, key);
}

std::optional<double> read_number(const core::Json& message, std::string_view key) {
    return core::get_f64(message, key);
}

std::optional<std::int64_t> read_integer(const core::Json& message, std::string_view key) {
    return core::get_i64(message, key);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

std::optional<std::string> message_kind(const core::Json& message) {
    // Tests presence, not content: an empty "txType" text is returned as it is, and "event" is not
    // consulted.
    if (auto tx_type = read_text(message, "txType")) return tx_type;
    return read_text(message, "event");
}

bool is_creation_message(const core::Json& message) {
    const auto kind = message_kind(message);
    return kind && equals_ignoring_ascii_case(*kind, "create");
}

TradeKind trade_kind(std::string_view tx_type) {
    if (equals_ignoring_ascii_case(tx_type, "buy")) return TradeKind::buy;
    if (equals_ignoring_ascii_case(tx_type, "sell")) return TradeKind::sell;
    if (equals_ignoring_ascii_case(tx_type, "migrate")) return TradeKind::migrate;
    return TradeKind::other;
}

std::int64_t normalize_feed_timestamp(std::optional<std::int64_t> timestamp, std::int64_t now_ms) {
    if (!timestamp) return now_ms;
    const std::int64_t t = *timestamp;
    // The larger threshold must come first, because a microsecond value also passes the
    // millisecond test. Neither branch compares the time with now.
    if (t >= kMicrosecondsFrom) return t / 1000;
    if (t >= kMillisecondsFrom) return t;
    // Seconds: a value too far from now to be a live trade is replaced by now.
    const auto millis = core::checked_mul(t, std::int64_t{1000});
    // The value is below 10^12 here, so only a hugely negative one can overflow.
    if (!millis) return now_ms;
    const auto latest = core::checked_add(now_ms, kAheadLimitMs);
    const auto earliest = core::checked_sub(now_ms, kBehindLimitMs);
    // The limits themselves are still accepted. With now at 1'700'000'000'000, 1'700'003'600
    // seconds is exactly one hour ahead and is kept, while 1'700'003'601 gives now. A limit that
    // overflowed is not applied.
    if (latest && *millis > *latest) return now_ms;
    if (earliest && *millis < *earliest) return now_ms;
    return *millis;
}

std::optional<std::string> utc_time_of_day(std::int64_t unix_ms) {
    if (unix_ms < kMinDateMillis || unix_ms > kMaxDateMillis) return std::nullopt;
    const std::int64_t secs = floor_div(unix_ms, 1000);
    // Flooring keeps this within 0 to 86399 before 1970 too: -1 ms is second -1 of day -1, which
    // gives 86399 and so 23:59:59.
    const std::int64_t of_day = secs - floor_div(secs, 86400) * 86400;
    return fmt::format("{:02}:{:02}:{:02}", of_day / 3600, (of_day % 3600) / 60, of_day % 60);
}

std::string synthetic_signature(std::int64_t now_ms) {
    // Relaxed order is enough: the atomic increment alone gives concurrent callers different
    // numbers, and no other data depends on it.
    const std::uint64_t n = synthetic_sequence.fetch_add(1, std::memory_order_relaxed);
    return fmt::format("raw-{}-{}", now_ms, n);
}

model::RawTransaction read_trade_record(const core::Json& message, std::int64_t now_ms) {
    model::RawTransaction r;
    // An empty signature is no key either: two such trades would overwrite each other.
    auto signature = read_text(message, "signature");
    r.signature = (signature && !signature->empty()) ? std::move(*signature) : synthetic_signature(now_ms);
    r.mint = read_text(message, "mint").value_or("unknown");
    r.trader_public_key = read_text(message, "traderPublicKey").value_or("unknown");
    r.tx_type = read_text(message, "txType").value_or("unknown");
    r.token_amount = read_number(message, "tokenAmount").value_or(0.0);
    r.sol_amount = read_number(message, "solAmount").value_or(0.0);
    r.price = read_number(message, "price").value_or(0.0);
    const auto market_cap = read_number(message, "marketCapSol");
    // A market cap that was sent is kept, even 0; only an absent one is derived. A price of
    // 0.00000003 then gives 30.
    r.market_cap_sol = market_cap ? *market_cap : (r.price > 0.0 ? r.price * 1'000'000'000.0 : 0.0);
    r.v_tokens_in_bonding_curve = read_number(message, "vTokensInBondingCurve").value_or(0.0);
    r.v_sol_in_bonding_curve = read_number(message, "vSolInBondingCurve").value_or(0.0);
    r.pool = read_text(message, "pool").value_or("unknown");
    r.timestamp = normalize_feed_timestamp(read_integer(message, "timestamp"), now_ms);
    r.timestamp_ms = r.timestamp;
    // Has no default, so an absent block cannot be mistaken for block 0.
    r.block = read_integer(message, "block");
    r.token_amount_formatted = core::format_fixed(r.token_amount, 2);
    r.sol_amount_formatted = core::format_fixed(r.sol_amount, 4);
    r.price_formatted = core::format_fixed(r.price, 9);
    auto time_of_day = utc_time_of_day(r.timestamp);
    // A time outside the writable dates shows the time of day of now_ms instead, while the
    // timestamp field keeps its value. The text is empty only if now_ms is out of range as well.
    r.time_formatted = time_of_day ? std::move(*time_of_day) : utc_time_of_day(now_ms).value_or("");
    return r;
}

}  // namespace vexarin::feed
