// From the feed's wire records (messages.hpp) to our own: the trade record a
// buy or sell becomes, what a migration changes, the security verdict on a
// new token and what its creation gives the store and the metadata task.
//
// Nothing here fails: a missing value takes its default, and a creation
// without a mint gives nothing. Nothing touches shared state except the
// sequence behind synthetic signatures.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/token_records.hpp"
#include "feed/messages.hpp"
#include "feed/metadata_task.hpp"

namespace vexarin::feed {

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

// The record of a buy or sell, with its defaults: texts "unknown", numbers 0,
// market cap the price times 10^9 when the price is above 0, time now, a
// synthetic signature when the signature is absent or empty, and the display
// texts (token amount 2 decimals, SOL 4, price 9, time of day). inserted_at
// stays absent.
model::RawTransaction to_trade_record(const TradeMessage& message, std::int64_t now_ms);

// What a migration changes: the token's initial bonding-curve supply becomes
// its total supply less the tokens left in the curve.
struct Migration {
    std::string mint;                        // "unknown" when absent
    std::string pool;                        // where it went; "unknown" when absent
    double v_tokens_in_bonding_curve = 0.0;  // 0 when absent

    bool operator==(const Migration&) const = default;
};

Migration to_migration(const TradeMessage& message);

// Token-program extensions that let the creator take tokens back, freeze or
// tax transfers, or hide balances; compared exactly.
inline constexpr std::array<std::string_view, 11> kRejectedExtensions = {
    "cpiGuard",
    "memoTransfer",
    "transferHook",
    "pausableConfig",
    "nonTransferable",
    "transferFeeConfig",
    "permanentDelegate",
    "defaultAccountState",
    "confidentialMintBurn",
    "confidentialTransferMint",
    "confidentialTransferFeeConfig",
};

// The console line that rejects the token, or nothing when it passes: a mint
// authority, then a freeze authority, then the first extension that names a
// rejected one. The authority's text is escaped for one console line.
std::optional<std::string> creation_rejection(const CreationMessage& message);

// What a creation gives us.
struct CreationRecords {
    MetadataTaskInput task;
    // The developer's creation trade: only with "price", "traderPublicKey",
    // "initialBuy" and "timestamp". Its time is normalised to Unix ms like a
    // trade's; a missing or empty signature gets a synthetic one.
    std::optional<model::RawTransaction> trade;
};

// Nothing when the message has no mint.
std::optional<CreationRecords> to_creation_records(const CreationMessage& message, std::int64_t now_ms);

}  // namespace vexarin::feed
