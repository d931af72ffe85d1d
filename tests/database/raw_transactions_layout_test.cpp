// raw_transactions is clustered by (mint, timestamp): the queries of the
// token store find their rows through its key or an index, and a file made
// with the older rowid table is rebuilt once, keeping every row.
#include "database/raw_transactions_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/log.hpp"
#include "database/raw_transaction_store.hpp"
#include "db_test_util.hpp"
#include "older_files.hpp"
#include "token_store_fixtures.hpp"

namespace vexarin::database::test {
namespace {

// The query plan's lines for one statement.
std::vector<std::string> plan_of(const std::filesystem::path& file, const std::string& statement) {
    auto db = raw(file);
    // EXPLAIN QUERY PLAN only asks the planner what it would do: the statement itself is not run.
    // So the DELETE cases below remove nothing, and parameters such as ?1 can stay unbound.
    SQLite::Statement q(db, "EXPLAIN QUERY PLAN " + statement);
    // A plan row has the columns id, parent, an unused number and the detail text. Column 3 is
    // that text, for example "SEARCH raw_transactions USING PRIMARY KEY (mint=?)".
    std::vector<std::string> lines;
    while (q.executeStep()) lines.push_back(q.getColumn(3).getString());
    return lines;
}

// Puts the whole plan on one line for failure messages, so that a mismatch in one line is shown
// with its neighbours.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "; ";
    return text;
}

// An error from the layout check is recorded as a test failure before the fallback applies. The
// returned false then only lets the function end, so a caller that expects false cannot pass on an
// error.
bool has_rowid(const std::filesystem::path& file) {
    auto db = raw(file);
    auto layout = schema::raw_transactions_has_rowid_layout(db);
    EXPECT_TRUE(layout.ok());
    return layout.value_or(false);
}

// The rowid table and the clustered table keep their rows in different orders, so listings from
// before and after a rebuild only compare once sorted. Sorting keeps duplicates, so a row lost or
// copied twice still shows.
std::vector<std::string> sorted_rows(const std::filesystem::path& file) {
    auto db = raw(file);
    auto rows = rows_of(db, "raw_transactions");
    std::sort(rows.begin(), rows.end());
    return rows;
}

class RawTransactionsLayoutTest : public DatabaseTest {};

TEST_F(RawTransactionsLayoutTest, FreshFileClustersByMintAndTimeWithAUniqueSignature) {
    auto db = open_ok();
    EXPECT_FALSE(has_rowid(file()));
    // Origin 'u' selects indexes made by a UNIQUE constraint. The primary key has origin 'pk' and
    // CREATE INDEX gives 'c', so neither of those can make up the count of 1.
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM pragma_index_list('raw_transactions') "
                               "WHERE \"unique\" = 1 AND origin = 'u'"),
              1);
    auto conn = raw(file());
    SQLite::Statement key(conn, "SELECT name FROM pragma_table_info('raw_transactions') WHERE pk > 0 ORDER BY pk");
    std::vector<std::string> key_columns;
    while (key.executeStep()) key_columns.push_back(key.getColumn(0).getString());
    // With signature closing the key, two trades of one mint at the same timestamp still have
    // different keys.
    EXPECT_EQ(key_columns, (std::vector<std::string>{"mint", "timestamp", "signature"}));

    // Rows list in key order.
    ASSERT_TRUE(insert_raw_transaction(db, feed_trade("S2", "MintB", 5, 1.0)).ok());
    ASSERT_TRUE(insert_raw_transaction(db, feed_trade("S1", "MintA", 9, 1.0)).ok());
    ASSERT_TRUE(insert_raw_transaction(db, feed_trade("S3", "MintA", 7, 1.0)).ok());
    // The rows went in as S2, S1, S3. Key order is (MintA, 7) S3, then (MintA, 9) S1, then (MintB,
    // 5) S2, while a listing in insert order would start with S2.
    const auto rows = rows_of(conn, "raw_transactions");
    // Stops the test on a short list, since rows[2] would then be read out of range.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].starts_with("signature=t:S3;mint=t:MintA;")) << rows[0];
    EXPECT_TRUE(rows[2].starts_with("signature=t:S2;mint=t:MintB;")) << rows[2];
}

