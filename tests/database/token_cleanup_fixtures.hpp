// Rows of the token tables and trades for the suites of the token-removal
// operations: seeded and inspected through the store's own connection.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/wall_clock.hpp"
#include "database/database.hpp"
#include "db_test_util.hpp"

namespace vexarin::database::test::token_cleanup {

// In milliseconds, the unit of core::now_millis(), so kMinute and kHour can be added to or
// subtracted from a seeded time directly. kHour is 60 * 60'000 = 3'600'000.
inline constexpr std::int64_t kMinute = 60'000;
inline constexpr std::int64_t kHour = 60 * kMinute;

// Only the mint and the two optional-looking times of origin vary; name, symbol and uri are fixed
// filler. A refused insert throws SQLite::Exception, which fails the running test, so callers
// check no result.
inline void add_token(SQLite::Database& db, const std::string& mint, std::int64_t fetched_at,
                      std::optional<std::string> created_on = std::nullopt) {
    SQLite::Statement q(db,
                        "INSERT INTO tokens_metadata (mint, name, symbol, uri, fetched_at, created_on) "
                        "VALUES (?1, 'Name', 'SYM', 'https://example.invalid/m.json', ?2, ?3)");
    q.bind(1, mint);
    q.bind(2, fetched_at);
    // A parameter left unbound is NULL in SQLite, so a token without created_on gets NULL here and
    // not an empty string.
    if (created_on) q.bind(3, *created_on);
    q.exec();
}

// Rows differ in signature, mint and timestamp alone, the columns callers can choose. The
// timestamp is stored as given, in whatever relation to now_ the test wants.
inline void add_transaction(SQLite::Database& db, const std::string& signature, const std::string& mint,
                            std::int64_t timestamp) {
    SQLite::Statement q(db,
                        "INSERT INTO raw_transactions (signature, mint, trader_public_key, tx_type, token_amount, "
                        "sol_amount, v_tokens_in_bonding_curve, v_sol_in_bonding_curve, price, market_cap_sol, pool, "
                        "timestamp) VALUES (?1, ?2, 'Trader', 'buy', 1000.0, 0.1, 1.0, 1.0, 0.0001, 30.0, 'pump', ?3)");
    q.bind(1, signature);
    q.bind(2, mint);
    q.bind(3, timestamp);
    q.exec();
}

// Filled with designated initializers, which must follow the order of the members. Members a test
// leaves out keep these defaults, while id and mint have none and would be stored as empty
// strings.
struct TradeSeed {
    std::string id;
    std::string mint;
    std::string status = "open";
    double amount_sol = 0.5;
    double buy_price = 0.002;
    double pnl = 0.1;
    double change_pct = 20.0;
    std::optional<std::string> close_reason;
};

inline void add_trade(SQLite::Database& db, const TradeSeed& t) {
    SQLite::Statement q(db,
                        "INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, open_date, status, pnl, "
                        "change_pct, close_reason) VALUES (?1, ?2, 'SYM', 'Name', ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    q.bind(1, t.id);
    q.bind(2, t.mint);
    q.bind(3, t.amount_sol);
    q.bind(4, t.buy_price);
    // Opened one hour before the insert, so a close stamped with the current time falls after the
    // opening.
    q.bind(5, core::now_millis() - kHour);
    q.bind(6, t.status);
    q.bind(7, t.pnl);
    q.bind(8, t.change_pct);
    if (t.close_reason) q.bind(9, *t.close_reason);
    q.exec();
}

// What the closes write, read back from one trade row.
struct TradeState {
    // The optional members stand for columns that may be NULL, so a test can tell "never sold"
    // from a sale at 0.0.
    std::string status;
    std::optional<double> sell_price;
    double change_pct = 0;
    double pnl = 0;
    std::optional<std::int64_t> close_date;
    std::optional<std::string> close_reason;
};

// Reads the row through the same connection the tests seed with. A missing id is reported as a
// non-fatal failure, because ASSERT macros cannot be used in a function that returns a value; the
// caller goes on with an empty state.
inline TradeState trade_state(SQLite::Database& db, const std::string& id) {
    SQLite::Statement q(db,
                        "SELECT status, sell_price, change_pct, pnl, close_date, close_reason FROM trades "
                        "WHERE id = ?1");
    q.bind(1, id);
    if (!q.executeStep()) {
        ADD_FAILURE() << "no trade " << id;
        return {};
    }
    TradeState s;
    s.status = q.getColumn(0).getString();
    if (!q.getColumn(1).isNull()) s.sell_price = q.getColumn(1).getDouble();
    s.change_pct = q.getColumn(2).getDouble();
    s.pnl = q.getColumn(3).getDouble();
    if (!q.getColumn(4).isNull()) s.close_date = q.getColumn(4).getInt64();
    if (!q.getColumn(5).isNull()) s.close_reason = q.getColumn(5).getString();
    return s;
}

// Collects the first column of the query. The set drops row order and duplicates, so tests compare
// which values are left and not how often or in what order they occur.
inline std::set<std::string> strings_of(SQLite::Database& db, const std::string& query) {
    SQLite::Statement q(db, query);
    std::set<std::string> out;
    while (q.executeStep()) out.insert(q.getColumn(0).getString());
    return out;
}

inline std::set<std::string> token_mints(SQLite::Database& db) {
    return strings_of(db, "SELECT mint FROM tokens_metadata");
}

inline std::set<std::string> transaction_signatures(SQLite::Database& db) {
    return strings_of(db, "SELECT signature FROM raw_transactions");
}

// COUNT(*) without GROUP BY yields one row even when nothing matches, so the step needs no check
// and an unknown mint gives 0.
inline std::int64_t transactions_of(SQLite::Database& db, const std::string& mint) {
    SQLite::Statement q(db, "SELECT COUNT(*) FROM raw_transactions WHERE mint = ?1");
    q.bind(1, mint);
    q.executeStep();
    return q.getColumn(0).getInt64();
}

// A statement that fails with `message` whenever `when` holds for a row about
// to be changed: the way these suites make one write of an operation fail.
inline void fail_writes(SQLite::Database& db, const std::string& name, const std::string& event_on_table,
                        const std::string& when, const std::string& message) {
    // The arguments are spliced into the SQL unescaped, so a single quote in `message` would break
    // the statement. `when` names the row as OLD for updates and deletes, as NEW for inserts.
    // RAISE(ABORT) undoes only the failing statement and leaves a surrounding transaction open.
    db.exec("CREATE TRIGGER " + name + " BEFORE " + event_on_table + " WHEN " + when + " BEGIN SELECT RAISE(ABORT, '" +
            message + "'); END");
}

// The store opened on a fresh file in a temporary HOME, with `now` taken once
// before each test so seeded times sit well clear of every cut-off.
class TokenTablesTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        db_.emplace(open_ok());
        now_ = core::now_millis();
    }

    // Valid only after SetUp has filled db_. It is the store's own connection, so rows, triggers
    // and dropped tables set up here are what the tested operations meet.
    SQLite::Database& conn() { return db_->connection(); }

    // Optional because the store is opened in SetUp, after the fixture object has been
    // constructed.
    std::optional<Database> db_;
    std::int64_t now_ = 0;
};

}  // namespace vexarin::database::test::token_cleanup
