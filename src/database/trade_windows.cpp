/*
 * Reads the newest stored trades of a list of tokens through one prepared statement and hands each
 * row to the caller's callbacks. For every mint the statement is reset, rebound and stepped, and
 * read_row checks the cell types before a row is passed on. A bad cell or failing step ends that
 * mint only, and the loop goes on with the next. Apart from this, a process-wide counter lets
 * holders of copied trades notice that stored rows changed.
 */
#include "database/trade_windows.hpp"

#include <sqlite3.h>

#include <limits>

#include "core/process_state.hpp"
#include "database/database.hpp"

namespace vexarin::database {
namespace {

// The columns the per-mint reader checks, in its order; the rebuild's own
// come first. The key (mint, timestamp, signature) serves the order.
constexpr std::string_view kWindowQuery =
    "SELECT signature, trader_public_key, tx_type, token_amount, sol_amount,\n"
    "v_tokens_in_bonding_curve, v_sol_in_bonding_curve, price, market_cap_sol,\n"
    "timestamp, comprehensive_score, mint, pool, inserted_at\n"
    "FROM raw_transactions\nWHERE mint = ?1\nORDER BY timestamp DESC\nLIMIT ?2";

// Owns the prepared statement for one call, so that each way out finalizes it. A failed prepare
// leaves get() null, which the caller has to test before stepping.
class Statement {
public:
    explicit Statement(sqlite3* db) : db_(db) {
        if (::sqlite3_prepare_v2(db, kWindowQuery.data(), static_cast<int>(kWindowQuery.size()), &stmt_, nullptr) !=
            SQLITE_OK) {
            ::sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { ::sqlite3_finalize(stmt_); }

    sqlite3_stmt* get() const { return stmt_; }
    std::string error() const { return ::sqlite3_errmsg(db_); }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// The type is tested before the text is fetched, because sqlite3_column_text would convert a
// number to text and hide the mismatch. The view points into SQLite's buffer and dies with the
// next step or reset.
bool text_cell(sqlite3_stmt* s, int i, std::string_view& out) {
    if (::sqlite3_column_type(s, i) != SQLITE_TEXT) return false;
    const auto* data = reinterpret_cast<const char*>(::sqlite3_column_text(s, i));
    if (data == nullptr) return false;
    out = std::string_view(data, static_cast<std::size_t>(::sqlite3_column_bytes(s, i)));
    return true;
}

// Integers are accepted too, so a stored 5 reads as 5.0; NULL, text and blobs are refused.
bool real_cell(sqlite3_stmt* s, int i, double& out) {
    const int type = ::sqlite3_column_type(s, i);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return false;
    out = ::sqlite3_column_double(s, i);
    return true;
}

// The per-mint reader's fast path accepts exactly these rows; anything else
// is left to it (the caller reads that mint alone and gets its verdict).
bool read_row(sqlite3_stmt* s, StoredTradeView& t) {
    // Columns 11 and 12 (mint, pool) are checked for their type only; their text is dropped.
    std::string_view unused;
    if (!text_cell(s, 0, t.signature) || !text_cell(s, 1, t.trader_public_key) || !text_cell(s, 2, t.tx_type) ||
        !real_cell(s, 3, t.token_amount) || !real_cell(s, 4, t.sol_amount) ||
        !real_cell(s, 5, t.v_tokens_in_bonding_curve) || !real_cell(s, 6, t.v_sol_in_bonding_curve) ||
        !real_cell(s, 7, t.price) || !real_cell(s, 8, t.market_cap_sol) || !text_cell(s, 11, unused) ||
        !text_cell(s, 12, unused)) {
        return false;
    }
    if (::sqlite3_column_type(s, 9) != SQLITE_INTEGER) return false;
    t.timestamp = ::sqlite3_column_int64(s, 9);
    // The caller reuses one view for all rows, so without this reset a NULL score would show the
    // previous trade's score.
    t.comprehensive_score.reset();
    if (::sqlite3_column_type(s, 10) != SQLITE_NULL) {
        double score = 0.0;
        if (!real_cell(s, 10, score)) return false;
        t.comprehensive_score = score;
    }
    const int inserted_at = ::sqlite3_column_type(s, 13);
    return inserted_at == SQLITE_NULL || inserted_at == SQLITE_INTEGER;
}

}  // namespace

core::Status read_trade_windows(Database& db, std::span<const std::string> mints, std::uint64_t limit,
                                const TradeWindowVisitor& visitor) {
    Statement statement(db.connection().getHandle());
    sqlite3_stmt* s = statement.get();
    if (s == nullptr) return core::Status::failure(statement.error());
    // SQLite takes a negative LIMIT as no limit. A limit of 2^64-1 would turn into -1 in a plain
    // cast, so it is capped at 2^63-1 first.
    const auto rows = static_cast<sqlite3_int64>(
        std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(std::numeric_limits<sqlite3_int64>::max())));
    StoredTradeView trade;
    for (std::size_t i = 0; i < mints.size(); ++i) {
        ::sqlite3_reset(s);
        if (visitor.begin) visitor.begin(i);
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so the strings in mints
        // must stay unchanged until the bindings are cleared after the loop.
        if (::sqlite3_bind_text(s, 1, mints[i].data(), static_cast<int>(mints[i].size()), SQLITE_STATIC) != SQLITE_OK ||
            ::sqlite3_bind_int64(s, 2, rows) != SQLITE_OK) {
            if (visitor.failed) visitor.failed(i, statement.error());
            continue;
        }
        for (;;) {
            const int code = ::sqlite3_step(s);
            if (code == SQLITE_DONE) break;
            if (code != SQLITE_ROW) {
                if (visitor.failed) visitor.failed(i, statement.error());
                break;
            }
            if (!read_row(s, trade)) {
                if (visitor.failed) visitor.failed(i, "A stored trade of this token cannot be read");
                break;
            }
            if (visitor.row) visitor.row(i, trade);
        }
    }
    ::sqlite3_reset(s);
    ::sqlite3_clear_bindings(s);
    // Success here does not mean that each mint was read; failures of single mints are reported
    // through visitor.failed alone.
    return core::Status::success();
}

std::atomic<std::uint64_t>& stored_trades_generation() {
    struct Cell {
        std::atomic<std::uint64_t> generation{0};
    };
    // Cell is local to this function, so other code cannot name the type and reaches the counter
    // through this accessor.
    return core::state<Cell>().generation;
}

}  // namespace vexarin::database