// The token store's statements and where their rows must come from.
struct PlanCase {
    const char* name;
    std::string statement;
    // Every plan line that reads raw_transactions starts with `access` and
    // names the `lookup` it searches by.
    std::string access;
    // Searched for anywhere in the line. Together with `access` it tells apart the right key used
    // with the wrong condition from the lookup that is wanted.
    std::string lookup;
};

// Explains each statement against a freshly made file and checks the plan text, not any result
// rows. Every line naming the table must match the case's access path and search term, and
// afterwards no line may ask for a temporary sort.
TEST_F(RawTransactionsLayoutTest, QueriesReadThroughTheKeyOrAnIndexNeverAWholeTableScan) {
    { auto db = open_ok(); }
    // The list names columns that the time index does not hold, so a read through that index must
    // still fetch the table row. That is why the newest-of-all-mints case expects USING INDEX and
    // not USING COVERING INDEX.
    const std::string columns =
        "SELECT signature, mint, trader_public_key, tx_type, token_amount, sol_amount, v_tokens_in_bonding_curve, "
        "v_sol_in_bonding_curve, price, market_cap_sol, pool, timestamp, inserted_at, comprehensive_score";
    // The hot per-mint reads take their rows straight from the clustered key;
    // the others may use a covering index instead; none scans the table.
    const std::string by_key = "SEARCH raw_transactions USING PRIMARY KEY";
    // A prefix of both other SEARCH forms: it accepts the primary key as well as an index, but
    // still refuses a line that starts with SCAN.
    const std::string by_any = "SEARCH raw_transactions USING ";
    // Index entries of a table without rowid carry the primary key columns too. The time index
    // therefore also holds mint and signature, which is enough to list or count mints and to find
    // rows to delete without reading the table.
    const std::string by_time = "SEARCH raw_transactions USING COVERING INDEX idx_raw_transactions_timestamp";
    // The bracket is left open so that both "(mint=?)" and a longer term such as "(mint=? AND
    // timestamp>?)" match.
    const std::string mint = "(mint=?";
    // Within one mint the clustered key is already in time order, so ORDER BY timestamp with a
    // LIMIT walks from one end and stops. For the recent sells, mint and timestamp narrow the key
    // range, while wallet and type are tested on the rows found there.
    const std::vector<PlanCase> cases = {
        {"newest of a mint", columns + " FROM raw_transactions WHERE mint = ?1 ORDER BY timestamp DESC LIMIT ?2",
         by_key, mint},
        {"oldest of a mint", columns + " FROM raw_transactions WHERE mint = ?1 ORDER BY timestamp ASC LIMIT ?2",
         by_key, mint},
        {"all of a mint", columns + ", block FROM raw_transactions WHERE mint = ?1 ORDER BY timestamp ASC", by_key,
         mint},
        {"first and last time",
         "SELECT (SELECT MIN(timestamp) FROM raw_transactions WHERE mint = ?1), "
         "(SELECT MAX(timestamp) FROM raw_transactions WHERE mint = ?1)",
         by_any, mint},
        {"price stats",
         "SELECT (SELECT price FROM raw_transactions WHERE mint = ?1 ORDER BY timestamp DESC LIMIT 1), "
         "MAX(price), MIN(price) FROM raw_transactions WHERE mint = ?1 AND price > 0",
         by_key, mint},
        {"price change",
         "SELECT (MAX(price) - MIN(price)) * 100.0 / NULLIF(MIN(price), 0) FROM raw_transactions "
         "WHERE mint = ?1 AND price > 0",
         by_any, mint},
        {"peak time",
         "SELECT timestamp FROM raw_transactions WHERE mint = ?1 AND price = ?2 ORDER BY timestamp DESC LIMIT 1",
         by_key, mint},
        {"recent sells of a wallet",
         "SELECT COUNT(*) FROM raw_transactions WHERE mint = ?1 AND trader_public_key = ?2 AND tx_type = 'sell' "
         "AND timestamp > ?3",
         by_key, "(mint=? AND timestamp>?)"},
        {"delete a mint", "DELETE FROM raw_transactions WHERE mint = ?1", by_any, mint},
        // Walks the time index from its end and stops at the limit.
        {"newest of all mints", columns + " FROM raw_transactions ORDER BY timestamp DESC LIMIT ?1",
         "SCAN raw_transactions USING INDEX idx_raw_transactions_timestamp", ""},
        {"mints active since",
         "SELECT DISTINCT mint FROM raw_transactions WHERE timestamp >= ?1 ORDER BY timestamp DESC", by_time,
         "(timestamp>?)"},
        {"active count", "SELECT COUNT(DISTINCT mint) FROM raw_transactions WHERE timestamp > ?1", by_time,
         "(timestamp>?)"},
        {"delete old trades", "DELETE FROM raw_transactions WHERE timestamp < ?1", by_time, "(timestamp<?)"},
        {"one signature", "SELECT 1 FROM raw_transactions WHERE signature = ?1",
         "SEARCH raw_transactions USING COVERING INDEX sqlite_autoindex_raw_transactions_1", "(signature=?)"},
    };
    for (const auto& c : cases) {
        const auto lines = plan_of(file(), c.statement);
        const std::string plan = joined(lines);
        // Counts the lines that were checked. Without it, a plan that never names the table would
        // pass with nothing compared.
        int reads = 0;
        for (const auto& line : lines) {
            // Lines for subqueries or temporary B-trees do not name the table and are passed over
            // here. A statement such as price stats reads the table twice, and both reads must
            // match.
            if (line.find("raw_transactions") == std::string::npos) continue;
            ++reads;
            EXPECT_TRUE(line.starts_with(c.access)) << c.name << ": " << plan;
            EXPECT_NE(line.find(c.lookup), std::string::npos) << c.name << ": " << plan;
        }
        EXPECT_GT(reads, 0) << c.name << ": " << plan;
        // Rows come in the order asked for; only DISTINCT may need its own set.
        for (const auto& line : lines) {
            // A temporary B-tree for ORDER BY would mean that all matching rows are collected and
            // sorted before LIMIT can cut them.
            if (line.find("TEMP B-TREE") == std::string::npos) continue;
            EXPECT_TRUE(line == "USE TEMP B-TREE FOR DISTINCT" || line == "USE TEMP B-TREE FOR count(DISTINCT)")
                << c.name << ": " << plan;
        }
    }
}

