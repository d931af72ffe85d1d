// Free SQL: one statement, values only as bound parameters, rows as JSON.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json.hpp"
#include "db_test_util.hpp"

namespace vexarin::database::test {
namespace {

// The fixture gives each test an open Database, which the test drives through db(). Results are
// then checked in two ways: through the rows or error text the call returns, and through count_of
// and exec_raw, which are given file() instead of the Database object and so show what really
// reached the file.
class CustomQueryTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        db_.emplace(open_ok());
    }
    Database& db() { return *db_; }
    // Empty until SetUp has run, and db() dereferences it without a check. The fixture has no
    // TearDown of its own, so the object lives until the fixture is destroyed, after the base
    // TearDown.
    std::optional<Database> db_;
};

TEST_F(CustomQueryTest, RowsBecomeJsonObjectsByStorageClass) {
    // One column per SQLite storage class. 9e999 is too large for a double and becomes infinity,
    // which JSON cannot express, so it is expected as null, as is the blob.
    auto rows = db().execute_custom_query("SELECT 1 AS i, 2.5 AS r, 'x' AS t, NULL AS n, x'00ff' AS b, 9e999 AS inf");
    ASSERT_TRUE(rows.ok()) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    const auto& row = rows->front();
    EXPECT_TRUE(row["i"].is_number_integer());
    EXPECT_EQ(row["i"], 1);
    EXPECT_TRUE(row["r"].is_number_float());
    EXPECT_EQ(row["r"], 2.5);
    EXPECT_EQ(row["t"], "x");
    EXPECT_TRUE(row["n"].is_null());
    EXPECT_TRUE(row["b"].is_null());
    EXPECT_TRUE(row["inf"].is_null());

    // A later column of the same name wins; rows keep their order.
    auto dup = db().execute_custom_query("SELECT 1 AS a, 2 AS a UNION ALL SELECT 3, 4");
    ASSERT_TRUE(dup.ok());
    // A compound SELECT takes its column names from the first part, so the row 3, 4 also has two
    // columns called a and keeps the 4.
    EXPECT_EQ(core::dump_json(core::Json(*dup)), R"([{"a":2},{"a":4}])");
}

TEST_F(CustomQueryTest, InvalidUtf8IsReplaced) {
    // The bytes are 'A', 0xFF and 'B'; 0xFF cannot occur in valid UTF-8.
    auto rows = db().execute_custom_query("SELECT CAST(x'41ff42' AS TEXT) AS t");
    ASSERT_TRUE(rows.ok());
    // EF BF BD is U+FFFD, the replacement character. The literal is split because B is a hex digit
    // and would otherwise be read as part of the last escape.
    EXPECT_EQ(rows->front()["t"], "A\xEF\xBF\xBD" "B");
}

TEST_F(CustomQueryTest, StatementsWithoutRowsRunAndGiveAnEmptyList) {
    auto created = db().execute_custom_query("CREATE TABLE IF NOT EXISTS ledger_test (k TEXT)");
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_TRUE(created->empty());
    // A closing semicolon followed by a comment does not count as a second statement.
    ASSERT_TRUE(db().execute_custom_query("INSERT INTO ledger_test VALUES ('a');  -- one row\n").ok());
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM ledger_test"), 1);
}

TEST_F(CustomQueryTest, MoreThanOneStatementIsRefusedBeforeAnythingRuns) {
    // Each case starts with an INSERT that could run by itself. What follows is a second
    // statement, a second one behind empty statements, or text that is not SQL. The last gives the
    // same message and not a syntax error.
    const char* cases[] = {
        "INSERT INTO config (key, value) VALUES ('a', 'b'); DELETE FROM trades",
        "INSERT INTO config (key, value) VALUES ('a', 'b');;\n; DROP TABLE trades",
        "INSERT INTO config (key, value) VALUES ('a', 'b'); this is not sql",
    };
    for (const char* sql : cases) {
        auto r = db().execute_custom_query(sql);
        ASSERT_FALSE(r.ok()) << sql;
        EXPECT_EQ(r.error(), "Only one SQL statement may be run per query");
    }
    // No row for key 'a' shows that the leading INSERT was not run before the refusal.
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM config WHERE key = 'a'"), 0);
    // Text holding only a comment has no statement to run and is an error, while empty statements
    // around a single real one are ignored.
    EXPECT_FALSE(db().execute_custom_query("  -- nothing\n").ok());
    EXPECT_TRUE(db().execute_custom_query(";SELECT 1;;").ok());
}

