/*
 * Keeps one row per swap in the swap_intents table and moves it through its life. open_swap_intent
 * inserts it unsigned and returns the id that the later calls need; note_swap_intent_signature
 * then adds the signature and what belongs to it, mark_swap_intent_failed stamps a failure, and
 * settle_swap_intent deletes the row. The state lives in nullable columns rather than in a status
 * field, and the queries derive from them which signed swaps may still land. The table must be
 * created before any of the other calls.
 */
#include "database/swap_intents.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <limits>
#include <utility>

#include "core/json.hpp"
#include "core/number_text.hpp"
#include "database/bind_optional.hpp"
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
    "failed_at INTEGER,\n"
    "named_accounts TEXT NOT NULL DEFAULT '',\n"
    "expires_at INTEGER,\n"
    "blockhash TEXT\n"
    ")";
// Columns a table made by an earlier version lacks.
constexpr sql::ColumnAddition kAddedColumns[] = {{"close_reason", "TEXT NOT NULL DEFAULT ''"},
                                                 {"failed_at", "INTEGER"},
                                                 {"named_accounts", "TEXT NOT NULL DEFAULT ''"},
                                                 {"expires_at", "INTEGER"},
                                                 {"blockhash", "TEXT"}};
// Signature, expiry, blockhash and failure time are left out and start as NULL, which is how kSign
// recognises a row that is not yet signed.
constexpr const char* kInsert =
    "INSERT INTO swap_intents (side, mint, trade_id, step_id, amount, trade_json, created_at, close_reason)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// A second note of the same signature keeps what the first one wrote.
constexpr const char* kSign =
    "UPDATE swap_intents SET signature = ?2, signed_at = COALESCE(signed_at, ?3),"
    " named_accounts = CASE WHEN signature IS NULL THEN ?4 ELSE named_accounts END,"
    " expires_at = CASE WHEN signature IS NULL THEN ?5 ELSE expires_at END,"
    " blockhash = CASE WHEN signature IS NULL THEN ?6 ELSE blockhash END"
    " WHERE id = ?1 AND (signature IS NULL OR signature = ?2)";
// The first failure time survives a repeated call. The row still counts as updated then, so
// mark_swap_intent_failed returns true again.
constexpr const char* kFailed = "UPDATE swap_intents SET failed_at = COALESCE(failed_at, ?2) WHERE id = ?1";
constexpr const char* kDelete = "DELETE FROM swap_intents WHERE id = ?1";
constexpr const char* kSelectOpen =
    "SELECT id, side, mint, trade_id, step_id, amount, trade_json, created_at, signature, signed_at, close_reason,"
    " failed_at, named_accounts, expires_at, blockhash FROM swap_intents ORDER BY id";
// Each account is looked for as a whole word of the list (an address is
// never part of another one that way). A row with its blockhash is kept
// whatever the time: its poll settles it once the chain says it can land no
// more.
constexpr const char* kKeptHead =
    "SELECT id, side, mint, signature, expires_at, blockhash IS NOT NULL FROM swap_intents"
    " WHERE signature IS NOT NULL AND failed_at IS NULL AND (blockhash IS NOT NULL OR expires_at > ?1)"
    " AND named_accounts <> '' AND (";
// The braces receive the parameter number. With both sides padded by spaces, searching for ab in
// the list "abc abd" finds nothing, while abd matches even as the last word.
constexpr const char* kKeptAccount = "instr(' ' || named_accounts || ' ', ' ' || ?{} || ' ') > 0";
// Closes the bracket opened in kKeptHead. Without that bracket the OR terms would escape the AND
// conditions, and unsigned or failed rows could match.
constexpr const char* kKeptTail = ") ORDER BY blockhash IS NOT NULL DESC, expires_at DESC, id";

std::string kept_query(std::size_t accounts) {
    std::string text = kKeptHead;
    for (std::size_t i = 0; i < accounts; ++i) {
        if (i > 0) text += " OR ";
        // Parameter 1 is the current time, so accounts start at 2: two accounts produce ?2 and ?3
        // joined by OR. swaps_naming_accounts binds with the same offset, and the two must change
        // together.
        text += fmt::format(fmt::runtime(kKeptAccount), i + 2);
    }
    return text + kKeptTail;
}

// Any text other than "sell" reads as a buy; the table's CHECK constraint admits only the two
// words.
SwapIntentSide side_of(std::string_view text) { return text == "sell" ? SwapIntentSide::sell : SwapIntentSide::buy; }

}  // namespace

// These words are written to the side column, so they must stay equal to those in its CHECK
// constraint and to the one side_of compares with.
std::string_view swap_intent_side_text(SwapIntentSide side) { return side == SwapIntentSide::buy ? "buy" : "sell"; }

core::Status create_swap_intents_table(Database& db) {
    // Creation comes first so that the column step has a table to work on. On an existing table
    // this statement does nothing, which is why new columns must also be listed in kAddedColumns.
    if (auto st = sql::exec(db.connection(), kCreate); !st) return st;
    sql::add_missing_columns(db.connection(), "swap_intents", kAddedColumns);
    return core::Status::success();
}