// The rowid table of older files, with its late column and indexes (the
// rest of such a file: older_files.hpp).
const std::string kOldLayout =
    "CREATE TABLE raw_transactions (\n"
    "signature TEXT PRIMARY KEY,\n"
    "mint TEXT NOT NULL,\n"
    "trader_public_key TEXT NOT NULL,\n"
    "tx_type TEXT NOT NULL,\n"
    "token_amount REAL NOT NULL,\n"
    "sol_amount REAL NOT NULL,\n"
    "v_tokens_in_bonding_curve REAL NOT NULL,\n"
    "v_sol_in_bonding_curve REAL NOT NULL,\n"
    "price REAL NOT NULL,\n"
    "market_cap_sol REAL NOT NULL,\n"
    "pool TEXT NOT NULL,\n"
    "timestamp INTEGER NOT NULL,\n"
    "inserted_at INTEGER DEFAULT (strftime('%s', 'now') * 1000),\n"
    "comprehensive_score REAL\n"
    ");\n"
    "ALTER TABLE raw_transactions ADD COLUMN block INTEGER;\n"
    "CREATE INDEX idx_raw_transactions_mint ON raw_transactions(mint);\n"
    "CREATE INDEX idx_raw_transactions_timestamp ON raw_transactions(timestamp);\n"
    "CREATE INDEX idx_raw_transactions_mint_timestamp ON raw_transactions(mint, timestamp);\n"
    "INSERT INTO raw_transactions VALUES ('SigB', 'MintB', 'Trader', 'sell', 10.5, 0.25, 1e9, 30.0, 2.5e-8, "
    "28.0, 'pump', 1700000000000, 1700000000123, 61.5, 250000000);\n"
    "INSERT INTO raw_transactions VALUES ('SigA', 'MintA', 'Trader', 'buy', 1, 2, 3, 4, 'not a price', 6, "
    "x'00ff', 1700000000500, NULL, NULL, NULL);\n"
    "INSERT INTO raw_transactions VALUES ('SigC', 'MintA', '', 'unknown', 0, 0, 0, 0, 0, 0, '', -5, 7, "
    "NULL, 1);\n";

