#include "database/retention_support.hpp"
#include "database/trade_windows.hpp"

#include <SQLiteCpp/Statement.h>

#include <limits>
#include <string>

#include "core/number_text.hpp"
#include "database/row_cells.hpp"
#include "database/statement_cells.hpp"
#include "database/sql.hpp"

namespace vexarin::database::retention {

std::int64_t cutoff_before(std::int64_t now, std::int64_t amount, std::int64_t unit_ms) noexcept {
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    auto span = core::checked_mul(amount, unit_ms);
    if (!span) return amount > 0 ? kMin : kMax;
    auto cutoff = core::checked_sub(now, *span);
    if (!cutoff) return *span > 0 ? kMin : kMax;
    return *cutoff;
}

core::Result<std::int64_t> count_open_trades(SQLite::Database& db, std::string_view mint) {
    try {
        SQLite::Statement q(db, "SELECT COUNT(*) FROM trades WHERE mint = ?1 AND status IN ('open','partial')");
        q.bind(1, std::string(mint));
        q.executeStep();
        return q.getColumn(0).getInt64();
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Result<std::vector<std::string>> collect_mints(SQLite::Statement& query) {
    std::vector<std::string> mints;
    try {
        while (query.executeStep()) {
            auto mint = read_text_cell(StatementCells(query), 0);
            if (!mint) return mint.take_error();
            mints.push_back(std::move(*mint));
        }
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    return mints;
}

bool delete_token_rows(SQLite::Database& db, std::string_view mint) {
    const StoredTradesChange change;
    const std::string key(mint);
    try {
        SQLite::Statement q(db, "DELETE FROM raw_transactions WHERE mint = ?1");
        q.bind(1, key);
        q.exec();
    } catch (const std::exception&) {
        // The metadata row still goes: a token without metadata is no longer
        // followed, and its stray transactions age out with the time rules.
    }
    try {
        SQLite::Statement q(db, "DELETE FROM tokens_metadata WHERE mint = ?1");
        q.bind(1, key);
        return q.exec() > 0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace vexarin::database::retention
