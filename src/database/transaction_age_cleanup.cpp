// The time-based rules: old feed transactions, and tokens whose feed has
// gone quiet for an hour.
#include <SQLiteCpp/Statement.h>

#include "database/bound_statement.hpp"
#include "database/trade_windows.hpp"
#include "core/wall_clock.hpp"
#include "database/retention_support.hpp"
#include "database/token_retention.hpp"
#include "database/sql.hpp"

namespace vexarin::database {
namespace {

constexpr std::int64_t kHourMs = 3'600'000;

// A token with an open or partial trade, in either mode, keeps its whole
// history: its position is still judged and charted from it.
constexpr const char* kOldOutsideNewest =
    "DELETE FROM raw_transactions\n"
    "WHERE timestamp < ?1\n"
    "AND mint NOT IN (\n"
    "SELECT mint FROM tokens_metadata\n"
    "ORDER BY fetched_at DESC\n"
    "LIMIT ?2\n"
    ")\n"
    "AND mint NOT IN (\n"
    "SELECT mint FROM trades WHERE status IN ('open','partial')\n"
    ")";

// Picked by the primary key rather than rowid, so the statement keeps working
// should the table ever be stored without rowids.
constexpr const char* kOldestCapped =
    "DELETE FROM raw_transactions\n"
    "WHERE timestamp < ?1\n"
    "AND signature IN (\n"
    "SELECT signature FROM raw_transactions\n"
    "WHERE timestamp < ?1\n"
    "ORDER BY timestamp ASC\n"
    "LIMIT 15000\n"
    ")";

constexpr const char* kQuietTokens =
    "DELETE FROM tokens_metadata\n"
    "WHERE mint IN (\n"
    "SELECT tm.mint FROM tokens_metadata tm\n"
    "LEFT JOIN raw_transactions rt ON tm.mint = rt.mint AND rt.timestamp > ?1\n"
    "WHERE rt.mint IS NULL\n"
    "AND NOT EXISTS (\n"
    "SELECT 1 FROM trades t WHERE t.mint = tm.mint AND t.status IN ('open','partial')\n"
    ")\n"
    "LIMIT 1000\n"
    ")";

}  // namespace

core::Result<std::uint64_t> cleanup_old_data(Database& db, std::int64_t hours, std::int64_t newest_tokens) {
    const StoredTradesChange change;
    try {
        auto lent_q = db.statement(kOldOutsideNewest);
        SQLite::Statement& q = *lent_q;
        q.bind(1, retention::cutoff_before(core::now_millis(), hours, kHourMs));
        q.bind(2, newest_tokens);
        return static_cast<std::uint64_t>(q.exec());
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Result<std::uint64_t> cleanup_old_transactions_aggressive(Database& db, std::int64_t hours) {
    const StoredTradesChange change;
    try {
        auto lent_q = db.statement(kOldestCapped);
        SQLite::Statement& q = *lent_q;
        q.bind(1, retention::cutoff_before(core::now_millis(), hours, kHourMs));
        return static_cast<std::uint64_t>(q.exec());
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Result<std::uint64_t> cleanup_orphaned_features(Database& db) {
    try {
        auto lent_q = db.statement(kQuietTokens);
        SQLite::Statement& q = *lent_q;
        q.bind(1, retention::cutoff_before(core::now_millis(), 1, kHourMs));
        return static_cast<std::uint64_t>(q.exec());
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

}  // namespace vexarin::database
