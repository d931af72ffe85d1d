#include "database/mint_list_cleanup.hpp"

#include <SQLiteCpp/Statement.h>

#include <vector>

#include "core/wall_clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "database/retention_support.hpp"
#include "database/token_gone_closes.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::mint_list_cleanup"};


core::Result<std::int64_t> count_rows(SQLite::Database& db, const char* query, const std::string* mint = nullptr) {
    try {
        SQLite::Statement q(db, query);
        if (mint != nullptr) q.bind(1, *mint);
        q.executeStep();
        return q.getColumn(0).getInt64();
    } catch (const std::exception& e) {
        return core::make_error(e.what());
    }
}

core::Result<std::int64_t> count_tokens(SQLite::Database& db) {
    return count_rows(db, "SELECT COUNT(*) FROM tokens_metadata");
}

// ["mint1", "mint2"]
std::string quoted_list(const std::vector<std::string>& mints) {
    std::string out = "[";
    for (std::size_t i = 0; i < mints.size(); ++i) {
        if (i > 0) out += ", ";
        out += core::debug_quoted(mints[i]);
    }
    out += "]";
    return out;
}

// Closes the open trades of every listed mint before anything is deleted.
// Returns, per list position, whether the mint may go on to deletion.
std::vector<bool> safety_pass(Database& db, std::span<const std::string> mints) {
    LOG.info("[DB-CLEANUP-MINT] 🔒 Safety check: Verifying no tokens with open trades...");
    const std::int64_t close_date = core::now_millis();
    std::vector<bool> deletable(mints.size(), true);
    std::vector<std::string> force_closed;
    std::uint64_t total_closed = 0;

    for (std::size_t i = 0; i < mints.size(); ++i) {
        const std::string& mint = mints[i];
        auto open = retention::count_open_trades(db.connection(), mint);
        if (!open) {
            // Unknown means possibly open: an open position keeps its data.
            LOG.warn("[DB-CLEANUP-MINT] ⚠️ Skipping token {}: cannot count its open trades: {}", core::short_id(mint),
                     open.error());
            deletable[i] = false;
            continue;
        }
        if (*open <= 0) continue;

        LOG.error("🚨🚨🚨 [CRITICAL-BUG] Token {} with {} OPEN TRADES passed to cleanup! This is a caller bug!",
                  core::short_id(mint), *open);
        LOG.warn("[DB-CLEANUP-MINT] ⚠️ Emergency: Force closing {} trades for token {} (SHOULD NOT HAPPEN)", *open,
                 core::short_id(mint));
        force_closed.push_back(mint);
        auto closed = force_close_trade_token_removed(db, mint, close_date);
        if (!closed) {
            LOG.warn("[DB-CLEANUP-MINT] ❌ Failed to close trades for token {}: {}", core::short_id(mint),
                     closed.error());
            // Its trades are still open, so its token must stay.
            deletable[i] = false;
            continue;
        }
        total_closed += *closed;
        LOG.info("[DB-CLEANUP-MINT] ✅ Force closed {} trades for token {}", *closed, core::short_id(mint));
    }

    if (total_closed > 0) {
        LOG.error("🚨🚨🚨 [CRITICAL-BUG] Force closed {} open trades! Tokens: {}", total_closed,
                  quoted_list(force_closed));
        LOG.error("🚨 This should NEVER happen - indicates a bug in cleanup filtering logic!");
    } else {
        LOG.info("[DB-CLEANUP-MINT] ✅ Safety check passed: No open trades found");
    }
    return deletable;
}

// Deletes one token; true when its metadata row was removed.
bool delete_listed_token(SQLite::Database& db, const std::string& mint) {
    const std::int64_t transactions =
        count_rows(db, "SELECT COUNT(*) FROM raw_transactions WHERE mint = ?1", &mint).value_or(0);
    auto trades = count_rows(db, "SELECT COUNT(*) FROM trades WHERE mint = ?1", &mint);
    if (!trades) {
        // Without the count its trades' history could be lost: keep it all.
        LOG.warn("[DB-CLEANUP-MINT] ⚠️ Skipping token {}: cannot count its trades: {}", core::short_id(mint),
                 trades.error());
        return false;
    }

    if (*trades > 0) {
        LOG.info("[DB-CLEANUP-MINT] ⚠️ Token {} has {} trade(s) - KEEPING {} transactions for history",
                 core::short_id(mint), *trades, transactions);
    } else {
        try {
            SQLite::Statement q(db, "DELETE FROM raw_transactions WHERE mint = ?1");
            q.bind(1, mint);
            q.exec();
        } catch (const std::exception& e) {
            LOG.warn("[DB-CLEANUP-MINT] Failed to delete transactions for token {}: {}", core::short_id(mint), e.what());
        }
    }

    try {
        SQLite::Statement q(db, "DELETE FROM tokens_metadata WHERE mint = ?1");
        q.bind(1, mint);
        if (q.exec() > 0) return true;
        LOG.warn("[DB-CLEANUP-MINT] No metadata found for token {} (already deleted?)", core::short_id(mint));
    } catch (const std::exception& e) {
        LOG.warn("[DB-CLEANUP-MINT] Failed to delete metadata for token {}: {}", core::short_id(mint), e.what());
    }
    return false;
}

}  // namespace

core::Result<TokenCleanupCounts> cleanup_tokens_by_mint_list(Database& db, std::span<const std::string> mints) {
    auto before = count_tokens(db.connection());
    if (!before) return before.take_error();
    if (mints.empty()) {
        LOG.info("[DB-CLEANUP-MINT] No tokens to remove");
        return TokenCleanupCounts{0, *before};
    }

    const std::vector<bool> deletable = safety_pass(db, mints);

    std::uint64_t deleted = 0;
    for (std::size_t i = 0; i < mints.size(); ++i) {
        if (deletable[i] && delete_listed_token(db.connection(), mints[i])) ++deleted;
    }

    auto after = count_tokens(db.connection());
    if (!after) return after.take_error();

    const std::int64_t shrunk = *before - *after;
    if (shrunk < 0 || static_cast<std::uint64_t>(shrunk) != mints.size()) {
        LOG.warn("[DB-CLEANUP-DISCREPANCY] Expected to delete {} but actually deleted {} tokens!", mints.size(),
                 shrunk);
        LOG.warn("[DB-CLEANUP-DISCREPANCY] This suggests some tokens were not found in the database");
    }
    return TokenCleanupCounts{deleted, *after};
}

}  // namespace vexarin::database
