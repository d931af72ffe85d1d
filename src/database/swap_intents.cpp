#include "database/swap_intents.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "core/json.hpp"
#include "core/number_text.hpp"
#include "database/bound_statement.hpp"
#include "database/database.hpp"
#include "database/sql.hpp"
#include "database/sql_value.hpp"

namespace vexarin::database {
namespace {

// Amounts are kept as decimal text: base units of a token overflow SQLite's
// signed integer for large supplies.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS swap_intents (\n"
    "id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "side TEXT NOT NULL CHECK (side IN ('buy', 'sell')),\n"
    "mint TEXT NOT NULL,\n"
    "trade_id TEXT NOT NULL DEFAULT '',\n"
    "step_id TEXT NOT NULL DEFAULT '',\n"
    "amount TEXT NOT NULL,\n"
    "trade_json TEXT NOT NULL DEFAULT '',\n"
    "created_at INTEGER NOT NULL,\n"
    "signature TEXT,\n"
    "signed_at INTEGER,\n"
    "close_reason TEXT NOT NULL DEFAULT '',\n"
    "failed_at INTEGER\n"
    ")";
// Columns a table made by an earlier version lacks.
constexpr sql::ColumnAddition kAddedColumns[] = {{"close_reason", "TEXT NOT NULL DEFAULT ''"},
                                                 {"failed_at", "INTEGER"}};
constexpr const char* kInsert =
    "INSERT INTO swap_intents (side, mint, trade_id, step_id, amount, trade_json, created_at, close_reason)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr const char* kSign =
    "UPDATE swap_intents SET signature = ?2, signed_at = COALESCE(signed_at, ?3)"
    " WHERE id = ?1 AND (signature IS NULL OR signature = ?2)";
constexpr const char* kFailed = "UPDATE swap_intents SET failed_at = COALESCE(failed_at, ?2) WHERE id = ?1";
constexpr const char* kDelete = "DELETE FROM swap_intents WHERE id = ?1";
constexpr const char* kSelectOpen =
    "SELECT id, side, mint, trade_id, step_id, amount, trade_json, created_at, signature, signed_at, close_reason,"
    " failed_at FROM swap_intents ORDER BY id";

}  // namespace

std::string_view swap_intent_side_text(SwapIntentSide side) { return side == SwapIntentSide::buy ? "buy" : "sell"; }

core::Status create_swap_intents_table(Database& db) {
    if (auto st = sql::exec(db.connection(), kCreate); !st) return st;
    sql::add_missing_columns(db.connection(), "swap_intents", kAddedColumns);
    return core::Status::success();
}

core::Result<std::int64_t> open_swap_intent(Database& db, const SwapIntentRow& row) {
    auto written = sql::run_bound(db, kInsert, std::string(swap_intent_side_text(row.side)), row.mint, row.trade_id,
                                  row.step_id, std::to_string(row.amount), row.trade_json, row.created_at,
                                  row.close_reason);
    if (!written) return written.take_error();
    return static_cast<std::int64_t>(db.connection().getLastInsertRowid());
}

core::Status note_swap_intent_signature(Database& db, std::int64_t id, std::string_view signature,
                                        std::int64_t signed_at_ms) {
    auto written = sql::run_bound(db, kSign, id, std::string(signature), signed_at_ms);
    if (!written) return written.take_error();
    if (*written == 0) return core::Status::failure(fmt::format("Swap intent {} is gone or signed otherwise", id));
    return core::Status::success();
}

core::Result<bool> mark_swap_intent_failed(Database& db, std::int64_t id, std::int64_t failed_at_ms) {
    auto written = sql::run_bound(db, kFailed, id, failed_at_ms);
    if (!written) return written.take_error();
    return *written > 0;
}

core::Result<bool> settle_swap_intent(Database& db, std::int64_t id) {
    auto deleted = sql::run_bound(db, kDelete, id);
    if (!deleted) return deleted.take_error();
    return *deleted > 0;
}

core::Result<std::vector<SwapIntentRow>> open_swap_intents(Database& db) {
    auto rows = db.execute_query(kSelectOpen, {});
    if (!rows) return rows.take_error();
    std::vector<SwapIntentRow> open;
    open.reserve(rows->size());
    for (const core::Json& r : *rows) {
        SwapIntentRow row;
        row.id = core::get_i64(r, "id").value_or(0);
        row.side = core::get_string(r, "side").value_or("") == "sell" ? SwapIntentSide::sell : SwapIntentSide::buy;
        row.mint = core::get_string(r, "mint").value_or("");
        row.trade_id = core::get_string(r, "trade_id").value_or("");
        row.step_id = core::get_string(r, "step_id").value_or("");
        row.amount = core::parse_u64(core::get_string(r, "amount").value_or("")).value_or(0);
        row.trade_json = core::get_string(r, "trade_json").value_or("");
        row.created_at = core::get_i64(r, "created_at").value_or(0);
        row.signature = core::get_string(r, "signature");
        row.signed_at = core::get_i64(r, "signed_at");
        row.close_reason = core::get_string(r, "close_reason").value_or("");
        row.failed_at = core::get_i64(r, "failed_at");
        open.push_back(std::move(row));
    }
    return open;
}

}  // namespace vexarin::database