// The three old rows include text in the REAL price column, a blob in pool, NULLs and a negative
// timestamp, so the comparison of before and after covers values that a converting copy would
// change.
TEST_F(RawTransactionsLayoutTest, OlderRowidTableIsRebuiltOnceWithEveryRow) {
    // kOldLayout creates raw_transactions with a plain CREATE TABLE, which fails if the table
    // exists. The other script must therefore not make that table, and its name is passed to the
    // helper.
    exec_raw(file(), older_agent_tables({"raw_transactions"}) + kOldLayout);
    // Confirms the starting point. If the file began without a rowid table, the later checks on
    // the new layout would say nothing about a rebuild.
    ASSERT_TRUE(has_rowid(file()));
    const auto before = sorted_rows(file());
    ASSERT_EQ(before.size(), 3u);

    // Must exist before the open below, because the rebuild logs its message during that call.
    core::LogCapture log;
    {
        // Opened in its own block, so the store's connection is gone before the file is inspected
        // through separate ones.
        auto db = open_fresh(file());
        ASSERT_TRUE(db.ok()) << db.error();
    }
    EXPECT_TRUE(log.contains("Rebuilt raw_transactions clustered by mint and time (3 rows)"));
    EXPECT_FALSE(has_rowid(file()));
    EXPECT_EQ(sorted_rows(file()), before);
    // raw_transactions_new is the table the rows are copied into; after a finished rebuild that
    // name must no longer exist.
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'raw_transactions_new'"), 0);
    // The time index is rebuilt; the by-mint ones are covered by the key.
    for (auto [index, expected] : {std::pair{"idx_raw_transactions_timestamp", 1},
                                   std::pair{"idx_raw_transactions_mint", 0},
                                   std::pair{"idx_raw_transactions_mint_timestamp", 0}}) {
        EXPECT_EQ(count_of(file(), std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                                               "tbl_name = 'raw_transactions' AND name = '") + index + "'"),
                  expected)
            << index;
    }
    // Makes SQLite compare table and index contents. It answers with the single row "ok" when they
    // agree, so an index that missed copied rows would show here.
    EXPECT_EQ(raw(file()).execAndGet("PRAGMA integrity_check").getString(), "ok");

    // A new process opens it without another rebuild; storing by signature
    // still replaces.
    core::LogCapture again;
    auto db = open_fresh(file());
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_FALSE(again.contains("Rebuilt raw_transactions"));
    // SigB was stored under MintB at 1700000000000, so this trade has a different primary key and
    // only the unique signature makes the two collide. The old row gives way: the total stays 3
    // instead of 4, and MintA now holds SigA, SigC and SigB.
    ASSERT_TRUE(insert_raw_transaction(*db, feed_trade("SigB", "MintA", 1700000000900, 3.0)).ok());
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM raw_transactions"), 3);
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM raw_transactions WHERE mint = 'MintA'"), 3);
}

