/*
 * Reads stored feed trades in resumable chunks and one mint's trades as a list, both through
 * prepared statements stepped by hand. The chunked walk keeps no state between calls: the caller
 * passes the returned key back in to continue, and an absent key ends the walk. Cells pass through
 * small typed readers that check the storage class first, so a cell of an unexpected type becomes
 * a default or an absent value instead of being converted by SQLite.
 */
#include "database/backtest_reads.hpp"

#include <sqlite3.h>

#include "database/database.hpp"
#include "database/raw_statement.hpp"

namespace vexarin::database {
namespace {

// The chunked walk: the key's three columns as a row value, so each chunk
// starts with one seek along the key.
constexpr const char* kFeedTradesChunkColumns =
    "SELECT mint, trader_public_key, tx_type, sol_amount, v_sol_in_bonding_curve, price, market_cap_sol, "
    "timestamp, comprehensive_score, signature FROM raw_transactions ";
constexpr const char* kFirstChunk = "ORDER BY mint, timestamp, signature LIMIT ?1";
// The row values compare left to right and strictly: after (A, 10, x) come (A, 10, y), (A, 11, a)
// and (B, 1, a), but not the row itself. The ORDER BY must name the same columns in the same
// order, or chunks would skip or repeat rows.
constexpr const char* kNextChunk =
    "WHERE (mint, timestamp, signature) > (?2, ?3, ?4) ORDER BY mint, timestamp, signature LIMIT ?1";

// Column positions are read by number below, so a change to this list must be matched there. A pnl
// of 0.5 on an amount of 2.0 gives 25.0; a NULL amount fails the test and gives 0.0, while a NULL
// pnl on a positive amount stays NULL.
constexpr const char* kTradesOfMint =
    "SELECT id, mint, buy_price, sell_price, amount_sol, realized_pnl,\n"
    "CASE WHEN amount_sol > 0 THEN (realized_pnl / amount_sol) * 100.0 ELSE 0.0 END AS realized_pnl_pct,\n"
    "status, open_date, close_date, close_reason AS exit_reason, symbol, name, image\n"
    "FROM trades WHERE mint = ?1 ORDER BY open_date ASC";

// Borrows SQLite's own buffer, which the next step or the end of the statement invalidates. The
// length comes from the byte count, so text with an embedded NUL is not cut short.
std::string_view text_view(sqlite3_stmt* s, int i) {
    if (::sqlite3_column_type(s, i) != SQLITE_TEXT) return {};
    const auto* text = reinterpret_cast<const char*>(::sqlite3_column_text(s, i));
    return text == nullptr ? std::string_view() : std::string_view(text, static_cast<std::size_t>(::sqlite3_column_bytes(s, i)));
}

std::optional<double> number(sqlite3_stmt* s, int i) {
    const int type = ::sqlite3_column_type(s, i);
    if (type == SQLITE_INTEGER) return static_cast<double>(::sqlite3_column_int64(s, i));
    if (type == SQLITE_FLOAT) return ::sqlite3_column_double(s, i);
    return std::nullopt;
}

std::optional<std::int64_t> integer(sqlite3_stmt* s, int i) {
    if (::sqlite3_column_type(s, i) != SQLITE_INTEGER) return std::nullopt;
    return static_cast<std::int64_t>(::sqlite3_column_int64(s, i));
}

std::optional<std::string> text(sqlite3_stmt* s, int i) {
    if (::sqlite3_column_type(s, i) != SQLITE_TEXT) return std::nullopt;
    return std::string(text_view(s, i));
}

}  // namespace

core::Result<std::optional<FeedTradeKey>> visit_feed_trades_chunk(
    Database& db, const std::optional<FeedTradeKey>& after, std::int64_t limit,
    const std::function<void(const FeedTradeCells&)>& visit) {
    const std::string text = std::string(kFeedTradesChunkColumns) + (after ? kNextChunk : kFirstChunk);
    auto statement = sql::RawStatement::prepare(db.connection(), text);
    if (!statement) return statement.take_error();
    if (auto bound = statement->bind(1, limit); !bound) return bound.take_error();
    // Parameters 2 to 4 exist only in the continuing query; binding them on the first chunk would
    // fail.
    if (after) {
        if (auto bound = statement->bind(2, after->mint); !bound) return bound.take_error();
        if (auto bound = statement->bind(3, after->timestamp); !bound) return bound.take_error();
        if (auto bound = statement->bind(4, after->signature); !bound) return bound.take_error();
    }
    sqlite3_stmt* s = statement->handle();
    FeedTradeCells cells;
    std::int64_t rows = 0;
    FeedTradeKey last;
    for (;;) {
        auto row = statement->step();
        // An error here ends the chunk after earlier rows have already gone to the visitor, and no
        // key comes back to resume from.
        if (!row) return row.take_error();
        if (!*row) break;
        cells.mint = text_view(s, 0);
        cells.trader_public_key = text_view(s, 1);
        cells.tx_type = text_view(s, 2);
        cells.sol_amount = number(s, 3).value_or(0.0);
        cells.v_sol_in_bonding_curve = number(s, 4).value_or(0.0);
        cells.price = number(s, 5).value_or(0.0);
        cells.market_cap_sol = number(s, 6).value_or(0.0);
        cells.timestamp = integer(s, 7).value_or(0);
        cells.comprehensive_score = number(s, 8);
        visit(cells);
        ++rows;
        // The key is copied into owned strings while the row is still current, because the step
        // that follows invalidates the views.
        if (rows == limit) {
            last.mint = std::string(cells.mint);
            last.timestamp = cells.timestamp;
            last.signature = std::string(text_view(s, 9));
        }
    }
    // A short chunk means the end was reached. A full one returns a key even if no row follows:
    // with 100 rows and a limit of 50, the third call visits nothing and ends the walk.
    if (rows < limit) return std::optional<FeedTradeKey>();
    return std::optional<FeedTradeKey>(std::move(last));
}

core::Result<std::vector<MintTradeRow>> trades_of_mint_oldest_first(Database& db, std::string_view mint) {
    auto statement = sql::RawStatement::prepare(db.connection(), kTradesOfMint);
    if (!statement) return statement.take_error();
    if (auto bound = statement->bind(1, mint); !bound) return bound.take_error();
    sqlite3_stmt* s = statement->handle();
    std::vector<MintTradeRow> rows;
    for (;;) {
        auto row = statement->step();
        // A failed step discards the rows gathered so far, so the caller gets the whole list or an
        // error.
        if (!row) return row.take_error();
        if (!*row) break;
        MintTradeRow r;
        r.id = text(s, 0);
        r.mint = text(s, 1);
        r.buy_price = number(s, 2);
        r.sell_price = number(s, 3);
        r.amount_sol = number(s, 4);
        r.realized_pnl = number(s, 5);
        r.realized_pnl_pct = number(s, 6);
        r.status = text(s, 7);
        r.open_date = integer(s, 8);
        r.close_date = integer(s, 9);
        r.exit_reason = text(s, 10);
        r.symbol = text(s, 11);
        r.name = text(s, 12);
        r.image = text(s, 13);
        rows.push_back(std::move(r));
    }
    return rows;
}

}  // namespace vexarin::database
