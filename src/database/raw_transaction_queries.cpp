// Queries over stored feed trades that answer one figure or a short list:
// active mints, first and last trade time, the token counts and the prices.
#include <SQLiteCpp/Statement.h>

#include <cmath>

#include <fmt/format.h>

#include "core/wall_clock.hpp"
#include "core/number_text.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/raw_transactions_layout.hpp"
#include "database/row_cells.hpp"
#include "database/statement_cells.hpp"
#include "database/sql.hpp"

namespace vexarin::database {
namespace {

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kMinuteMs = 60'000;

// Two lookups at either end of the mint's rows (MIN and MAX in one SELECT
// would walk all of them); the same two values.
constexpr const char* kFirstAndLastTime =
    "SELECT (SELECT MIN(timestamp) FROM raw_transactions WHERE mint = ?1),\n"
    "(SELECT MAX(timestamp) FROM raw_transactions WHERE mint = ?1)";

constexpr const char* kPriceStats =
    "SELECT\n"
    "(SELECT price FROM raw_transactions WHERE mint = ?1 ORDER BY timestamp DESC LIMIT 1) as current_price,\n"
    "MAX(price) as max_price,\n"
    "MIN(price) as min_price\n"
    "FROM raw_transactions\n"
    "WHERE mint = ?1 AND price > 0";

constexpr const char* kPriceChange =
    "SELECT\n"
    "(MAX(price) - MIN(price)) * 100.0 / NULLIF(MIN(price), 0) as price_change\n"
    "FROM raw_transactions\n"
    "WHERE mint = ?1 AND price > 0";

constexpr const char* kPeakTime =
    "SELECT timestamp\n"
    "FROM raw_transactions\n"
    "WHERE mint = ?1 AND price = ?2\n"
    "ORDER BY timestamp DESC\n"
    "LIMIT 1";

std::int64_t count_of(SQLite::Statement& q) {
    q.executeStep();
    return q.getColumn(0).getInt64();
}

// Every mint the table holds, found by stepping from one mint to the next
// along the key (one seek each), and each mint's newest trade time (one seek
// to the end of its range): a mint traded strictly after a cutoff is one
// whose newest trade is. Both windows in one pass; the cost follows the
// number of mints, not the number of trades.
constexpr const char* kActiveMintsByKey =
    "WITH RECURSIVE mints(mint) AS (\n"
    "SELECT (SELECT mint FROM raw_transactions ORDER BY mint LIMIT 1)\n"
    "UNION ALL\n"
    "SELECT (SELECT r.mint FROM raw_transactions r WHERE r.mint > mints.mint ORDER BY r.mint LIMIT 1)\n"
    "FROM mints WHERE mints.mint IS NOT NULL),\n"
    "newest(t) AS MATERIALIZED (\n"
    "SELECT (SELECT MAX(r.timestamp) FROM raw_transactions r WHERE r.mint = mints.mint)\n"
    "FROM mints WHERE mints.mint IS NOT NULL)\n"
    "SELECT COUNT(CASE WHEN t > ?1 THEN 1 END), COUNT(CASE WHEN t > ?2 THEN 1 END) FROM newest";

// The same counts through the time index: every trade of the window is
// visited. Only for a table without the (mint, timestamp) key, where the
// stepping above would scan the table once per mint.
constexpr const char* kActiveMintsByTime = "SELECT COUNT(DISTINCT mint) FROM raw_transactions WHERE timestamp > ?1";

core::Result<std::int64_t> cutoff_of(std::int64_t now_ms, std::int64_t window_ms) {
    const auto cutoff = core::checked_sub(now_ms, window_ms);
    if (!cutoff) return core::make_error(fmt::format("Time {} is out of range for a {} ms window", now_ms, window_ms));
    return static_cast<std::int64_t>(*cutoff);
}

// A price cell: absent when NULL or not a number (an aggregate over no rows,
// a value the feed stored as text).
std::optional<double> price_cell(const RowCells& row, int position) { return real_cell_or_empty(row, position); }

}  // namespace

core::Result<std::vector<std::string>> get_all_token_mints_active_since(Database& db, std::int64_t since_ms) {
    try {
        auto lent_q = db.statement("SELECT DISTINCT mint FROM raw_transactions WHERE timestamp >= ?1 ORDER BY timestamp DESC");
        SQLite::Statement& q = *lent_q;
        q.bind(1, static_cast<std::int64_t>(since_ms));
        return collect_text_column(q);
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Result<std::optional<std::pair<std::int64_t, std::int64_t>>> get_token_transaction_timestamps(
    Database& db, std::string_view mint) {
    using Span = std::optional<std::pair<std::int64_t, std::int64_t>>;
    try {
        auto lent_q = db.statement(kFirstAndLastTime);
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(mint));
        if (!q.executeStep()) return Span();
        const StatementCells row(q);
        auto first = read_optional_integer_cell(row, 0);
        if (!first) return first.take_error();
        auto last = read_optional_integer_cell(row, 1);
        if (!last) return last.take_error();
        if (!*first || !*last) return Span();
        return Span(std::pair(**first, **last));
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Result<model::TokenStats> get_token_stats(Database& db) { return get_token_stats_at(db, core::now_millis()); }

core::Result<ActiveMintCounts> count_active_mints(Database& db, std::int64_t now_ms, ActiveMintPlan plan) {
    auto hour = cutoff_of(now_ms, kHourMs);
    if (!hour) return hour.take_error();
    auto day = cutoff_of(now_ms, kDayMs);
    if (!day) return day.take_error();
    try {
        ActiveMintCounts counts;
        if (plan == ActiveMintPlan::by_key) {
            auto q = db.statement(kActiveMintsByKey);
            q->bind(1, *hour);
            q->bind(2, *day);
            q->executeStep();
            counts.last_hour = q->getColumn(0).getInt64();
            counts.last_day = q->getColumn(1).getInt64();
            return counts;
        }
        auto q = db.statement(kActiveMintsByTime);
        q->bind(1, *hour);
        counts.last_hour = count_of(*q);
        q->reset();
        q->bind(1, *day);
        counts.last_day = count_of(*q);
        return counts;
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Result<model::TokenStats> get_token_stats_at(Database& db, std::int64_t now_ms) {
    try {
        model::TokenStats stats;
        auto lent_tokens = db.statement("SELECT COUNT(*) FROM tokens_metadata");
        SQLite::Statement& tokens = *lent_tokens;
        stats.total_tokens = count_of(tokens);
        auto lent_transactions = db.statement("SELECT COUNT(*) FROM raw_transactions");
        SQLite::Statement& transactions = *lent_transactions;
        stats.total_transactions = count_of(transactions);
        auto rowid_layout = schema::raw_transactions_has_rowid_layout(db.connection());
        if (!rowid_layout) return rowid_layout.take_error();
        auto active = count_active_mints(db, now_ms, *rowid_layout ? ActiveMintPlan::by_time : ActiveMintPlan::by_key);
        if (!active) return active.take_error();
        stats.active_tokens_1h = active->last_hour;
        stats.active_tokens_24h = active->last_day;
        stats.window_hours = 24.0;
        return stats;
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Result<std::optional<TokenPriceStats>> get_token_price_stats(Database& db, std::string_view mint) {
    using Stats = std::optional<TokenPriceStats>;
    try {
        auto lent_q = db.statement(kPriceStats);
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(mint));
        if (!q.executeStep()) return Stats();
        const StatementCells row(q);
        const auto current = price_cell(row, 0);
        const auto highest = price_cell(row, 1);
        const auto lowest = price_cell(row, 2);
        // The newest trade counts whatever its price: one priced at 0 means
        // there is no current price to judge by.
        if (!current || !highest || !lowest || !(*current > 0.0) || !(*highest > 0.0) || !(*lowest > 0.0)) {
            return Stats();
        }
        return Stats(TokenPriceStats{*current, *highest, *lowest});
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Result<double> get_token_price_change(Database& db, std::string_view mint) {
    try {
        auto lent_q = db.statement(kPriceChange);
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(mint));
        if (!q.executeStep()) return 0.0;
        const auto change = price_cell(StatementCells(q), 0);
        if (!change || !std::isfinite(*change)) return 0.0;
        return *change;
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

core::Result<std::optional<std::int64_t>> get_time_since_price_peak(Database& db, std::string_view mint,
                                                                    double peak_price) {
    return get_time_since_price_peak_at(db, mint, peak_price, core::now_millis());
}

core::Result<std::optional<std::int64_t>> get_time_since_price_peak_at(Database& db, std::string_view mint,
                                                                       double peak_price, std::int64_t now_ms) {
    using Minutes = std::optional<std::int64_t>;
    try {
        auto lent_q = db.statement(kPeakTime);
        SQLite::Statement& q = *lent_q;
        q.bind(1, std::string(mint));
        q.bind(2, peak_price);
        if (!q.executeStep()) return Minutes();
        auto timestamp = read_integer_cell(StatementCells(q), 0);
        if (!timestamp) return timestamp.take_error();
        // A stored time so far off that the difference overflows is no peak
        // anyone can wait for.
        const auto elapsed = core::checked_sub(now_ms, *timestamp);
        if (!elapsed) return Minutes();
        return Minutes(*elapsed / kMinuteMs);
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

}  // namespace vexarin::database
