// The feed's wire records: each message we act on, as the feed sends it, and
// the readers that take one out of a parsed JSON frame.
//
// Every key is read leniently on purpose: the feed is not ours and changes
// its spellings without notice, so a key of the wrong JSON kind counts as
// absent instead of failing the whole message. A text counts only as a JSON
// string, a number as any JSON number, an integer only as a JSON integer
// within the signed 64-bit range. Keys we do not use are skipped. Turning a
// wire record into our own records (defaults, units, display texts, the
// security verdict) is parse.hpp's job.
//
// What the feed sends besides creations, trades and migrations (the answer to
// our subscription, kinds we do not trade on) is classified `other` and not
// read at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.hpp"
#include "core/text.hpp"

namespace vexarin::feed {

using core::equals_ignoring_ascii_case;

enum class TradeKind { buy, sell, migrate, other };
// What a trade's "txType" asks for, ignoring ASCII case.
TradeKind trade_kind(std::string_view tx_type);

enum class MessageKind { creation, buy, sell, migrate, other };
// A creation is named by "txType", or by "event" when "txType" is no text
// (kind "create", any case). Trades and migrations are named by "txType"
// alone; anything else, including a frame that is no object, is `other`.
MessageKind message_kind(const core::Json& message);

// A buy, sell or migration.
struct TradeMessage {
    std::optional<std::string> signature;
    std::optional<std::string> mint;
    std::optional<std::string> trader_public_key;  // "traderPublicKey"
    std::optional<std::string> tx_type;            // "txType"
    std::optional<double> token_amount;            // "tokenAmount"
    std::optional<double> sol_amount;              // "solAmount"
    std::optional<double> price;
    std::optional<double> market_cap_sol;             // "marketCapSol"
    std::optional<double> v_tokens_in_bonding_curve;  // "vTokensInBondingCurve"
    std::optional<double> v_sol_in_bonding_curve;     // "vSolInBondingCurve"
    std::optional<std::string> pool;
    std::optional<std::int64_t> timestamp;  // seconds, milliseconds or microseconds
    std::optional<std::int64_t> block;

    bool operator==(const TradeMessage&) const = default;
};

TradeMessage read_trade_message(const core::Json& message);

// A token creation.
struct CreationMessage {
    std::optional<std::string> signature;
    std::optional<std::string> mint;
    std::optional<std::string> trader_public_key;  // "traderPublicKey": the developer
    std::optional<double> initial_buy;             // "initialBuy": the developer's tokens
    std::optional<double> price;
    std::optional<double> supply;
    std::optional<double> market_cap_sol;             // "marketCapSol"
    std::optional<double> v_tokens_in_bonding_curve;  // "vTokensInBondingCurve"
    std::optional<double> v_sol_in_bonding_curve;     // "vSolInBondingCurve"
    std::optional<std::string> pool;
    std::optional<std::int64_t> timestamp;  // seconds, milliseconds or microseconds
    std::optional<std::int64_t> slot;
    std::optional<bool> mayhem_mode;  // "mayhemMode"
    // "mintAuthority" and "freezeAuthority" when present and not null, as
    // compact JSON text whatever their kind (false, 0 and "" count as
    // present); a value nested deeper than 64 levels as
    // "<deeply nested value>", since writing it out would recurse once per level.
    std::optional<std::string> mint_authority;
    std::optional<std::string> freeze_authority;
    // The texts of the "tokenExtensions" array in order; other elements, or
    // a "tokenExtensions" that is no array, give nothing.
    std::vector<std::string> token_extensions;
    // Where the token's metadata document lies (extract_uri_from_transaction).
    std::optional<std::string> metadata_uri;

    bool operator==(const CreationMessage&) const = default;
};

CreationMessage read_creation_message(const core::Json& message);

// The metadata URI of a creation message: "uri", else "metadata"."uri", when
// it is a non-empty text starting with "http" or "ipfs://" or containing
// "/ipfs/"; else the first text anywhere in the message (depth first, arrays
// in order, objects by ascending key) that starts with "ipfs://" or contains
// "/ipfs/".
std::optional<std::string> extract_uri_from_transaction(const core::Json& message);

// The depth-first search of the last step above, on any value.
std::optional<std::string> recurse_find_uri(const core::Json& value);

}  // namespace vexarin::feed
