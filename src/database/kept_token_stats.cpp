#include "database/kept_token_stats.hpp"

#include <SQLiteCpp/Statement.h>

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/number_text.hpp"
#include "core/wall_clock.hpp"
#include "database/database.hpp"
#include "database/sql.hpp"

namespace vexarin::database {
namespace {

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 86'400'000;

// One row per mint with stored trades: how many, and its newest trade time
// (the largest `timestamp`, compared as the table compares it). Made with
// CREATE … AS SELECT, which SQLite does not count as changed rows (the write
// worker takes a change while writes fail as a sign that writing works
// again; a count is none).
constexpr std::array<const char*, 4> kCountTables{
    "CREATE TEMP TABLE kept_trade_mints AS\n"
    "SELECT mint, COUNT(*) AS trades, MAX(timestamp) AS newest FROM main.raw_transactions GROUP BY mint",
    "CREATE UNIQUE INDEX temp.kept_trade_mints_by_mint ON kept_trade_mints (mint)",
    "CREATE TEMP TABLE kept_token_count AS SELECT COUNT(*) AS tokens FROM main.tokens_metadata",
    "CREATE TEMP TABLE kept_stamp AS SELECT ?1 AS schema_version, ?2 AS data_version",
};

// The triggers that follow the rows. A replaced row (INSERT OR REPLACE)
// reaches the delete trigger only with recursive triggers on, which the
// connection keeps on for them (no other trigger exists). A mint's newest
// trade is looked up again only when the row that goes was its newest (one
// seek along the (mint, timestamp) key).
constexpr std::array<const char*, 5> kTriggers{
    "CREATE TEMP TRIGGER kept_trade_added AFTER INSERT ON raw_transactions BEGIN\n"
    "INSERT INTO kept_trade_mints (mint, trades, newest) VALUES (NEW.mint, 1, NEW.timestamp)\n"
    "ON CONFLICT (mint) DO UPDATE SET trades = trades + 1, newest = MAX(newest, excluded.newest);\n"
    "END",
    "CREATE TEMP TRIGGER kept_trade_removed AFTER DELETE ON raw_transactions BEGIN\n"
    "UPDATE kept_trade_mints SET trades = trades - 1, newest = CASE WHEN OLD.timestamp < newest THEN newest\n"
    "ELSE (SELECT MAX(timestamp) FROM raw_transactions WHERE mint = OLD.mint) END WHERE mint = OLD.mint;\n"
    "DELETE FROM kept_trade_mints WHERE mint = OLD.mint AND trades <= 0;\n"
    "END",
    // A row given another mint or time: gone from where it was, added where
    // it is now.
    "CREATE TEMP TRIGGER kept_trade_moved AFTER UPDATE OF mint, timestamp ON raw_transactions BEGIN\n"
    "UPDATE kept_trade_mints SET trades = trades - 1, newest = CASE WHEN OLD.timestamp < newest THEN newest\n"
    "ELSE (SELECT MAX(timestamp) FROM raw_transactions WHERE mint = OLD.mint) END WHERE mint = OLD.mint;\n"
    "DELETE FROM kept_trade_mints WHERE mint = OLD.mint AND trades <= 0;\n"
    "INSERT INTO kept_trade_mints (mint, trades, newest) VALUES (NEW.mint, 1, NEW.timestamp)\n"
    "ON CONFLICT (mint) DO UPDATE SET trades = trades + 1, newest = MAX(newest, excluded.newest);\n"
    "END",
    "CREATE TEMP TRIGGER kept_token_added AFTER INSERT ON tokens_metadata BEGIN\n"
    "UPDATE kept_token_count SET tokens = tokens + 1;\n"
    "END",
    "CREATE TEMP TRIGGER kept_token_removed AFTER DELETE ON tokens_metadata BEGIN\n"
    "UPDATE kept_token_count SET tokens = tokens - 1;\n"
    "END",
};

// Every temporary object above, by name: all of them, or the counts start
// afresh.
constexpr const char* kKeptObjects =
    "SELECT COUNT(*) FROM temp.sqlite_master WHERE name IN ('kept_trade_mints', 'kept_trade_mints_by_mint',\n"
    "'kept_token_count', 'kept_stamp', 'kept_trade_added', 'kept_trade_removed', 'kept_trade_moved',\n"
    "'kept_token_added', 'kept_token_removed')";
constexpr std::int64_t kKeptObjectCount = 9;

constexpr std::array<const char*, 8> kDropped{
    "DROP TRIGGER IF EXISTS temp.kept_trade_added",   "DROP TRIGGER IF EXISTS temp.kept_trade_removed",
    "DROP TRIGGER IF EXISTS temp.kept_trade_moved",   "DROP TRIGGER IF EXISTS temp.kept_token_added",
    "DROP TRIGGER IF EXISTS temp.kept_token_removed", "DROP TABLE IF EXISTS temp.kept_trade_mints",
    "DROP TABLE IF EXISTS temp.kept_token_count",     "DROP TABLE IF EXISTS temp.kept_stamp",
};

constexpr const char* kFigures =
    "SELECT (SELECT tokens FROM kept_token_count), COALESCE(SUM(trades), 0),\n"
    "COUNT(CASE WHEN newest > ?1 THEN 1 END), COUNT(CASE WHEN newest > ?2 THEN 1 END) FROM kept_trade_mints";

std::int64_t integer_of(Database& db, const char* text) {
    auto q = db.statement(text);
    q->executeStep();
    return q->getColumn(0).getInt64();
}

// What the kept figures were counted against: the file's schema and the
// commits of other connections.
struct Stamp {
    std::int64_t schema_version = 0;
    std::int64_t data_version = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp current_stamp(Database& db) {
    return {integer_of(db, "PRAGMA main.schema_version"), integer_of(db, "PRAGMA main.data_version")};
}

// Whether the kept figures still tell the tables' rows (throws on a failed
// read).
bool kept_figures_current(Database& db) {
    if (integer_of(db, "PRAGMA recursive_triggers") == 0) return false;
    if (integer_of(db, kKeptObjects) != kKeptObjectCount) return false;
    auto q = db.statement("SELECT schema_version, data_version FROM kept_stamp");
    if (!q->executeStep()) return false;
    const Stamp kept{q->getColumn(0).getInt64(), q->getColumn(1).getInt64()};
    return kept == current_stamp(db);
}

// Counts the tables and puts the triggers in place (throws on a failure).
void count_afresh(Database& db) {
    SQLite::Database& connection = db.connection();
    connection.exec("PRAGMA recursive_triggers = ON");
    for (const char* text : kDropped) connection.exec(text);
    const Stamp stamp = current_stamp(db);
    for (std::size_t i = 0; i + 1 < kCountTables.size(); ++i) connection.exec(kCountTables[i]);
    SQLite::Statement stamped(connection, kCountTables.back());
    stamped.bind(1, stamp.schema_version);
    stamped.bind(2, stamp.data_version);
    stamped.exec();
    for (const char* text : kTriggers) connection.exec(text);
}

core::Result<std::int64_t> cutoff_before(std::int64_t now_ms, std::int64_t window_ms) {
    const auto cutoff = core::checked_sub(now_ms, window_ms);
    if (!cutoff) return core::make_error(fmt::format("Time {} is out of range for a {} ms window", now_ms, window_ms));
    return static_cast<std::int64_t>(*cutoff);
}

// A savepoint: inside the write worker's group transaction, or a
// transaction of its own; the counts and the read see one state of the file.
core::Result<model::TokenStats> read_kept(Database& db, std::int64_t hour, std::int64_t day) {
    model::TokenStats stats;
    auto read = sql::in_savepoint(db.connection(), "kept_token_stats", [&]() -> core::Status {
        if (!kept_figures_current(db)) count_afresh(db);
        auto q = db.statement(kFigures);
        q->bind(1, hour);
        q->bind(2, day);
        q->executeStep();
        stats.total_tokens = q->getColumn(0).getInt64();
        stats.total_transactions = q->getColumn(1).getInt64();
        stats.active_tokens_1h = q->getColumn(2).getInt64();
        stats.active_tokens_24h = q->getColumn(3).getInt64();
        stats.window_hours = 24.0;
        return {};
    });
    if (!read) return read.take_error();
    return stats;
}

}  // namespace

core::Result<model::TokenStats> kept_token_stats(Database& db) { return kept_token_stats_at(db, core::now_millis()); }

core::Result<model::TokenStats> kept_token_stats_at(Database& db, std::int64_t now_ms) {
    auto hour = cutoff_before(now_ms, kHourMs);
    if (!hour) return hour.take_error();
    auto day = cutoff_before(now_ms, kDayMs);
    if (!day) return day.take_error();
    return read_kept(db, *hour, *day);
}

core::Status forget_kept_token_stats(Database& db) {
    try {
        for (const char* text : kDropped) db.connection().exec(text);
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    return {};
}

}  // namespace vexarin::database