core::Result<std::int64_t> open_swap_intent(Database& db, const SwapIntentRow& row) {
    // The amount is bound as text because an unsigned 64-bit value can reach 18446744073709551615,
    // about twice what SQLite's signed integer holds.
    auto written = sql::run_bound(db, kInsert, std::string(swap_intent_side_text(row.side)), row.mint, row.trade_id,
                                  row.step_id, std::to_string(row.amount), row.trade_json, row.created_at,
                                  row.close_reason);
    if (!written) return written.take_error();
    // The row id belongs to the connection and changes with its next insert, so it is read
    // directly after this one.
    return static_cast<std::int64_t>(db.connection().getLastInsertRowid());
}

core::Status note_swap_intent_signature(Database& db, std::int64_t id, const SwapIntentSignature& signed_swap) {
    std::uint64_t written = 0;
    try {
        auto lent_q = db.statement(kSign);
        // The reference points into the lent statement, so lent_q has to stay in scope for as long
        // as q is used.
        SQLite::Statement& q = *lent_q;
        q.bind(1, static_cast<std::int64_t>(id));
        q.bind(2, std::string(signed_swap.signature));
        q.bind(3, static_cast<std::int64_t>(signed_swap.signed_at));
        q.bind(4, std::string(signed_swap.named_accounts));
        sql::bind_optional(q, 5, signed_swap.expires_at);
        // An absent blockhash must be stored as NULL. kKeptHead tests IS NOT NULL, so an empty
        // string would count as a blockhash and hold the row past its expiry.
        if (signed_swap.blockhash.empty()) {
            q.bind(6);
        } else {
            q.bind(6, std::string(signed_swap.blockhash));
        }
        written = static_cast<std::uint64_t>(q.exec());
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    // The update matches no row when the id is unknown or another signature is stored. Noting the
    // same signature again matches one row and succeeds, so a retry does no harm.
    if (written == 0) return core::Status::failure(fmt::format("Swap intent {} is gone or signed otherwise", id));
    return core::Status::success();
}

core::Status note_swap_intent_signature(Database& db, std::int64_t id, std::string_view signature,
                                        std::int64_t signed_at_ms) {
    // A row signed this way has no accounts, so swaps_naming_accounts does not find it. A later
    // full note with the same signature does not fill them in, because kSign writes those columns
    // only while the signature is NULL.
    return note_swap_intent_signature(db, id, {.signature = signature, .signed_at = signed_at_ms});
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
        // Cells are read by column name, so the names here must match kSelectOpen. Required fields
        // fall back to 0 or empty text, while signature, times and blockhash stay optional to keep
        // "not set" distinct from a value.
        row.id = core::get_i64(r, "id").value_or(0);
        row.side = side_of(core::get_string(r, "side").value_or(""));
        row.mint = core::get_string(r, "mint").value_or("");
        row.trade_id = core::get_string(r, "trade_id").value_or("");
        row.step_id = core::get_string(r, "step_id").value_or("");
        // Reverses the decimal text written by open_swap_intent; text that is no unsigned 64-bit
        // number becomes 0.
        row.amount = core::parse_u64(core::get_string(r, "amount").value_or("")).value_or(0);
        row.trade_json = core::get_string(r, "trade_json").value_or("");
        row.created_at = core::get_i64(r, "created_at").value_or(0);
        row.signature = core::get_string(r, "signature");
        row.signed_at = core::get_i64(r, "signed_at");
        row.close_reason = core::get_string(r, "close_reason").value_or("");
        row.failed_at = core::get_i64(r, "failed_at");
        row.named_accounts = core::get_string(r, "named_accounts").value_or("");
        row.expires_at = core::get_i64(r, "expires_at");
        row.blockhash = core::get_string(r, "blockhash");
        open.push_back(std::move(row));
    }
    return open;
}

core::Result<std::vector<OpenSwapIntentMint>> open_swap_intent_mints(Database& db) {
    std::vector<OpenSwapIntentMint> open;
    try {
        // There is no filter, so unsigned, signed and failed rows all appear; a caller who needs
        // to tell them apart has to use open_swap_intents.
        auto lent_q = db.statement("SELECT id, mint FROM swap_intents ORDER BY id");
        SQLite::Statement& q = *lent_q;
        while (q.executeStep()) open.push_back({.id = q.getColumn(0).getInt64(), .mint = q.getColumn(1).getString()});
        return open;
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Result<std::vector<KeptSwapRow>> swaps_naming_accounts(Database& db, std::span<const std::string> accounts,
                                                             std::int64_t now_ms) {
    std::vector<KeptSwapRow> kept;
    // With no accounts kept_query would produce an empty pair of brackets, which SQLite rejects as
    // a syntax error.
    if (accounts.empty()) return kept;
    try {
        auto lent_q = db.statement(kept_query(accounts.size()));
        SQLite::Statement& q = *lent_q;
        q.bind(1, static_cast<std::int64_t>(now_ms));
        for (std::size_t i = 0; i < accounts.size(); ++i) q.bind(static_cast<int>(i) + 2, accounts[i]);
        while (q.executeStep()) {
            // A row kept for its blockhash may have no expiry; SQLite reads that NULL as 0, so
            // expires_at is meaningful only together with until_chain_says.
            kept.push_back({.id = q.getColumn(0).getInt64(),
                            .side = side_of(q.getColumn(1).getString()),
                            .mint = q.getColumn(2).getString(),
                            .signature = q.getColumn(3).getString(),
                            .expires_at = q.getColumn(4).getInt64(),
                            .until_chain_says = q.getColumn(5).getInt() != 0});
        }
        return kept;
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

}  // namespace vexarin::database