// When the copy cannot be made, opening must still succeed: the reason is logged as a warning, the
// rowid table keeps its rows and reads go on working from it.
TEST_F(RawTransactionsLayoutTest, OlderTablesTheRebuildCannotCopyStayAsTheyWere) {
    struct Case {
        const char* name;
        std::string extra;  // SQL run after the older layout
        std::string warning;
    };
    // The added column gives each row the value 'kept', which a copy limited to the known columns
    // would drop without an error.
    const std::vector<Case> cases = {
        // A rowid table's TEXT PRIMARY KEY lets NULL in; the clustered key does not.
        {"a row without a signature",
         "INSERT INTO raw_transactions (signature, mint, trader_public_key, tx_type, token_amount, sol_amount, "
         "v_tokens_in_bonding_curve, v_sol_in_bonding_curve, price, market_cap_sol, pool, timestamp) "
         "VALUES (NULL, 'MintZ', 't', 'buy', 1, 1, 1, 1, 1, 1, 'pump', 1)",
         "raw_transactions keeps its older layout: NOT NULL constraint failed: raw_transactions_new.signature"},
        {"a column the layout does not know", "ALTER TABLE raw_transactions ADD COLUMN note TEXT DEFAULT 'kept'",
         "raw_transactions keeps its older layout: column note is not part of the clustered layout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same path, so each starts by deleting the file. Removing a file that
        // does not exist is no error, which lets the first round pass.
        std::filesystem::remove(file());
        exec_raw(file(), older_agent_tables({"raw_transactions"}) + kOldLayout + c.extra);
        const auto before = sorted_rows(file());
        core::LogCapture log;
        {
            auto db = open_fresh(file());
            ASSERT_TRUE(db.ok()) << db.error();
            // The older table still serves the store.
            auto read = get_all_transactions_for_mint(*db, "MintB");
            ASSERT_TRUE(read.ok()) << read.error();
            // SigB is the only MintB trade; the row added by the first case belongs to MintZ.
            EXPECT_EQ(read->size(), 1u);
        }
        EXPECT_TRUE(log.contains(c.warning)) << c.warning;
        EXPECT_TRUE(has_rowid(file()));
        EXPECT_EQ(sorted_rows(file()), before);
        // In the first case the constraint fails on raw_transactions_new itself, so that table had
        // already been created. It must be undone together with whatever was copied into it.
        EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'raw_transactions_new'"), 0);
        // The next case makes a new database at the same path, and a -wal or -shm file left over
        // would belong to the deleted one.
        std::filesystem::remove(file().string() + "-wal");
        std::filesystem::remove(file().string() + "-shm");
    }
}

// This table has ten of the fifteen columns: trader_public_key, tx_type, inserted_at,
// comprehensive_score and block are missing. The rebuild has to copy what is there and leave the
// rest to the later column additions.
TEST_F(RawTransactionsLayoutTest, OldestLayoutGainsItsLateColumnsAfterTheRebuild) {
    exec_raw(file(),
             older_agent_tables({"raw_transactions"}) +
             "CREATE TABLE raw_transactions (signature TEXT PRIMARY KEY, mint TEXT NOT NULL,"
             " token_amount REAL NOT NULL, sol_amount REAL NOT NULL, v_tokens_in_bonding_curve REAL NOT NULL, v_sol_in_bonding_curve REAL NOT NULL,"
             " price REAL NOT NULL, market_cap_sol REAL NOT NULL, pool TEXT NOT NULL, timestamp INTEGER NOT NULL);"
             "INSERT INTO raw_transactions VALUES ('sig1', 'm1', 10, 0.1, 1, 2, 0.00001, 30, 'pump', 1700000000000);");
    {
        auto db = open_fresh(file());
        ASSERT_TRUE(db.ok()) << db.error();
    }
    EXPECT_FALSE(has_rowid(file()));
    // The columns added after the rebuild land in the clustered table with
    // their defaults on the copied row.
    EXPECT_EQ(raw(file()).execAndGet("SELECT signature || '|' || tx_type || '|' || trader_public_key || '|' || "
                                     "price || '|' || timestamp || '|' || typeof(block) FROM raw_transactions")
                  .getString(),
              "sig1|unknown||1.0e-05|1700000000000|null");
}

}  // namespace
}  // namespace vexarin::database::test
