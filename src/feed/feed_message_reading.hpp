// Reading one feed message: typed keys, the message's kind, the trade time in
// Unix milliseconds and the trade record a buy, sell or migration carries.
//
// Every key is read strictly: a text counts only as a JSON string, a number as
// any JSON number, an integer only as a JSON integer within the signed 64-bit
// range; anything else counts as absent. Kind names are compared ignoring
// ASCII case; other texts exactly. Nothing here throws or touches shared state
// except the sequence behind synthetic signatures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "model/token_records.hpp"

namespace vexarin::feed {

std::optional<std::string> read_text(const core::Json& message, std::string_view key);
std::optional<double> read_number(const core::Json& message, std::string_view key);
std::optional<std::int64_t> read_integer(const core::Json& message, std::string_view key);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The "txType" text, or the "event" text when "txType" is absent.
std::optional<std::string> message_kind(const core::Json& message);

// Whether the message announces a token creation (kind "create", any case).
bool is_creation_message(const core::Json& message);

enum class TradeKind { buy, sell, migrate, other };
// What a record's tx_type asks for, ignoring ASCII case.
TradeKind trade_kind(std::string_view tx_type);

// Feed times come in seconds, milliseconds or microseconds. The result is
// Unix milliseconds: microseconds (≥ 10^15) are divided by 1000, milliseconds
// (≥ 10^12) kept as they are, seconds multiplied by 1000 and replaced by `now`
// when more than one hour ahead of it or more than seven days behind it.
// No value at all gives `now`.
std::int64_t normalize_feed_timestamp(std::optional<std::int64_t> timestamp, std::int64_t now_ms);

// The UTC time of day ("%H:%M:%S") of a Unix-millisecond instant; nothing
// when the instant lies outside the dates the system can write (years
// -262144 to 262143).
std::optional<std::string> utc_time_of_day(std::int64_t unix_ms);

// A key for a trade that came without a signature: "raw-{now_ms}-{n}", with n
// counting up for the life of the process, so two never collide.
std::string synthetic_signature(std::int64_t now_ms);

// The record of a buy, sell or migration message, with its defaults: texts
// "unknown", numbers 0, market cap the price times 10^9 when the price is
// above 0, time now, a synthetic signature when the signature is absent or
// empty, and the display texts (token amount 2 decimals, SOL 4, price 9, time
// of day). inserted_at stays absent.
model::RawTransaction read_trade_record(const core::Json& message, std::int64_t now_ms);

}  // namespace vexarin::feed
