// The token store's records: what is known about a token (TokenMetadata, one
// row of tokens_metadata), one feed trade (RawTransaction, one row of
// raw_transactions plus display fields), a fetched metadata document
// (TokenMetadataResponse) and the store's counts (TokenStats).
//
// Plain values: copying a record copies everything. Members stand in JSON
// order; the JSON key is the member name unless a comment says otherwise.
// JSON forms and the document reader are in model/token_json.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "core/result.hpp"

namespace vexarin::model {

// What the decimals column holds for a row whose decimals no source gave:
// a number for readers of the table that predate the "known" mark.
inline constexpr std::uint8_t DEFAULT_TOKEN_DECIMALS = 9;

// One row of tokens_metadata: the token's creation message and metadata
// document. Outside texts are kept exactly as received.
struct TokenMetadata {
    std::string mint;  // primary key
    std::optional<std::string> name;
    std::optional<std::string> symbol;
    std::optional<std::string> image;
    std::optional<std::string> description;
    std::optional<std::string> created_on;
    std::optional<std::string> twitter;
    std::optional<std::string> telegram;
    std::optional<std::string> website;
    std::string uri;                           // address of the metadata document
    std::int64_t fetched_at = 0;               // Unix ms
    std::optional<std::int64_t> creation_block;  // chain slot of the creation
    std::int64_t bundle_count = 0;             // buys in the creation slot
    // Only when a source gave them (the token search, the mint's supply on
    // chain): a token amount is never scaled by a guess.
    std::optional<std::uint8_t> decimals;
    bool mayhem_mode = false;
    std::optional<double> total_supply;
    std::optional<double> initial_bonding_curve_supply;
    std::optional<double> dev_initial_buy;
    std::optional<double> initial_price;
    std::optional<std::string> dev_address;

    bool operator==(const TokenMetadata&) const = default;
};

// One trade of a token as the feed delivered it. Only the members marked
// "stored" reach raw_transactions; the readers fill the display members.
struct RawTransaction {
    std::string signature;          // stored; unique
    std::string mint;               // stored
    std::string trader_public_key;  // stored
    std::string tx_type;            // stored: "buy" or "sell"
    double token_amount = 0.0;      // stored
    double sol_amount = 0.0;        // stored
    double v_tokens_in_bonding_curve = 0.0;  // stored
    double v_sol_in_bonding_curve = 0.0;     // stored
    double price = 0.0;             // stored: SOL per whole token
    double market_cap_sol = 0.0;    // stored
    std::string pool;               // stored
    std::int64_t timestamp = 0;     // stored: Unix ms of the trade
    std::optional<std::int64_t> inserted_at;  // stored: Unix ms of the write (the insert sets it)
    std::optional<std::int64_t> block;        // stored: chain slot
    std::string token_amount_formatted;
    std::string sol_amount_formatted;
    std::string price_formatted;
    std::string time_formatted;
    std::optional<double> price_change_total;
    std::optional<double> volume_24h;
    std::int64_t timestamp_ms = 0;  // readers copy `timestamp`
    std::optional<double> comprehensive_score;  // stored
    std::optional<double> rsi_value;

    bool operator==(const RawTransaction&) const = default;
};

// A token's off-chain metadata document as fetched: nine optional texts.
// show_name and created_on are fields of their own (keys "showName" and
// "createdOn"), not other spellings of a name or a creation date.
struct TokenMetadataResponse {
    std::optional<std::string> name;
    std::optional<std::string> symbol;
    std::optional<std::string> description;
    std::optional<std::string> image;
    std::optional<std::string> show_name;   // showName
    std::optional<std::string> created_on;  // createdOn
    std::optional<std::string> twitter;
    std::optional<std::string> telegram;
    std::optional<std::string> website;

    bool operator==(const TokenMetadataResponse&) const = default;

    // A parsed document: an object (known keys hold a string or null, other
    // keys are ignored) or an array of exactly nine such values in field
    // order. Refusals in the reader's wording ("invalid type: …, expected a
    // string", "invalid length 2, expected struct TokenMetadataResponse with
    // 9 elements").
    static core::Result<TokenMetadataResponse> from_json(const core::Json& value);
    // The same from a fetched body; also refuses a known key given twice
    // ("duplicate field `symbol`"), an array longer than nine ("trailing
    // characters") and anything but white space after the document (the
    // parser's message with line and column).
    static core::Result<TokenMetadataResponse> from_json_text(std::string_view text);
};

// The token store's counts behind the database statistics. No JSON form:
// callers copy what they need.
struct TokenStats {
    std::optional<std::string> note;
    std::int64_t total_tokens = 0;        // rows of tokens_metadata
    std::int64_t total_transactions = 0;  // rows of raw_transactions
    std::int64_t active_tokens_1h = 0;    // mints with a trade newer than one hour
    std::int64_t active_tokens_24h = 0;   // mints with a trade newer than 24 hours
    double window_hours = 24.0;

    bool operator==(const TokenStats&) const = default;
};

}  // namespace vexarin::model
