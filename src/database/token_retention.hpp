// Retention of the token tables (tokens_metadata, raw_transactions): old
// feed transactions, tokens gone quiet, the keep-the-best cleanup, the
// start-up purge of tokens that never traded, the complete deletion of one
// archived token, and read-only selections and checks.
//
// Times are Unix milliseconds from core::now_millis(). Statements commit one
// by one (only delete_token_completely uses a transaction), so a rule that
// stops half-way keeps the deletions made so far. No rule deletes a token
// that has an open or partial trade: an open position keeps its data.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/result.hpp"
#include "database/database.hpp"

namespace vexarin::database {

// Deletes the feed transactions older than `hours` that do not belong to the
// `newest_tokens` most recently fetched tokens (0 keeps none, a negative
// number keeps every token with metadata) nor to a token with an open or
// partial trade (any mode). Returns the rows deleted.
core::Result<std::uint64_t> cleanup_old_data(Database& db, std::int64_t hours, std::int64_t newest_tokens);

// Deletes the oldest feed transactions older than `hours`, of any token, at
// most 15000 per call. Returns the rows deleted.
core::Result<std::uint64_t> cleanup_old_transactions_aggressive(Database& db, std::int64_t hours);

// Deletes the metadata rows of tokens without a feed transaction in the last
// hour (their older transactions stay), at most 1000 per call.
core::Result<std::uint64_t> cleanup_orphaned_features(Database& db);

// Whether a token may be removed as dead. No token is judged dead yet.
core::Result<bool> is_token_truly_dead(Database& db, std::string_view mint);

// Tokens fetched more than `window_minutes` ago (at most 1000, oldest first)
// that have no open trade, chosen only while the feed is alive (at least 5
// transactions in the last ten minutes) and for windows of 30 minutes or
// more. A token whose trade check fails is listed.
core::Result<std::vector<std::string>> get_inactive_tokens_list(Database& db, std::int64_t window_minutes);
// The same selection without tokens whose trade check fails, narrowed to the
// tokens is_token_truly_dead judges dead. Deletes nothing.
core::Result<std::vector<std::string>> get_inactive_tokens_to_delete(Database& db, std::int64_t window_minutes);
// The number of tokens get_inactive_tokens_to_delete selects. Deletes nothing.
core::Result<std::uint64_t> cleanup_inactive_tokens(Database& db, std::int64_t window_minutes);

struct TokenCleanupCounts {
    std::uint64_t deleted = 0;   // tokens whose metadata row this call removed
    std::int64_t remaining = 0;  // tokens_metadata rows afterwards
    // Listed tokens kept because they had an open or partial trade when the
    // deletion ran, in list order.
    std::vector<std::string> kept_open;
    // Listed tokens kept because a feed trade at or after their cut-off was
    // stored when the deletion ran (they traded again after they were
    // chosen), in list order.
    std::vector<std::string> kept_active;
};

// Keeps the `keep` best tokens and deletes every other token with its
// transactions (tokens with an open trade stay as well). Only tokens with a
// feed transaction in the last 24 h rank: by the recency of their newest
// transaction (125 points within 5 min, 100 within 15, 75 within 30, 50
// within the hour, else 0), then by their number of transactions in 24 h,
// then by mint. With no more than `keep` tokens nothing is deleted.
core::Result<TokenCleanupCounts> cleanup_to_best_tokens(Database& db, std::uint64_t keep);

// Start-up purge: deletes the tokens without any feed transaction that were
// recorded before one minute after the last activity (last_activity.txt in
// the configuration directory; one hour ago when the file is missing), oldest
// first. Deletes nothing and answers 0 when the directory or the file cannot
// be read. Returns the number of tokens deleted.
core::Result<std::uint64_t> cleanup_tokens_without_history_on_startup(Database& db);

// Deletes the token's metadata row and feed transactions in one transaction
// and prints a line saying so. Refused, with nothing deleted, while the mint
// has an open or partial trade.
core::Status delete_token_completely(Database& db, std::string_view mint);

// delete_token_completely for a token copied into the archive: refused, with
// nothing deleted, while a stored feed trade of the mint is missing from
// `archived` (the signatures the archive holds). Run on the only writer of
// stored trades, no trade can arrive between the check and the deletion.
core::Status delete_archived_token(Database& db, std::string_view mint,
                                   const std::unordered_set<std::string>& archived);

struct TokenExistence {
    std::string mint;
    bool has_metadata = false;
    bool has_transactions = false;

    bool operator==(const TokenExistence&) const = default;
};

// For each mint in input order, whether it has a metadata row and at least
// one feed transaction; a failed count reads as false.
core::Result<std::vector<TokenExistence>> diagnostic_check_tokens_existence(Database& db,
                                                                            std::span<const std::string> mints);

}  // namespace vexarin::database
