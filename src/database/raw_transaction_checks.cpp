// The single-answer probes and the one-column write of raw_transactions.
#include <sqlite3.h>

#include <string>

#include "database/bound_statement.hpp"
#include "database/sql.hpp"
#include "database/raw_transaction_store.hpp"

namespace vexarin::database {
namespace {

// The first column of the statement's first row read as a truth value; false
// when there is no row.
template <typename... Values>
core::Result<bool> probe(Database& db, const char* statement, const Values&... values) {
    try {
        auto lent_q = db.statement(statement);
        SQLite::Statement& q = *lent_q;
        int index = 0;
        (q.bind(++index, values), ...);
        if (!q.executeStep()) return false;
        return q.getColumn(0).getInt() != 0;
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

}  // namespace

core::Result<bool> mint_has_transactions(Database& db, std::string_view mint) {
    // The table is clustered by mint: one seek, whatever the token's trade count.
    return probe(db, "SELECT EXISTS (SELECT 1 FROM raw_transactions WHERE mint = ?1)", std::string(mint));
}

core::Result<bool> mint_traded_since(Database& db, std::string_view mint, std::int64_t since_ms) {
    // Clustered by (mint, timestamp): one seek.
    return probe(db, "SELECT EXISTS (SELECT 1 FROM raw_transactions WHERE mint = ?1 AND timestamp >= ?2)",
                 std::string(mint), since_ms);
}

core::Result<bool> transaction_is_stored(Database& db, std::string_view signature) {
    return probe(db, "SELECT 1 FROM raw_transactions WHERE signature = ?1 LIMIT 1", std::string(signature));
}

constexpr const char* kScoreUpdate = "UPDATE raw_transactions SET comprehensive_score = ?1 WHERE signature = ?2";

bool in_transaction(Database& db) { return ::sqlite3_get_autocommit(db.connection().getHandle()) == 0; }

core::Result<std::uint64_t> update_transaction_score(Database& db, std::string_view signature, double score) {
    return sql::run_bound(db, kScoreUpdate, score, std::string(signature));
}

core::Result<std::vector<core::Status>> update_transaction_scores(Database& db, std::span<const std::string> signatures,
                                                                 double score) {
    std::vector<core::Status> outcomes;
    outcomes.reserve(signatures.size());
    // A failure that ends the transaction leaves nothing of the list stored.
    auto run_all = [&]() -> core::Status {
        auto q = db.statement(kScoreUpdate);
        q->bind(1, score);
        for (const std::string& signature : signatures) {
            try {
                q->bindNoCopy(2, signature);
                (void)q->exec();
                outcomes.emplace_back();
            } catch (const std::exception& e) {
                if (!in_transaction(db)) return sql::error_from(e);
                outcomes.push_back(sql::error_from(e));
            }
            // After a failed step the reset repeats its error: already reported.
            (void)q->tryReset();
        }
        return {};
    };
    core::Status done;
    try {
        done = in_transaction(db) ? run_all() : sql::in_immediate_transaction(db.connection(), run_all);
    } catch (const std::exception& e) {
        done = sql::error_from(e);
    }
    if (!done) return core::make_error(done.error());
    return outcomes;
}

}  // namespace vexarin::database
