// Removing one token for good (after it has been archived elsewhere), and
// the per-mint existence check.
#include <SQLiteCpp/Statement.h>

#include <fmt/format.h>

#include "core/log.hpp"
#include "database/retention_support.hpp"
#include "database/trade_windows.hpp"
#include "database/sql.hpp"
#include "database/token_retention.hpp"

namespace vexarin::database {
namespace {

// Answers false both for a count of 0 and for a query that throws, so false alone does not prove
// that the rows are absent. COUNT(*) without GROUP BY yields exactly one row, which is why the
// result of the step is not checked before the column is read.
bool has_rows(SQLite::Database& db, const char* count_query, const std::string& mint) {
    try {
        SQLite::Statement q(db, count_query);
        q.bind(1, mint);
        q.executeStep();
        return q.getColumn(0).getInt64() > 0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// Removes the token's metadata and raw transactions, and leaves its rows in trades alone. It does
// not check that anything was archived; delete_archived_token makes that check first and then
// calls this.
core::Status delete_token_completely(Database& db, std::string_view mint) {
    const StoredTradesChange change;
    const std::string key(mint);
    // One transaction: the token is either wholly gone or wholly kept, and the
    // open-trade check cannot go stale before the deletes run.
    auto st = sql::in_immediate_transaction(db.connection(), [&]() -> core::Status {
        auto open = retention::count_open_trades(db.connection(), key);
        if (!open) return open.take_error();
        // One open trade is enough to refuse, and the refusal returns before the first DELETE.
        if (*open > 0) {
            return core::Status::failure(fmt::format("Token {} has an open trade; it is not deleted", key));
        }
        auto lent_metadata = db.statement("DELETE FROM tokens_metadata WHERE mint = ?1");
        SQLite::Statement& metadata = *lent_metadata;
        metadata.bind(1, key);
        metadata.exec();
        auto lent_transactions = db.statement("DELETE FROM raw_transactions WHERE mint = ?1");
        SQLite::Statement& transactions = *lent_transactions;
        transactions.bind(1, key);
        transactions.exec();
        return {};
    });
    if (!st) return st;
    core::console("🗑️ Deleted token {} from main tables after archiving", key);
    return {};
}

// Gives one entry per input mint, in input order, repeats included. The initializer is positional:
// the metadata answer comes first, then the raw transactions answer.
core::Result<std::vector<TokenExistence>> diagnostic_check_tokens_existence(Database& db,
                                                                            std::span<const std::string> mints) {
    std::vector<TokenExistence> report;
    report.reserve(mints.size());
    for (const auto& mint : mints) {
        report.push_back(TokenExistence{
            mint,
            has_rows(db.connection(), "SELECT COUNT(*) FROM tokens_metadata WHERE mint = ?1", mint),
            has_rows(db.connection(), "SELECT COUNT(*) FROM raw_transactions WHERE mint = ?1", mint),
        });
    }
    return report;
}

// Compares every stored signature of the mint with the archived set and deletes only when none is
// missing. With signatures a, b and c stored and only a and b archived, missing is 1 and nothing
// is deleted. A mint without stored transactions has none missing and goes on to the delete.
core::Status delete_archived_token(Database& db, std::string_view mint,
                                   const std::unordered_set<std::string>& archived) {
    const std::string key(mint);
    std::uint64_t missing = 0;
    try {
        auto lent_q = db.statement("SELECT signature FROM raw_transactions WHERE mint = ?1");
        SQLite::Statement& q = *lent_q;
        q.bind(1, key);
        while (q.executeStep()) {
            if (archived.count(q.getColumn(0).getString()) == 0) ++missing;
        }
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    if (missing > 0) {
        return core::Status::failure(
            fmt::format("Token {} has {} stored trades that are not archived; it is not deleted", key, missing));
    }
    return delete_token_completely(db, key);
}

}  // namespace vexarin::database
