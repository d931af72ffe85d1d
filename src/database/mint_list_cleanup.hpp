// Removing a chosen list of tokens from the token tables: the deletion step
// of the periodic cleanup and of the radar.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/result.hpp"
#include "database/database.hpp"
#include "database/token_retention.hpp"

namespace vexarin::database {

// For each listed mint, in order (duplicates are not merged), inside one
// transaction:
// - a token with an open or partial trade at this moment keeps everything
//   and is reported in `kept_open` (a trade may open after the caller chose
//   the token; no trade is ever closed here);
// - a token that has ever been traded keeps its feed transactions as the
//   history of its trades, any other loses them; then its metadata row goes.
// A mint whose trades cannot be counted is skipped with a warning and keeps
// everything. Returns the tokens whose metadata row this call removed, the
// rows left and the tokens kept for their open trades; fails when counting
// the metadata rows fails, or when the transaction fails (nothing deleted).
core::Result<TokenCleanupCounts> cleanup_tokens_by_mint_list(Database& db, std::span<const std::string> mints);

// The same for tokens chosen because they had gone quiet, with one cut-off
// per listed mint (Unix ms, in list order): inside the same transaction, a
// token with a stored feed trade stamped at or after its cut-off traded again
// after it was chosen; it keeps everything and is reported in `kept_active`.
// A token whose trades cannot be looked up is skipped with a warning and
// keeps everything. Fails, with nothing deleted, when the lists differ in
// length.
core::Result<TokenCleanupCounts> cleanup_quiet_tokens(Database& db, std::span<const std::string> mints,
                                                      std::span<const std::int64_t> quiet_since);

}  // namespace vexarin::database
