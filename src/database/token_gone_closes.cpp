/*
 * Closes the live trades of tokens whose data is gone, so that they do not stay open without a
 * token behind them. Both per-mint entry points run through one routine, which settles each
 * trade's money with book_close and then writes the closing columns; they differ in the price
 * given to the held tokens and in the column text. The startup sweep looks for live trades whose
 * mint has no metadata and closes them mint by mint at price 0. Each mint has its own transaction,
 * so one that fails does not undo the others.
 */
#include "database/token_gone_closes.hpp"

#include <SQLiteCpp/Statement.h>

#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "core/log.hpp"
#include "database/trade_settlement.hpp"
#include "database/sql.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::token_gone_closes"};

// The money columns and the status are written by book_close.
constexpr const char* kRemovedColumns =
    "UPDATE trades SET\n"
    "sell_price = 0.0,\n"
    "change_pct = -100.0,\n"
    "close_date = ?2,\n"
    "close_reason = 'Token Removed'\n"
    "WHERE id = ?1";

// The comparison is done in SQL, so the query yields one row holding 0 or 1 even for an unknown
// mint.
constexpr const char* kHasMetadata = "SELECT COUNT(*) > 0 FROM tokens_metadata WHERE mint = ?1";

// The sell price is copied from the row's own buy price, matching the price at which the held
// tokens are booked on this path. Change one and the other must follow. change_pct is not set
// here.
constexpr const char* kDeletedColumns =
    "UPDATE trades SET\n"
    "close_date = ?2,\n"
    "sell_price = buy_price,\n"
    "close_reason = 'token_deleted'\n"
    "WHERE id = ?1";

// Closes every open and partial trade of the mint in one transaction, the
// held tokens sold at `price_of(holding)`, then writes `columns` (?1 the id,
// ?2 the close date). Returns how many it closed.
core::Result<std::uint64_t> close_live_trades(Database& db, std::string_view mint, std::int64_t close_date,
                                              double (*price_of)(const TradeHolding&), const char* columns) {
    SQLite::Database& conn = db.connection();
    std::uint64_t closed = 0;
    // A failure on any trade leaves the lambda with an error, so the mint's trades are closed
    // together or not at all, and the count is returned only on success.
    auto st = atomically(conn, [&]() -> core::Status {
        auto ids = live_trade_ids(conn, std::string(mint), true);
        if (!ids) return ids.take_error();
        for (const auto& id : *ids) {
            auto holding = read_trade_holding(conn, id);
            if (!holding) return holding.take_error();
            // The money is booked before the columns are written, both in the same transaction, so
            // a settled trade is not left without its close date and reason.
            auto booked = book_close(conn, id, *holding, held_tokens_value(*holding, price_of(*holding)), 0.0);
            if (!booked) return booked.take_error();
            try {
                auto lent_u = db.statement(columns);
                SQLite::Statement& u = *lent_u;
                u.bind(1, id);
                u.bind(2, close_date);
                u.exec();
            } catch (const std::exception& e) {
                return sql::error_from(e);
            }
            ++closed;
        }
        return {};
    });
    if (!st) return st.take_error();
    return closed;
}

// Prices the held tokens at 0, in step with the sell_price of 0.0 in kRemovedColumns.
double nothing(const TradeHolding&) { return 0.0; }
double buy_price(const TradeHolding& h) { return h.buy_price; }

// The outer join leaves tm.mint NULL exactly where no metadata row matches. DISTINCT returns a
// mint with three live trades once, since a single close call handles all three.
constexpr const char* kOrphanedMints =
    "SELECT DISTINCT t.mint\n"
    "FROM trades t\n"
    "LEFT JOIN tokens_metadata tm ON t.mint = tm.mint\n"
    "WHERE t.status IN ('open', 'partial') AND tm.mint IS NULL";

}  // namespace

// Does not look at the metadata itself: the caller must already know that the token is gone. A
// mint without live trades gives 0, not an error.
core::Result<std::uint64_t> force_close_trade_token_removed(Database& db, std::string_view mint,
                                                            std::int64_t close_date) {
    auto closed = close_live_trades(db, mint, close_date, nothing, kRemovedColumns);
    if (!closed) return closed;
    if (*closed > 0) LOG.info("Force closed {} trades for removed token: {}", *closed, mint);
    return closed;
}

// A result of 0 means either that the metadata still exists or that the mint had no live trades to
// close.
core::Result<std::uint64_t> check_and_cleanup_token_trades(Database& db, std::string_view mint) {
    const std::string key(mint);
    try {
        auto lent_question = db.statement(kHasMetadata);
        SQLite::Statement& question = *lent_question;
        question.bind(1, key);
        question.executeStep();
        // A failed question must not pass for "no metadata": closing live
        // positions on a read error would be a loss the user never had.
        if (question.getColumn(0).getInt() != 0) return std::uint64_t{0};
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    return close_live_trades(db, mint, core::now_millis(), buy_price, kDeletedColumns);
}

// A failure to read the orphaned mints fails the whole sweep, while a failure to close one mint is
// logged and skipped. If three mints close 2 trades, fail, and close 1, the result holds closed =
// 3 and two mints.
core::Result<OrphanedTradesSweep> cleanup_orphaned_trades_at_startup(Database& db) {
    LOG.info("[STARTUP-CLEANUP] Starting orphaned trades cleanup...");
    // Taken once, so every trade closed by this sweep carries the same close date.
    const std::int64_t close_date = core::now_millis();

    // The mints are gathered before any close, so no update runs while the
    // selection over the same table is still being stepped.
    std::vector<std::string> orphaned;
    try {
        auto lent_q = db.statement(kOrphanedMints);
        SQLite::Statement& q = *lent_q;
        while (q.executeStep()) {
            const auto cell = q.getColumn(0);
            // A NULL mint matches nothing in the join and would therefore be selected as orphaned;
            // it is passed over here because it names no token to close by.
            if (!cell.isText()) continue;
            orphaned.push_back(cell.getString());
        }
    } catch (const std::exception& e) {
        return sql::error_from(e);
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
