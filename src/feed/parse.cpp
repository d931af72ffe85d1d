/*
 * Turns feed messages into trade records, migrations and creation records, filling gaps with
 * defaults instead of failing. Trades and creations share the same timestamp normalisation and
 * signature fallback. The current time comes in as now_ms, so a result depends on the arguments
 * alone, save for the counter in synthetic signatures. The security verdict stands apart:
 * to_creation_records does not ask for it, so a caller has to call creation_rejection itself.
 */
#include "core/text.hpp"
#include "feed/parse.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/number_text.hpp"
#include "core/process_state.hpp"
#include "feed/feed_message_text.hpp"

namespace vexarin::feed {
namespace {

constexpr std::int64_t kMicrosecondsFrom = 1'000'000'000'000'000;
constexpr std::int64_t kMillisecondsFrom = 1'000'000'000'000;
constexpr std::int64_t kAheadLimitMs = 3'600'000;    // one hour
constexpr std::int64_t kBehindLimitMs = 604'800'000;  // seven days

// The dates the system writes: years -262144 through 262143.
constexpr std::int64_t kMinDateMillis = -8'334'632'851'200'000;
constexpr std::int64_t kMaxDateMillis = 8'210'298'412'799'999;

std::atomic<std::uint64_t>& synthetic_sequence() {
    struct Cell {
        std::atomic<std::uint64_t> next{0};
    };
    return core::state<Cell>().next;
}

// Rounds towards negative infinity, where plain division rounds towards zero: -1 by 1000 gives -1,
// not 0. Times before 1970 need this to land in the right second and day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// An empty signature is no key either: two such trades would overwrite each other.
std::string signature_or_synthetic(const std::optional<std::string>& signature, std::int64_t now_ms) {
    return (signature && !signature->empty()) ? *signature : synthetic_signature(now_ms);
}

}  // namespace

std::int64_t normalize_feed_timestamp(std::optional<std::int64_t> timestamp, std::int64_t now_ms) {
    if (!timestamp) return now_ms;
    const std::int64_t t = *timestamp;
    // The largest unit is tested first, as a microsecond value would pass the millisecond test
    // too. Values in these two branches are not compared with now, however old they are.
    if (t >= kMicrosecondsFrom) return t / 1000;
    if (t >= kMillisecondsFrom) return t;
    // Seconds: a value too far from now to be a live trade is replaced by now.
    const auto millis = core::checked_mul(t, std::int64_t{1000});
    // Values here are below 10^12, so only a hugely negative one can overflow the multiplication.
    if (!millis) return now_ms;
    // A bound that itself overflows is dropped and the other still applies. With now at
    // 1,700,000,000,000, a time of 1,700,003,600 seconds is kept and 1,700,003,601 becomes now.
    const auto latest = core::checked_add(now_ms, kAheadLimitMs);
    const auto earliest = core::checked_sub(now_ms, kBehindLimitMs);
    if (latest && *millis > *latest) return now_ms;
    if (earliest && *millis < *earliest) return now_ms;
    return *millis;
}

std::optional<std::string> utc_time_of_day(std::int64_t unix_ms) {
    if (unix_ms < kMinDateMillis || unix_ms > kMaxDateMillis) return std::nullopt;
    const std::int64_t secs = floor_div(unix_ms, 1000);
    // Seconds since midnight, never negative thanks to the floor: -1 ms is second -1 of day -1,
    // giving 86399 and the text 23:59:59.
    const std::int64_t of_day = secs - floor_div(secs, 86400) * 86400;
    return fmt::format("{:02}:{:02}:{:02}", of_day / 3600, (of_day % 3600) / 60, of_day % 60);
}

std::string synthetic_signature(std::int64_t now_ms) {
    // Relaxed order is enough: the atomic add alone gives each call its own n, and no other data
    // hangs on it.
    const std::uint64_t n = synthetic_sequence().fetch_add(1, std::memory_order_relaxed);
    return fmt::format("raw-{}-{}", now_ms, n);
}

model::RawTransaction to_trade_record(const TradeMessage& message, std::int64_t now_ms) {
    model::RawTransaction r;
    r.signature = signature_or_synthetic(message.signature, now_ms);
    r.mint = message.mint.value_or("unknown");
    r.trader_public_key = message.trader_public_key.value_or("unknown");
    r.tx_type = message.tx_type.value_or("unknown");
    r.token_amount = message.token_amount.value_or(0.0);
    r.sol_amount = message.sol_amount.value_or(0.0);
    r.price = message.price.value_or(0.0);
    // A given market cap wins, even zero; otherwise a price of 0.00000003 gives 30.
    r.market_cap_sol = message.market_cap_sol ? *message.market_cap_sol
                                              : (r.price > 0.0 ? r.price * 1'000'000'000.0 : 0.0);
    r.v_tokens_in_bonding_curve = message.v_tokens_in_bonding_curve.value_or(0.0);
    r.v_sol_in_bonding_curve = message.v_sol_in_bonding_curve.value_or(0.0);
    r.pool = message.pool.value_or("unknown");
    r.timestamp = normalize_feed_timestamp(message.timestamp, now_ms);
    r.timestamp_ms = r.timestamp;
    r.block = message.block;
    r.token_amount_formatted = core::format_fixed(r.token_amount, 2);
    r.sol_amount_formatted = core::format_fixed(r.sol_amount, 4);
    r.price_formatted = core::format_fixed(r.price, 9);
    auto time_of_day = utc_time_of_day(r.timestamp);
    // A microsecond input can still divide down to a time past the last writable date; the text
    // then falls back to now while the stored timestamp keeps its value.
    r.time_formatted = time_of_day ? std::move(*time_of_day) : utc_time_of_day(now_ms).value_or("");
    return r;
}

Migration to_migration(const TradeMessage& message) {
    return Migration{message.mint.value_or("unknown"), message.pool.value_or("unknown"),
                     message.v_tokens_in_bonding_curve.value_or(0.0)};
}

std::optional<std::string> creation_rejection(const CreationMessage& message) {
    // Presence alone rejects, so an authority present with an empty text counts too.
    if (message.mint_authority) {
        return fmt::format("🚫 [SECURITY] Token REJECTED - mintAuthority is not None: {}",
                           core::log_text(*message.mint_authority));
    }
    if (message.freeze_authority) {
        return fmt::format("🚫 [SECURITY] Token REJECTED - freezeAuthority is not None: {}",
                           core::log_text(*message.freeze_authority));
    }
    for (const auto& name : message.token_extensions) {
        if (std::find(kRejectedExtensions.begin(), kRejectedExtensions.end(), name) != kRejectedExtensions.end()) {
            return fmt::format("🚫 [SECURITY] Token REJECTED - dangerous extension detected: {}", name);
        }
    }
    return std::nullopt;
}

std::optional<CreationRecords> to_creation_records(const CreationMessage& message, std::int64_t now_ms) {
    if (!message.mint) return std::nullopt;

    CreationRecords out;
    CreationFacts& facts = out.task.facts;
    facts.dev_address = message.trader_public_key;
    facts.mayhem_mode = message.mayhem_mode.value_or(false);
    facts.total_supply = message.supply;
    facts.dev_initial_buy = message.initial_buy;
    facts.initial_price = message.price;
    if (facts.total_supply && facts.dev_initial_buy) {
        // Needs both figures: a supply of 1,000,000,000 less 50,000,000 bought leaves 950,000,000;
        // with either missing the field is not set.
        facts.initial_bonding_curve_supply = *facts.total_supply - *facts.dev_initial_buy;
    }

    // Zero values count as present; only a missing one drops the trade, and the task is still
    // returned without it.
    if (facts.initial_price && facts.dev_address && facts.dev_initial_buy && message.timestamp) {
        model::RawTransaction t;
        t.signature = signature_or_synthetic(message.signature, now_ms);
        t.mint = *message.mint;
        t.trader_public_key = *facts.dev_address;
        t.tx_type = "create";
        t.token_amount = *facts.dev_initial_buy;
        t.sol_amount = 0.0;
        t.v_tokens_in_bonding_curve = message.v_tokens_in_bonding_curve.value_or(0.0);
        t.v_sol_in_bonding_curve = message.v_sol_in_bonding_curve.value_or(0.0);
        t.price = *facts.initial_price;
        t.market_cap_sol = message.market_cap_sol.value_or(0.0);
        // Unlike a buy or sell, a creation without a pool gets "pump", carries inserted_at and
        // leaves the time text empty.
        t.pool = message.pool.value_or("pump");
        t.timestamp = normalize_feed_timestamp(message.timestamp, now_ms);
        t.inserted_at = now_ms;
        t.block = message.slot;
        t.token_amount_formatted = core::format_fixed(t.token_amount, 2);
        t.sol_amount_formatted = "0.00";
        t.price_formatted = core::format_fixed(t.price, 8);
        t.time_formatted = "";
        t.timestamp_ms = t.timestamp;
        out.trade = std::move(t);
    }

    out.task.uri = message.metadata_uri;
    out.task.mint = *message.mint;
    return out;
}

}  // namespace vexarin::feed