TEST_F(CustomQueryTest, ValuesOnlyThroughBoundParameters) {
    // execute_custom_query is given no values here, so a placeholder in the text is refused and
    // not run with NULL in its place.
    auto refused = db().execute_custom_query("INSERT INTO config (key, value) VALUES (?1, 'x')");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Wrong number of parameters passed to query. Got 0, needed 1");
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM config"), 4);

    // Text with quotes and SQL in it stays a value.
    const std::string hostile = "x'); DROP TABLE trades; --";
    // One value of each kind: text, 64-bit integer, double and null. In the INSERT, 42 and 1.25
    // are joined to "42:1.25", and COALESCE turns the null into 7.
    std::vector<SqlValue> params{hostile, std::int64_t{42}, 1.25, nullptr};
    auto inserted = db().execute_query(
        "INSERT INTO custom_configs (key, config, updated_at) VALUES (?1, ?2 || ':' || ?3, COALESCE(?4, 7))", params);
    ASSERT_TRUE(inserted.ok()) << inserted.error();
    // The same text is bound again as the key, so the row is found only if it was stored
    // unchanged.
    auto rows = db().execute_query("SELECT config, updated_at FROM custom_configs WHERE key = ?1",
                                   std::vector<SqlValue>{hostile});
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front()["config"], "42:1.25");
    EXPECT_EQ(rows->front()["updated_at"], 7);
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'trades'"), 1);

    auto short_params = db().execute_query("SELECT ?1, ?2", std::vector<SqlValue>{std::int64_t{1}});
    ASSERT_FALSE(short_params.ok());
    EXPECT_EQ(short_params.error(), "Wrong number of parameters passed to query. Got 1, needed 2");
}

TEST_F(CustomQueryTest, ErrorsAreSqlitesAndNoPartialList) {
    auto missing = db().execute_custom_query("SELECT * FROM no_such_table");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "no such table: no_such_table");
    // The second row fails at run time (integer overflow in abs()).
    auto failing = db().execute_custom_query("SELECT abs(v) FROM (SELECT 1 AS v UNION ALL SELECT -9223372036854775808)");
    // abs(1) succeeds for the first row, but 9223372036854775808 is one more than a 64-bit integer
    // can hold. The caller gets the error, not a list with one row.
    EXPECT_FALSE(failing.ok());
}

