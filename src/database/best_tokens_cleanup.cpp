// Keep-the-best cleanup: the tokens with the liveliest recent feed stay,
// every other token goes with its transactions.
#include <SQLiteCpp/Statement.h>

#include <limits>
#include <unordered_set>

#include "core/wall_clock.hpp"
#include "core/log.hpp"
#include "database/retention_support.hpp"
#include "database/token_retention.hpp"
#include "database/sql.hpp"

namespace vexarin::database {
namespace {

const core::Logger LOG{"vexarin::database::token_retention"};

constexpr std::int64_t kMinuteMs = 60'000;

// Only tokens with metadata rank, so a stray transaction of an unknown mint
// never takes a place in the keep set. Points come from the newest
// transaction's age; ties go to the busier token, then to byte order of the
// mint, so the same tables always keep the same tokens.
constexpr const char* kRanking =
    "SELECT tm.mint,\n"
    "CASE\n"
    "WHEN MAX(rt.timestamp) >= ?1 THEN 125\n"
    "WHEN MAX(rt.timestamp) >= ?2 THEN 100\n"
    "WHEN MAX(rt.timestamp) >= ?3 THEN 75\n"
    "WHEN MAX(rt.timestamp) >= ?4 THEN 50\n"
    "ELSE 0\n"
    "END AS points,\n"
    "COUNT(*) AS transactions_24h\n"
    "FROM tokens_metadata tm\n"
    "JOIN raw_transactions rt ON rt.mint = tm.mint\n"
    "WHERE rt.timestamp >= ?5\n"
    "GROUP BY tm.mint\n"
    "ORDER BY points DESC, transactions_24h DESC, tm.mint ASC\n"
    "LIMIT ?6";

// Tokens with an open position are never on the delete list.
constexpr const char* kDeletable =
    "SELECT tm.mint FROM tokens_metadata tm\n"
    "WHERE NOT EXISTS (\n"
    "SELECT 1 FROM trades t WHERE t.mint = tm.mint AND t.status IN ('open','partial')\n"
    ")";

core::Result<std::int64_t> count_tokens(SQLite::Database& db) {
    try {
        SQLite::Statement q(db, "SELECT COUNT(*) FROM tokens_metadata");
        q.executeStep();
        return q.getColumn(0).getInt64();
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Result<std::vector<std::string>> best_tokens(SQLite::Database& db, std::uint64_t keep) {
    const std::int64_t now = core::now_millis();
    constexpr auto kMaxLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    try {
        SQLite::Statement q(db, kRanking);
        q.bind(1, retention::cutoff_before(now, 5, kMinuteMs));
        q.bind(2, retention::cutoff_before(now, 15, kMinuteMs));
        q.bind(3, retention::cutoff_before(now, 30, kMinuteMs));
        q.bind(4, retention::cutoff_before(now, 60, kMinuteMs));
        q.bind(5, retention::cutoff_before(now, 24 * 60, kMinuteMs));
        q.bind(6, static_cast<std::int64_t>(keep < kMaxLimit ? keep : kMaxLimit));
        return retention::collect_mints(q);
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

}  // namespace

core::Result<TokenCleanupCounts> cleanup_to_best_tokens(Database& db, std::uint64_t keep) {
    auto total = count_tokens(db.connection());
    if (!total) return total.take_error();
    if (*total >= 0 && static_cast<std::uint64_t>(*total) <= keep) return TokenCleanupCounts{0, *total};

    auto best = best_tokens(db.connection(), keep);
    if (!best) return best.take_error();
    const std::unordered_set<std::string> kept(best->begin(), best->end());

    core::Result<std::vector<std::string>> listed = std::vector<std::string>{};
    try {
        auto lent_q = db.statement(kDeletable);
        SQLite::Statement& q = *lent_q;
        listed = retention::collect_mints(q);
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    if (!listed) return listed.take_error();

    std::vector<std::string> doomed;
    for (auto& mint : *listed) {
        if (!kept.contains(mint)) doomed.push_back(std::move(mint));
    }
    if (doomed.empty()) return TokenCleanupCounts{0, *total};

    std::uint64_t deleted = 0;
    for (const auto& mint : doomed) {
        if (retention::delete_token_rows(db.connection(), mint)) ++deleted;
    }

    auto remaining = count_tokens(db.connection());
    if (!remaining) return remaining.take_error();
    if (*remaining < 0 || static_cast<std::uint64_t>(*remaining) != keep) {
        LOG.warn("[DB-CLEANUP] WARNING: Expected {} tokens but have {} in DB after cleanup!", keep, *remaining);
    }
    return TokenCleanupCounts{deleted, *remaining};
}

}  // namespace vexarin::database
