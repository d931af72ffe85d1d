// Retiring one token that fell out of the radar's 24-hour window: whether it
// traded since, and its deletion, as one transaction on one connection.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "database/database.hpp"
#include "database/token_retention.hpp"

namespace vexarin::database {

struct IdleTokenRetirement {
    // The token has a stored feed trade at or after since_ms: nothing was deleted.
    bool kept = false;
    // The deletion's counts (both zero when kept).
    TokenCleanupCounts counts;
};

// Inside one IMMEDIATE transaction: when raw_transactions holds a trade of the
// mint at or after `since_ms` (Unix ms) the token is kept; otherwise it is
// removed as by cleanup_tokens_by_mint_list with this one mint. No other
// connection can store a trade between the question and the deletion, and on
// the pool's write worker every insert queued before this call has run.
// Fails with SQLite's text; the transaction is then rolled back whole.
core::Result<IdleTokenRetirement> retire_idle_token(Database& db, const std::string& mint, std::int64_t since_ms);

}  // namespace vexarin::database
