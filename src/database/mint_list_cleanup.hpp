// Removing a chosen list of tokens from the token tables: the deletion step
// of the periodic cleanup and of the radar.
#pragma once

#include <span>
#include <string>

#include "core/result.hpp"
#include "database/database.hpp"
#include "database/token_retention.hpp"

namespace vexarin::database {

// For each listed mint, in order (duplicates are not merged):
// - a still-open or partial trade is a fault of the caller: it is reported
//   and closed as removed (total loss, see token_gone_closes.hpp) first;
// - a token that has ever been traded keeps its feed transactions as the
//   history of its trades, any other loses them; then its metadata row goes.
// A mint whose trades cannot be counted, or whose open trades cannot be
// closed, is skipped with a warning and keeps everything.
// Returns the tokens whose metadata row this call removed and the rows left;
// fails only when counting the metadata rows before or after fails.
core::Result<TokenCleanupCounts> cleanup_tokens_by_mint_list(Database& db, std::span<const std::string> mints);

}  // namespace vexarin::database
