// Storing feed trades and reading them back as lists.
#include "database/raw_transaction_store.hpp"
#include "database/trade_windows.hpp"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/wall_clock.hpp"
#include "database/batch_insert.hpp"
#include "database/fixed_text.hpp"
#include "database/raw_statement.hpp"
#include "database/row_cells.hpp"
#include "database/sql.hpp"

namespace vexarin::database {
namespace {

// The parameter numbers match the positions in bind_transaction. A row that collides on a unique
// key is replaced whole, so its stored score and block are lost when the new trade carries none.
const std::string kInsert =
    "INSERT OR REPLACE INTO raw_transactions\n"
    "(signature, mint, trader_public_key, tx_type, token_amount, sol_amount,\n"
    "v_tokens_in_bonding_curve, v_sol_in_bonding_curve, price, market_cap_sol,\n"
    "pool, timestamp, inserted_at, comprehensive_score, block)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";

// The columns every list reader selects, in this order.
const std::string kColumns =
    "SELECT signature, mint, trader_public_key, tx_type, token_amount, sol_amount,\n"
    "v_tokens_in_bonding_curve, v_sol_in_bonding_curve, price, market_cap_sol,\n"
    "pool, timestamp, inserted_at, comprehensive_score";

// Built from kColumns at start-up, so kColumns must stay defined above it in this file. With no
// mint to bind, the limit is ?1 here.
const std::string kRecent = kColumns + "\nFROM raw_transactions\nORDER BY timestamp DESC\nLIMIT ?1";
const std::string kByMintNewest =
    kColumns + "\nFROM raw_transactions\nWHERE mint = ?1\nORDER BY timestamp DESC\nLIMIT ?2";
// Ascending order is applied before the limit: this gives the mint's earliest trades, not its
// latest ones turned round.
const std::string kByMintOldest =
    kColumns + "\nFROM raw_transactions\nWHERE mint = ?1\nORDER BY timestamp ASC\nLIMIT ?2";
// Appends block after the shared columns, which puts it at position 14, where the readers look for
// it when the style asks for it.
const std::string kAllForMint =
    kColumns + ", block\nFROM raw_transactions\nWHERE mint = ?1\nORDER BY timestamp ASC";

// The texts are bound without copying, so the transaction must stay alive and unchanged until the
// statement has run. The insert time is passed in so that a whole batch can share one value.
void bind_transaction(SQLite::Statement& q, const model::RawTransaction& t, std::int64_t inserted_at) {
    q.bindNoCopy(1, t.signature);
    q.bindNoCopy(2, t.mint);
    q.bindNoCopy(3, t.trader_public_key);
    q.bindNoCopy(4, t.tx_type);
    q.bind(5, t.token_amount);
    q.bind(6, t.sol_amount);
    q.bind(7, t.v_tokens_in_bonding_curve);
    q.bind(8, t.v_sol_in_bonding_curve);
    q.bind(9, t.price);
    q.bind(10, t.market_cap_sol);
    q.bindNoCopy(11, t.pool);
    q.bind(12, static_cast<std::int64_t>(t.timestamp));
    q.bind(13, static_cast<std::int64_t>(inserted_at));
    // An absent score is bound as NULL explicitly: bindings survive a reset, so on a reused
    // statement a skipped parameter could keep the previous trade's score. The block below follows
    // the same rule.
    if (t.comprehensive_score) q.bind(14, *t.comprehensive_score); else q.bind(14);
    if (t.block) q.bind(15, static_cast<std::int64_t>(*t.block)); else q.bind(15);
}

// ---------------------------------------------------------------- reading rows

// How the two families of readers render a row.
struct RowStyle {
    // Must be true only for a query that selects block as its fifteenth column.
    bool with_block;
    int price_decimals;
    std::string_view time_formatted;
};
constexpr RowStyle kRecentStyle{false, 9, "now"};
constexpr RowStyle kAllForMintStyle{true, 8, ""};

// Works from the numbers already in the record, so both readers call it last, once every cell has
// been read.
void add_display_texts(model::RawTransaction& t, const RowStyle& style) {
    t.token_amount_formatted = fixed_text(t.token_amount, 2);
    t.sol_amount_formatted = fixed_text(t.sol_amount, 4);
    t.price_formatted = fixed_text(t.price, style.price_decimals, "$");
    t.time_formatted = style.time_formatted;
    t.timestamp_ms = t.timestamp;
}

// The strict reader: the exact error of the first cell that cannot be read.
core::Result<model::RawTransaction> read_transaction(const RowCells& row, const RowStyle& style) {
    // Cells are taken by their position in kColumns: 0 to 3 are texts, 4 to 9 numbers, 10 the
    // pool, 11 the trade time, 12 the insert time and 13 the score. A change to the column list
    // must be made here and in read_well_formed alike.
    model::RawTransaction t;
    std::string* texts[] = {&t.signature, &t.mint, &t.trader_public_key, &t.tx_type};
    for (int i = 0; i < 4; ++i) {
        auto text = read_text_cell(row, i);
        if (!text) return text.take_error();
        *texts[i] = std::move(text).value();
    }
    double* numbers[] = {&t.token_amount, &t.sol_amount, &t.v_tokens_in_bonding_curve,
                         &t.v_sol_in_bonding_curve, &t.price, &t.market_cap_sol};
    // The array follows the column order from position 4 on; i = 4, for example, reads cell 8 into
    // price.
    for (int i = 0; i < 6; ++i) {
        auto number = read_real_cell(row, 4 + i);
        if (!number) return number.take_error();
        *numbers[i] = *number;
    }
    auto pool = read_text_cell(row, 10);
    if (!pool) return pool.take_error();
    t.pool = std::move(pool).value();
    auto timestamp = read_integer_cell(row, 11);
    if (!timestamp) return timestamp.take_error();
    t.timestamp = *timestamp;
    auto inserted_at = read_optional_integer_cell(row, 12);
    if (!inserted_at) return inserted_at.take_error();
    t.inserted_at = *inserted_at;
    auto score = read_optional_real_cell(row, 13);
    if (!score) return score.take_error();
    t.comprehensive_score = *score;
    if (style.with_block) {
        auto block = read_optional_integer_cell(row, 14);
        if (!block) return block.take_error();
        t.block = *block;
    }
    add_display_texts(t, style);
    return t;
}

// The per-trade reads map thousands of rows; a well-formed row is taken
// straight from SQLite's column API, one type check and one read per cell.
// false: some cell is not what it should be (the strict reader says which).
bool read_text(sqlite3_stmt* s, int i, std::string& out) {
    // The type is checked before the text is fetched, because fetching can convert a cell and its
    // type is then no longer reliable.
    if (::sqlite3_column_type(s, i) != SQLITE_TEXT) return false;
    const auto* data = reinterpret_cast<const char*>(::sqlite3_column_text(s, i));
    if (data == nullptr) return false;  // out of memory: the strict reader reports it
    out.assign(data, static_cast<std::size_t>(::sqlite3_column_bytes(s, i)));
    return true;
}

// Integers are accepted too, as SQLite may hold a whole number that way; 5 is read as 5.0.
bool read_real(sqlite3_stmt* s, int i, double& out) {
    const int type = ::sqlite3_column_type(s, i);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return false;
    out = ::sqlite3_column_double(s, i);
    return true;
}

bool read_optional_integer(sqlite3_stmt* s, int i, std::optional<std::int64_t>& out) {
    const int type = ::sqlite3_column_type(s, i);
    // NULL counts as well formed and leaves the output untouched, so the caller must pass an
    // optional that is still empty.
    if (type == SQLITE_NULL) return true;
    if (type != SQLITE_INTEGER) return false;
    out = ::sqlite3_column_int64(s, i);
    return true;
}

// Stops at the first unsuitable cell, which can leave the record half filled. On false the caller
// must replace the record or drop it, as read_all does.
bool read_well_formed(sqlite3_stmt* s, const RowStyle& style, model::RawTransaction& t) {
    if (!read_text(s, 0, t.signature) || !read_text(s, 1, t.mint) || !read_text(s, 2, t.trader_public_key) ||
        !read_text(s, 3, t.tx_type) || !read_real(s, 4, t.token_amount) || !read_real(s, 5, t.sol_amount) ||
        !read_real(s, 6, t.v_tokens_in_bonding_curve) || !read_real(s, 7, t.v_sol_in_bonding_curve) ||
        !read_real(s, 8, t.price) || !read_real(s, 9, t.market_cap_sol) || !read_text(s, 10, t.pool)) {
        return false;
    }
    if (::sqlite3_column_type(s, 11) != SQLITE_INTEGER) return false;
    t.timestamp = ::sqlite3_column_int64(s, 11);
    if (!read_optional_integer(s, 12, t.inserted_at)) return false;
    if (::sqlite3_column_type(s, 13) != SQLITE_NULL) {
        // Read into a local first, so the optional score is set only when the cell really holds a
        // number.
        double score = 0.0;
        if (!read_real(s, 13, score)) return false;
        t.comprehensive_score = score;
    }
    if (style.with_block && !read_optional_integer(s, 14, t.block)) return false;
    add_display_texts(t, style);
    return true;
}

// Runs a prepared list query and maps every row; the first row that cannot
// be read fails the whole list.
core::Result<std::vector<model::RawTransaction>> read_all(sql::RawStatement& q, const RowStyle& style,
                                                   std::size_t expected) {
    std::vector<model::RawTransaction> list;
    list.reserve(expected);
    for (;;) {
        auto has_row = q.step();
        if (!has_row) return has_row.take_error();
        if (!*has_row) return list;
        // The row is built in place to spare a move. The reference holds until the next
        // emplace_back, which comes only in the next round.
        model::RawTransaction& t = list.emplace_back();
        if (read_well_formed(q.handle(), style, t)) continue;
        // Reads the same row again, as no step has happened in between. Normally this yields the
        // exact error; if the row does read after all, the result overwrites the half-filled one
        // and the list goes on.
        auto strict = read_transaction(q.row(), style);
        if (!strict) return strict.take_error();
        t = std::move(strict).value();
    }
}

// Prepares `text` and binds the mint (when given) and the limit (when given)
// as ?1 and ?2, in that order.
core::Result<std::vector<model::RawTransaction>> run_list(Database& db, const std::string& text,
                                                   std::optional<std::string_view> mint,
                                                   std::optional<std::int64_t> limit, const RowStyle& style) {
    // The lent statement must stay in scope until read_all returns, because q refers to it.
    auto lent = db.raw_statement(text);
    if (!lent) return lent.take_error();
    sql::RawStatement& q = **lent;
    // The index advances only for values that are given: with a mint the limit becomes ?2, without
    // one it is ?1. The query text must number its parameters to match.
    int index = 1;
    if (mint) {
        if (auto st = q.bind(index++, *mint); !st) return st.take_error();
    }
    if (limit) {
        if (auto st = q.bind(index++, *limit); !st) return st.take_error();
    }
    // Room for a typical token's trades up front; the rest grows as needed.
    constexpr std::int64_t kTypicalRows = 256;
    // The reservation is capped, so a huge limit does not allocate memory for rows that may not
    // exist: a limit of 10 reserves 10, while 5000 or no limit reserves 256.
    return read_all(q, style, static_cast<std::size_t>(std::min(limit.value_or(kTypicalRows), kTypicalRows)));
}

// SQLite's integers are signed 64-bit. A larger value would turn negative in the cast, and SQLite
// takes a negative LIMIT as no limit at all, so it is refused instead.
core::Result<std::int64_t> limit_value(std::uint64_t limit) {
    if (limit > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return core::make_error(fmt::format("Limit {} is out of range for a query", limit));
    }
    return static_cast<std::int64_t>(limit);
}

}  // namespace

core::Status insert_raw_transaction(Database& db, const model::RawTransaction& transaction) {
    const std::int64_t now = core::now_millis();
    try {
        auto lent_q = db.statement(kInsert);
        SQLite::Statement& q = *lent_q;
        bind_transaction(q, transaction, now);
        q.exec();
        return {};
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Result<std::size_t> insert_raw_transactions_batch(Database& db, std::span<const model::RawTransaction> transactions) {
    // Lives until the function returns, so it spans the whole batch insert; it must stay a named
    // variable to do so.
    const StoredTradesChange change;
    if (transactions.empty()) return std::size_t{0};
    // Taken once, so every trade of the batch carries the same insert time.
    const std::int64_t now = core::now_millis();
    return sql::run_batch_insert(
        db.connection(), transactions.size(), kInsert,
        [&](SQLite::Statement& q, std::size_t i) { bind_transaction(q, transactions[i], now); },
        [](std::size_t, const std::string&) {});
}

core::Result<std::vector<model::RawTransaction>> get_recent_transactions(Database& db, std::uint64_t limit) {
    auto rows = limit_value(limit);
    if (!rows) return rows.take_error();
    return run_list(db, kRecent, std::nullopt, *rows, kRecentStyle);
}

// An absent newest_first means newest first. The order decides which trades the limit keeps, not
// just how they are listed.
core::Result<std::vector<model::RawTransaction>> get_recent_transactions_by_mint(Database& db, std::string_view mint,
                                                                          std::uint64_t limit,
                                                                          std::optional<bool> newest_first) {
    auto rows = limit_value(limit);
    if (!rows) return rows.take_error();
    return run_list(db, newest_first.value_or(true) ? kByMintNewest : kByMintOldest, mint, *rows, kRecentStyle);
}

// Runs without a limit, so the result grows with the mint's trade count. A mint with no trades
// gives an empty list, not an error.
core::Result<std::vector<model::RawTransaction>> get_all_transactions_for_mint(Database& db, std::string_view mint) {
    return run_list(db, kAllForMint, mint, std::nullopt, kAllForMintStyle);
}

}  // namespace vexarin::database
