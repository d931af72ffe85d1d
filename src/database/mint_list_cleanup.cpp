#include "database/mint_list_cleanup.hpp"
#include "database/trade_windows.hpp"

#include <SQLiteCpp/Statement.h>

#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/retention_support.hpp"
#include "database/sql.hpp"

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
        return sql::error_from(e);
    }
}

core::Result<std::int64_t> count_tokens(SQLite::Database& db) {
    return count_rows(db, "SELECT COUNT(*) FROM tokens_metadata");
}

// Sorts the listed mints into those that may go and those that must stay.
// A token whose trade is still open or partial at this moment stays: its
// trade opened after the caller chose it, or the caller erred. A cleanup
// never closes a live trade. With cut-offs, a token with a feed trade stored
// at or after its own cut-off stays too: it traded again after the caller
// chose it as quiet. Returns, per list position, whether the mint may go on
// to deletion, and adds the kept ones to `kept_open` / `kept_active`.
std::vector<bool> safety_pass(Database& db, std::span<const std::string> mints,
                              std::span<const std::int64_t> quiet_since, TokenCleanupCounts& counts) {
    LOG.info("[DB-CLEANUP-MINT] 🔒 Safety check: Verifying no tokens with open trades...");
    std::vector<bool> deletable(mints.size(), true);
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
        if (*open > 0) {
            LOG.warn("[DB-CLEANUP-MINT] 🔒 Keeping token {}: {} open trade(s) at deletion time - not removed",
                     core::short_id(mint), *open);
            deletable[i] = false;
            counts.kept_open.push_back(mint);
            continue;
        }
        if (quiet_since.empty()) continue;
        auto traded = mint_traded_since(db, mint, quiet_since[i]);
        if (!traded) {
            // Unknown means possibly alive: a live token keeps its data.
            LOG.warn("[DB-CLEANUP-MINT] ⚠️ Skipping token {}: cannot look up its recent trades: {}",
                     core::short_id(mint), traded.error());
            deletable[i] = false;
            continue;
        }
        if (!*traded) continue;
        LOG.info("[DB-CLEANUP-MINT] 🔄 Keeping token {}: traded again after it was chosen - not removed",
                 core::short_id(mint));
        deletable[i] = false;
        counts.kept_active.push_back(mint);
    }
    if (counts.kept_open.empty()) LOG.info("[DB-CLEANUP-MINT] ✅ Safety check passed: No open trades found");
    return deletable;
}

// Deletes one token; true when its metadata row was removed.
bool delete_listed_token(SQLite::Database& db, const std::string& mint) {
    const StoredTradesChange change;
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

// The deletion of both public calls; `quiet_since` is empty or one cut-off
// per mint.
core::Result<TokenCleanupCounts> remove_listed_tokens(Database& db, std::span<const std::string> mints,
                                                      std::span<const std::int64_t> quiet_since) {
    auto before = count_tokens(db.connection());
    if (!before) return before.take_error();
    if (mints.empty()) {
        LOG.info("[DB-CLEANUP-MINT] No tokens to remove");
        return TokenCleanupCounts{0, *before, {}};
    }

    // One transaction from the open-trade check to the last deletion: the
    // check still holds when a token's rows go. A savepoint nests inside a
    // caller's transaction and starts one of its own otherwise.
    TokenCleanupCounts counts;
    SQLite::Database& conn = db.connection();
    auto removed = sql::in_savepoint(conn, "mint_list_cleanup", [&]() -> core::Status {
        const std::vector<bool> deletable = safety_pass(db, mints, quiet_since, counts);
        for (std::size_t i = 0; i < mints.size(); ++i) {
            if (deletable[i] && delete_listed_token(conn, mints[i])) ++counts.deleted;
        }
        return {};
    });
    if (!removed) return removed.take_error();

    auto after = count_tokens(conn);
    if (!after) return after.take_error();
    counts.remaining = *after;

    const std::int64_t shrunk = *before - *after;
    if (shrunk < 0 || static_cast<std::uint64_t>(shrunk) != mints.size()) {
        LOG.warn("[DB-CLEANUP-DISCREPANCY] Expected to delete {} but actually deleted {} tokens!", mints.size(),
                 shrunk);
        LOG.warn("[DB-CLEANUP-DISCREPANCY] This suggests some tokens were not found in the database");
    }
    return counts;
}

}  // namespace

core::Result<TokenCleanupCounts> cleanup_tokens_by_mint_list(Database& db, std::span<const std::string> mints) {
    return remove_listed_tokens(db, mints, {});
}

core::Result<TokenCleanupCounts> cleanup_quiet_tokens(Database& db, std::span<const std::string> mints,
                                                      std::span<const std::int64_t> quiet_since) {
    if (quiet_since.size() != mints.size()) {
        return core::make_error(fmt::format("{} tokens listed with {} cut-offs: one cut-off per token is needed",
                                            mints.size(), quiet_since.size()));
    }
    return remove_listed_tokens(db, mints, quiet_since);
}

}  // namespace vexarin::database
