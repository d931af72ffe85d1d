#include "database/token_gone_closes.hpp"

#include <SQLiteCpp/Statement.h>

#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "core/log.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::token_gone_closes"};

constexpr const char* kForceCloseRemoved =
    "UPDATE trades SET\n"
    "status = 'closed',\n"
    "sell_price = 0.0,\n"
    "change_pct = -100.0,\n"
    "pnl = -amount_sol,\n"
    "close_date = ?2,\n"
    "close_reason = 'Token Removed'\n"
    "WHERE mint = ?1 AND status IN ('open', 'partial')";

constexpr const char* kHasMetadata = "SELECT COUNT(*) > 0 FROM tokens_metadata WHERE mint = ?1";

constexpr const char* kCloseAtBuyPrice =
    "UPDATE trades SET\n"
    "status = 'closed',\n"
    "close_date = ?1,\n"
    "sell_price = buy_price,\n"
    "close_reason = 'token_deleted'\n"
    "WHERE mint = ?2 AND status IN ('open','partial')";

constexpr const char* kOrphanedMints =
    "SELECT DISTINCT t.mint\n"
    "FROM trades t\n"
    "LEFT JOIN tokens_metadata tm ON t.mint = tm.mint\n"
    "WHERE t.status IN ('open', 'partial') AND tm.mint IS NULL";

}  // namespace

core::Result<std::uint64_t> force_close_trade_token_removed(Database& db, std::string_view mint,
                                                            std::int64_t close_date) {
    std::uint64_t closed = 0;
    try {
        SQLite::Statement q(db.connection(), kForceCloseRemoved);
        q.bind(1, std::string(mint));
        q.bind(2, close_date);
        closed = static_cast<std::uint64_t>(q.exec());
    } catch (const std::exception& e) {
        return core::make_error(e.what());
    }
    if (closed > 0) LOG.info("Force closed {} trades for removed token: {}", closed, mint);
    return closed;
}

core::Result<std::uint64_t> check_and_cleanup_token_trades(Database& db, std::string_view mint) {
    const std::string key(mint);
    try {
        SQLite::Statement question(db.connection(), kHasMetadata);
        question.bind(1, key);
        question.executeStep();
        // A failed question must not pass for "no metadata": closing live
        // positions on a read error would be a loss the user never had.
        if (question.getColumn(0).getInt() != 0) return std::uint64_t{0};
    } catch (const std::exception& e) {
        return core::make_error(e.what());
    }
    try {
        SQLite::Statement q(db.connection(), kCloseAtBuyPrice);
        q.bind(1, core::now_millis());
        q.bind(2, key);
        return static_cast<std::uint64_t>(q.exec());
    } catch (const std::exception& e) {
        return core::make_error(e.what());
    }
}

core::Result<OrphanedTradesSweep> cleanup_orphaned_trades_at_startup(Database& db) {
    LOG.info("[STARTUP-CLEANUP] Starting orphaned trades cleanup...");
    const std::int64_t close_date = core::now_millis();

    // The mints are gathered before any close, so no update runs while the
    // selection over the same table is still being stepped.
    std::vector<std::string> orphaned;
    try {
        SQLite::Statement q(db.connection(), kOrphanedMints);
        while (q.executeStep()) {
            const auto cell = q.getColumn(0);
            if (!cell.isText()) continue;
            orphaned.push_back(cell.getString());
        }
    } catch (const std::exception& e) {
        return core::make_error(e.what());
    }

    OrphanedTradesSweep sweep;
    for (const auto& mint : orphaned) {
        auto closed = force_close_trade_token_removed(db, mint, close_date);
        if (!closed) {
            LOG.warn("[STARTUP-CLEANUP] Failed to close trades for token {}: {}", core::short_id(mint),
                     closed.error());
            continue;
        }
        if (*closed == 0) continue;
        LOG.info("[STARTUP-CLEANUP] Auto-closed {} trades for orphaned token: {}", *closed,
                 core::short_id(mint));
        sweep.closed += *closed;
        sweep.mints.push_back(mint);
    }

    if (sweep.closed == 0) {
        LOG.info("[STARTUP-CLEANUP] No orphaned trades found - all open trades have valid tokens");
    } else {
        LOG.info("[STARTUP-CLEANUP] Successfully closed {} orphaned trades across {} tokens", sweep.closed,
                 sweep.mints.size());
    }
    return sweep;
}

}  // namespace vexarin::database