TEST_F(CustomQueryTest, ClearAllDataEmptiesTradeAndTokenTablesOnly) {
    // One row goes into each table that the clear must empty. The trade leaves status and mode to
    // the column defaults.
    exec_raw(file(),
             "INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, open_date) "
             "VALUES ('t', 'm', 'S', 'N', 1, 1, 1);"
             "INSERT INTO tokens_metadata (mint, uri, fetched_at) VALUES ('m', 'u', 1);"
             "INSERT INTO raw_transactions (signature, mint, trader_public_key, tx_type, token_amount, sol_amount, "
             "v_tokens_in_bonding_curve, v_sol_in_bonding_curve, price, market_cap_sol, pool, timestamp) "
             "VALUES ('s', 'm', 'w', 'buy', 1, 1, 1, 1, 1, 1, 'pump', 1);"
             "INSERT INTO token_features (mint) VALUES ('m');");
    ASSERT_TRUE(db().clear_all_data().ok());
    for (const char* table : {"trades", "tokens_metadata", "raw_transactions", "token_features"}) {
        EXPECT_EQ(count_of(file(), std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM config"), 4);
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM strategy_configs"), 6);

    // Dropping tokens_metadata makes the clear fail part way, and the new trade is the row that
    // shows whether the earlier delete was undone.
    exec_raw(file(), "DROP TABLE tokens_metadata; INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, "
                     "open_date) VALUES ('t2', 'm', 'S', 'N', 1, 1, 1);");
    auto st = db().clear_all_data();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "no such table: tokens_metadata");
    // The deletes are one transaction: the trade deleted before the failing
    // statement is back.
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM trades"), 1);
}

// Open and partial real trades hold tokens in the wallet: clearing every
// table keeps them, with the token rows and feed trades of their mints, and
// says how many it kept. Everything else goes, simulated positions included.
TEST_F(CustomQueryTest, ClearAllDataKeepsOpenRealTradesAndTheirTokens) {
    // The arguments are pasted between single quotes, so they must not contain one themselves.
    const auto trade = [&](const char* id, const char* mint, const char* status, const char* mode) {
        exec_raw(file(), fmt::format("INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, open_date, "
                                     "status, mode) VALUES ('{}', '{}', 'S', 'N', 1, 1, 1, '{}', '{}')",
                                     id, mint, status, mode));
    };
    // Gives a mint one row in each of the three token tables. The signature is built from the
    // mint, so it differs between mints.
    const auto token = [&](const char* mint) {
        exec_raw(file(), fmt::format("INSERT INTO tokens_metadata (mint, uri, fetched_at) VALUES ('{0}', 'u', 1);"
                                     "INSERT INTO raw_transactions (signature, mint, trader_public_key, tx_type, "
                                     "token_amount, sol_amount, v_tokens_in_bonding_curve, v_sol_in_bonding_curve, "
                                     "price, market_cap_sol, pool, timestamp) "
                                     "VALUES ('sig-{0}', '{0}', 'w', 'buy', 1, 1, 1, 1, 1, 1, 'pump', 1);"
                                     "INSERT INTO token_features (mint) VALUES ('{0}');",
                                     mint));
    };
    // HeldA has an open and a closed real trade: the closed one must go while the open one still
    // keeps the mint's rows.
    trade("real-open", "HeldA", "open", "real");
    trade("real-closed", "HeldA", "closed", "real");
    trade("real-partial", "HeldB", "partial", "real");
    trade("sim-open", "SimC", "open", "simulation");
    trade("sim-partial", "SimC", "partial", "simulation");
    // Untraded has token rows but no trade at all, so nothing holds them back.
    for (const char* mint : {"HeldA", "HeldB", "SimC", "Untraded"}) token(mint);

    auto kept = db().clear_all_data();
    ASSERT_TRUE(kept.ok()) << kept.error();
    // The number counts trades, real-open and real-partial, and not the token rows kept with them.
    EXPECT_EQ(*kept, 2u);
    // The query must name its column v. A failed query is reported with ADD_FAILURE because the
    // ASSERT macros return void and cannot be used in a lambda that returns a list.
    const auto listed = [&](const char* query) {
        auto rows = db().execute_custom_query(query);
        std::vector<std::string> out;
        if (!rows.ok()) {
            ADD_FAILURE() << rows.error();
            return out;
        }
        for (const auto& row : *rows) out.push_back(row["v"].get<std::string>());
        return out;
    };
    EXPECT_EQ(listed("SELECT id AS v FROM trades ORDER BY id"), (std::vector<std::string>{"real-open", "real-partial"}));
    const std::vector<std::string> held{"HeldA", "HeldB"};
    EXPECT_EQ(listed("SELECT mint AS v FROM tokens_metadata ORDER BY mint"), held);
    EXPECT_EQ(listed("SELECT mint AS v FROM raw_transactions ORDER BY mint"), held);
    EXPECT_EQ(listed("SELECT mint AS v FROM token_features ORDER BY mint"), held);

    // Once they are closed, the next clear takes them as well.
    exec_raw(file(), "UPDATE trades SET status = 'closed'");
    auto none = db().clear_all_data();
    ASSERT_TRUE(none.ok()) << none.error();
    // The mode is still real, so the changed status alone releases the trades. Keeping none is a
    // success with the value 0.
    EXPECT_EQ(*none, 0u);
    for (const char* table : {"trades", "tokens_metadata", "raw_transactions", "token_features"}) {
        EXPECT_EQ(count_of(file(), std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
}

}  // namespace
}  // namespace vexarin::database::test
