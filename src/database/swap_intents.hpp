// The swaps this agent sent or is about to send, written down before they can
// be lost: one row per swap, opened before its order is asked for, given the
// wallet's signature before the signed transaction leaves, and deleted once
// the swap's outcome is recorded (or known never to have happened). A row
// that outlives its process is resolved at the next start by its signature's
// status on chain.
//
//   auto id = database::open_swap_intent(db, {.side = SwapIntentSide::buy, .mint = m, .amount = lamports, ...});
//   database::note_swap_intent_signature(db, *id, {.signature = s, .signed_at = now_ms, .named_accounts = a,
//                                                  .expires_at = e, .blockhash = b});
//   auto kept = database::swaps_naming_accounts(db, {ata, ata_2022}, now_ms);   // signed swaps that can still land
//   database::mark_swap_intent_failed(db, *id, now_ms);   // failed on chain, its fee not booked yet
//   database::settle_swap_intent(db, *id);
//   auto open = database::open_swap_intents(db);   // oldest first
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vexarin::database {

class Database;

enum class SwapIntentSide { buy, sell };

struct SwapIntentRow {
    std::int64_t id = 0;  // set by the store
    SwapIntentSide side = SwapIntentSide::buy;
    std::string mint;
    // A buy: the id its trade is stored under. A sale: the trade it sells for.
    std::string trade_id;
    // A take-profit step's sale: the step; empty for a buy or a full sale.
    std::string step_id;
    // Lamports to spend (a buy) or the token's base units to sell (a sale).
    std::uint64_t amount = 0;
    // A buy: the prepared trade (its record's JSON), stored with the chain's
    // amounts when the swap landed but its answer never came. Empty otherwise.
    std::string trade_json;
    std::int64_t created_at = 0;  // Unix ms
    std::optional<std::string> signature;
    std::optional<std::int64_t> signed_at;  // Unix ms
    // A full sale: why it was sent (its trade's close reason); empty otherwise
    // and in rows written before the reason was kept.
    std::string close_reason;
    // When the chain was found to have failed the swap (Unix ms): nothing
    // moved but its network fee, and the row stays open only until that fee
    // is booked from its transaction. Such a swap can land no more, so it
    // holds back no other swap of its mint.
    std::optional<std::int64_t> failed_at;
    // Every account the signed transaction names (its own keys and those its
    // lookup tables load), base58, one space between two; empty before it is
    // signed and in rows written before the accounts were kept.
    std::string named_accounts;
    // The earliest moment the signed transaction can be taken for unable to
    // land (Unix ms): until then a swap of the row can still land whatever
    // became of its answer. For a row with a blockhash only a floor: past it
    // the chain decides (swap/signed_swap_landing.hpp); for an older row
    // without one, the end.
    std::optional<std::int64_t> expires_at;
    // The blockhash of the signed message (base58), written with the
    // signature; none before it is signed and in rows written before it was
    // kept.
    std::optional<std::string> blockhash;
};

// What the wallet's signature brings to its row.
struct SwapIntentSignature {
    std::string_view signature;
    std::int64_t signed_at = 0;  // Unix ms
    std::string_view named_accounts;
    std::optional<std::int64_t> expires_at;
    std::string_view blockhash;  // empty: none kept
};

// A signed swap that may still land: an open row, signed, not noted failed,
// and either carrying its blockhash (it is kept until the row is settled or
// noted failed: only the chain can tell that it can land no more) or, an
// older row, before its expiry.
struct KeptSwapRow {
    std::int64_t id = 0;
    SwapIntentSide side = SwapIntentSide::buy;
    std::string mint;
    std::string signature;
    std::int64_t expires_at = 0;  // Unix ms: the end, or for a row with a blockhash the floor
    bool until_chain_says = false;  // the row carries its blockhash
};

std::string_view swap_intent_side_text(SwapIntentSide side);

// Creates the table when it is missing, and adds the columns later versions
// keep to an older one. Never changes a row.
core::Status create_swap_intents_table(Database& db);

// Writes a new row (id and signature of `row` are ignored); its id.
core::Result<std::int64_t> open_swap_intent(Database& db, const SwapIntentRow& row);

// Sets the signature of an open row that has none yet, with the accounts its
// transaction names, its expiry and its blockhash, in one write. Fails when the row is gone or already
// carries another signature: a swap is signed once.
core::Status note_swap_intent_signature(Database& db, std::int64_t id, const SwapIntentSignature& signed_swap);
// The signature alone (no accounts kept, no expiry).
core::Status note_swap_intent_signature(Database& db, std::int64_t id, std::string_view signature,
                                        std::int64_t signed_at_ms);

// Notes that the chain failed the row's swap (failed_at, kept when noted
// before); true when the row is there.
core::Result<bool> mark_swap_intent_failed(Database& db, std::int64_t id, std::int64_t failed_at_ms);

// Deletes the row; true when there was one.
core::Result<bool> settle_swap_intent(Database& db, std::int64_t id);

// Every open row, oldest first.
core::Result<std::vector<SwapIntentRow>> open_swap_intents(Database& db);

// The id and mint of every open row, oldest first: what the checks of a
// swap's accounts read, without the rows' texts.
struct OpenSwapIntentMint {
    std::int64_t id = 0;
    std::string mint;
};
core::Result<std::vector<OpenSwapIntentMint>> open_swap_intent_mints(Database& db);

// The signed swaps that can still land at `now_ms` (open, signed, not noted
// failed, carrying their blockhash or expiring after it) whose transaction
// names any of `accounts` (base58): those the chain decides on first, then
// the one that expires last.
core::Result<std::vector<KeptSwapRow>> swaps_naming_accounts(Database& db, std::span<const std::string> accounts,
                                                             std::int64_t now_ms);

}  // namespace vexarin::database
