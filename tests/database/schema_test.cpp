// A fresh file gets the whole schema with its seeds; opening again changes
// nothing; a second connection in the same process does not set up again.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "core/json.hpp"
#include "db_test_util.hpp"

namespace vexarin::database::test {
namespace {

using Columns = std::vector<std::string>;

// The order counts as well as the names. block stands last because older files gain it through
// ALTER TABLE, which appends, so fresh and upgraded tables end the same way.
const Columns kRawTransactions = {"signature", "mint", "trader_public_key", "tx_type", "token_amount", "sol_amount",
                                  "v_tokens_in_bonding_curve", "v_sol_in_bonding_curve", "price", "market_cap_sol",
                                  "pool", "timestamp", "inserted_at", "comprehensive_score", "block"};

const Columns kTokensMetadata = {"mint", "name", "symbol", "image", "description", "created_on", "twitter",
                                 "telegram", "website", "uri", "fetched_at", "creation_block", "bundle_count",
                                 "total_supply", "initial_bonding_curve_supply", "dev_initial_buy", "initial_price",
                                 "dev_address", "decimals", "mayhem_mode", "decimals_known"};

const Columns kTrades = {"id", "mint", "symbol", "name", "amount_sol", "buy_price", "sell_price", "open_date",
                         "close_date", "status", "mode", "signature", "max_change_pct", "auto", "auto_sell_forbidden",
                         "strategy", "image", "current_price", "change_pct", "pnl", "buy_snapshot", "sell_snapshot",
                         "take_profit_mode", "original_token_amount", "remaining_token_amount", "total_sold_sol",
                         "steps_json", "close_reason", "realized_pnl", "final_change_pct", "final_pnl",
                         "final_max_change_pct", "token_image_url", "comprehensive_score_at_buy",
                         "comprehensive_score_at_sell", "macd_signal_at_buy", "macd_signal_at_sell",
                         "buy_fees_breakdown", "sell_fees_breakdown", "effective_buy_price", "effective_sell_price",
                         "total_fees_sol", "net_pnl", "buy_response_raw", "sell_response_raw", "sell_signature"};

// Several settings stand after updated_at. SQLite's ADD COLUMN can only append, so a new setting
// listed further up would sit in a different place in a fresh file than in an upgraded one.
const Columns kGlobalConfig = {"id", "buy_amount_sol", "max_trades_per_token", "max_concurrent_trades",
                               "stop_loss_pct", "take_profit_config", "trading_mode", "execution_mode",
                               "trading_enabled", "max_age_minutes", "max_total_sol_at_risk", "trailing_stop_enabled",
                               "trailing_retrace_pct", "min_trailing_protection", "min_profit_for_trailing",
                               "created_at", "updated_at", "min_entry_score_threshold", "score_exit_threshold",
                               "score_exit_enabled", "priority_fee_sol", "network_fee_sol", "slippage_percentage",
                               "timeframe_seconds", "timeframe_mode", "max_spread_percentage", "buy_once_only",
                               "manual_trades_auto_sell_enabled"};

class SchemaTest : public DatabaseTest {};

// Reads the column lists back from the closed file and compares them as whole vectors, so a column
// that is missing, added or moved fails the test.
TEST_F(SchemaTest, FreshFileHasEveryTableWithItsColumnsInOrder) {
    { auto db = open_ok(); }
    const std::vector<std::pair<std::string, Columns>> expected = {
        {"raw_transactions", kRawTransactions},
        {"tokens_metadata", kTokensMetadata},
        {"trades", kTrades},
        {"custom_configs", {"key", "config", "updated_at"}},
        {"token_features",
         {"mint", "buy_count_1m", "sell_count_1m", "buy_sell_ratio_1m", "total_buy_count", "total_sell_count",
          "last_updated"}},
        {"global_trading_config", kGlobalConfig},
        {"strategy_configs",
         {"strategy_name", "entry_threshold", "custom_params", "created_at", "updated_at", "take_profit_pct"}},
        {"active_strategy", {"id", "strategy_name", "updated_at"}},
        {"config", {"key", "value", "created_at", "updated_at"}},
        {"swap_intents",
         {"id", "side", "mint", "trade_id", "step_id", "amount", "trade_json", "created_at", "signature", "signed_at",
          "close_reason", "failed_at", "named_accounts", "expires_at", "blockhash"}},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports every table that differs.
    for (const auto& [table, columns] : expected) EXPECT_EQ(columns_of(file(), table), columns) << table;

    // The list is exact, so a new or dropped index or table has to be entered here too. It is
    // sorted as text, which puts indexes before tables. The automatic index behind the unique
    // signature does not appear in it.
    EXPECT_EQ(schema_objects(file()),
              (std::vector<std::string>{
                  "index idx_raw_transactions_timestamp", "index idx_tokens_metadata_mint", "index idx_trades_closed_by_mode",
                  "index idx_trades_closed_money", "index idx_trades_closed_stats", "index idx_trades_mint",
                  "index idx_trades_open_date", "index idx_trades_status", "index idx_trades_status_close_date", "index idx_trades_unfinalised", "table active_strategy", "table config",
                  "table custom_configs", "table global_trading_config", "table raw_transactions",
                  "table strategy_configs", "table swap_intents", "table token_features", "table tokens_metadata",
                  "table trades"}));
}

// Reads the seeds through a separate connection after the store has closed, so the values come
// from the file and not from defaults held by the store.
TEST_F(SchemaTest, FreshFileHoldsTheSeedRows) {
    { auto db = open_ok(); }
    auto db = raw(file());

    // The column numbers used below follow the order of this SELECT, so a column added in the
    // middle shifts all later checks.
    SQLite::Statement g(db,
                        "SELECT buy_amount_sol, max_trades_per_token, max_concurrent_trades, stop_loss_pct, "
                        "take_profit_config, trading_mode, execution_mode, trading_enabled, max_age_minutes, "
                        "max_total_sol_at_risk, trailing_stop_enabled, trailing_retrace_pct, min_trailing_protection, "
                        "min_profit_for_trailing, score_exit_threshold, timeframe_seconds, timeframe_mode, "
                        "manual_trades_auto_sell_enabled FROM global_trading_config WHERE id = 1");
    // Reading a column without a current row would throw, so the test stops here if the seed row
    // is missing.
    ASSERT_TRUE(g.executeStep());
    EXPECT_DOUBLE_EQ(g.getColumn(0).getDouble(), 0.1);
    EXPECT_EQ(g.getColumn(1).getInt64(), 1);
    EXPECT_EQ(g.getColumn(2).getInt64(), 3);
    EXPECT_DOUBLE_EQ(g.getColumn(3).getDouble(), 20.0);
    // Compared as exact text: key order and the spelling of numbers (50.0, not 50) count. The four
    // steps of 25.0 percent add up to the full 100.
    EXPECT_EQ(g.getColumn(4).getString(),
              R"({"mode":"partial_steps","sell_all_at_pct":50.0,"steps":[{"profit_pct":15.0,"sell_percentage":25.0},)"
              R"({"profit_pct":35.0,"sell_percentage":25.0},{"profit_pct":75.0,"sell_percentage":25.0},)"
              R"({"profit_pct":150.0,"sell_percentage":25.0}]})");
    EXPECT_EQ(g.getColumn(5).getString(), "simulation");
    EXPECT_EQ(g.getColumn(6).getString(), "local");
    EXPECT_EQ(g.getColumn(7).getInt64(), 1);
    EXPECT_DOUBLE_EQ(g.getColumn(8).getDouble(), 1460.0);
    EXPECT_DOUBLE_EQ(g.getColumn(9).getDouble(), 5.0);
    EXPECT_EQ(g.getColumn(10).getInt64(), 1);
    EXPECT_DOUBLE_EQ(g.getColumn(11).getDouble(), 20.0);
    EXPECT_DOUBLE_EQ(g.getColumn(12).getDouble(), 5.0);
    EXPECT_DOUBLE_EQ(g.getColumn(13).getDouble(), 20.0);
    // Settings added after the first layout keep their column defaults.
    EXPECT_DOUBLE_EQ(g.getColumn(14).getDouble(), 25.0);
    EXPECT_EQ(g.getColumn(15).getInt64(), 1);
    EXPECT_EQ(g.getColumn(16).getString(), "live");
    EXPECT_EQ(g.getColumn(17).getInt64(), 1);
    // The query above looks at id 1 only, so a second settings row would go unnoticed without this
    // count.
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM global_trading_config"), 1);

    EXPECT_EQ(rows_of(db, "config").size(), 4u);
    SQLite::Statement c(db, "SELECT key, value FROM config ORDER BY key");
    std::vector<std::string> seeds;
    while (c.executeStep()) seeds.push_back(c.getColumn(0).getString() + "=" + c.getColumn(1).getString());
    // Config values are stored as text, so 10.0 has to match in spelling and not only as a number.
    EXPECT_EQ(seeds, (std::vector<std::string>{"initial_balance_real=0.0", "initial_balance_simulation=10.0",
                                               "initial_sol_balance=10.0", "wallet_sol_balance_real=0.0"}));

    // Joining id and name checks both at once. The active name must be one of the strategies
    // seeded below, and bollinger is.
    EXPECT_EQ(db.execAndGet("SELECT id || ':' || strategy_name FROM active_strategy").getString(), "1:bollinger");

    SQLite::Statement s(db, "SELECT strategy_name, take_profit_pct FROM strategy_configs ORDER BY strategy_name");
    std::vector<std::string> names;
    while (s.executeStep()) {
        names.push_back(s.getColumn(0).getString());
        EXPECT_DOUBLE_EQ(s.getColumn(1).getDouble(), 25.0);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"bollinger", "degen", "momentum", "rsi", "scalping", "score"}));
}

// Alters the seeded file first, then opens it as a new process would and compares complete
// snapshots, so both the seeding and the migrations have to leave existing data alone.
TEST_F(SchemaTest, OpeningAnUpToDateFileAgainChangesNothing) {
    { auto db = open_ok(); }
    // The balance is set to 3.5 where the seed says 10.0, so a seed that overwrites existing keys
    // would show. The trade's final figures agree with its prices: bought at 1.0 and sold at 2.0
    // is a gain of 100 percent, which on 0.5 is 0.5.
    exec_raw(file(),
             "INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, open_date, status, sell_price, "
             "final_change_pct, final_pnl) VALUES ('t1', 'm', 'S', 'N', 0.5, 1.0, 1700000000000, 'closed', 2.0, "
             "100.0, 0.5);"
             "UPDATE config SET value = '3.5' WHERE key = 'initial_balance_simulation';");
    const auto before = snapshot(file());
    { auto db = open_fresh(file()); ASSERT_TRUE(db.ok()) << db.error(); }
    EXPECT_EQ(snapshot(file()), before);
}

// The deleted seed serves as a marker: it stays away as long as set-up is skipped and comes back
// when set-up runs.
TEST_F(SchemaTest, LaterOpensInTheSameProcessSkipTheSetUp) {
    // Stays open to the end of the test, so the worker joins a process that has already set this
    // file up.
    auto first = open_ok();
    // Another writer removes a seed; a worker connection opened afterwards
    // must not bring it back (it does not re-migrate).
    exec_raw(file(), "DELETE FROM config WHERE key = 'initial_balance_real'");
    { auto worker = open_ok({.reading = true}); }
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM config WHERE key = 'initial_balance_real'"), 0);
    // The next process's first open restores it.
    { auto next = open_fresh(file()); ASSERT_TRUE(next.ok()); }
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM config WHERE key = 'initial_balance_real'"), 1);
}

TEST_F(SchemaTest, ConcurrentFirstOpensSetTheFileUpOnce) {
    // The app object and both pool workers may open at once; without the
    // process-wide set-up lock their rebuilds and seeds would collide.
    constexpr int kOpeners = 4;
    // Each thread counts down and then waits for the last of the four, so the opens start together
    // and not one after another as the threads are created.
    std::latch start(kOpeners);
    // Sized in advance with one slot per thread. Each thread writes only its own slot and the
    // vector never grows, so no lock is needed.
    std::vector<std::string> errors(kOpeners);
    std::vector<std::thread> threads;
    for (int i = 0; i < kOpeners; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Openers 0 and 2 write while 1 and 3 read, so a reading connection may be the first
            // to arrive at an empty file.
            auto db = Database::open(file(), {.reading = i % 2 == 1});
            if (!db) errors[static_cast<std::size_t>(i)] = db.error();
        });
    }
    // The threads hold references to start and errors, so they must end before the results are
    // read and before those locals go away.
    for (auto& t : threads) t.join();
    for (const auto& e : errors) EXPECT_EQ(e, "");
    // These are the counts that a single open leaves: six strategies and four config rows. Seeding
    // twice must not add to them.
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM strategy_configs"), 6);
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM config"), 4);
    // In LIKE an underscore stands for any one character. The escape makes it literal, so only
    // names that really end in "_new", the work tables of a rebuild, are counted.
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%\\_new' ESCAPE '\\'"), 0);
}

TEST_F(SchemaTest, AFileRecreatedAtTheSamePathIsSetUpAgain) {
    { auto db = open_ok(); }
    // This process has already set up a file at this path. If it remembered the path alone, the
    // second open would skip the set-up and leave the new file without tables.
    std::filesystem::remove(file());
    std::filesystem::remove(file().string() + "-wal");
    std::filesystem::remove(file().string() + "-shm");
    // Whether or not the new file reuses the old inode, it gets its schema.
    { auto db = open_ok(); }
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'trades'"), 1);
}

TEST_F(SchemaTest, FileIsOwnerOnlyAndConnectionsUseWal) {
    auto writer = open_ok();
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions; 0600 is read and
    // write for the owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto& conn = writer.connection();
    // WAL mode is stored in the database file, while synchronous, busy_timeout and cache_size
    // belong to one connection. Those are therefore checked again on the reader below.
    EXPECT_EQ(conn.execAndGet("PRAGMA journal_mode").getString(), "wal");
    EXPECT_EQ(conn.execAndGet("PRAGMA synchronous").getInt(), 1);  // NORMAL
    EXPECT_EQ(conn.execAndGet("PRAGMA busy_timeout").getInt(), 5000);
    // The writer's page cache holds the signature index's pages between trades.
    EXPECT_EQ(conn.execAndGet("PRAGMA cache_size").getInt(), -65536);

    auto reader = open_ok({.reading = true});
    auto& rconn = reader.connection();
    EXPECT_EQ(rconn.execAndGet("PRAGMA synchronous").getInt(), 1);
    EXPECT_EQ(rconn.execAndGet("PRAGMA busy_timeout").getInt(), 5000);
    EXPECT_EQ(rconn.execAndGet("PRAGMA cache_size").getInt(), -65536);
    // Read through the page cache unless a mapping is asked for.
    EXPECT_EQ(rconn.execAndGet("PRAGMA mmap_size").getInt64(), 0);
    auto mapped = open_ok({.reading = true, .read_mmap_bytes = 1 << 20});
    // 1 << 20 is 1048576 bytes, a mapping limit of 1 MiB.
    EXPECT_EQ(mapped.connection().execAndGet("PRAGMA mmap_size").getInt64(), 1 << 20);
}

TEST_F(SchemaTest, ReaderSeesCommittedRowsWhileTheWriterHoldsATransaction) {
    auto writer = open_ok();
    auto reader = open_ok({.reading = true});
    // IMMEDIATE takes the write lock at once instead of at the first write, so the writer holds it
    // during the whole read below.
    ASSERT_TRUE(writer.execute_custom_query("BEGIN IMMEDIATE").ok());
    ASSERT_TRUE(writer.execute_query("INSERT INTO config (key, value) VALUES (?1, ?2)",
                                     std::vector<SqlValue>{std::string("k"), std::string("v")})
                    .ok());
    // In rollback-journal mode this read would wait for the writer; in WAL it
    // answers at once with the last committed state.
    auto during = reader.get_config("k");
    ASSERT_TRUE(during.ok()) << during.error();
    // The read succeeds but finds no value, since the inserted row is not committed yet.
    EXPECT_FALSE(during->has_value());
    ASSERT_TRUE(writer.execute_custom_query("COMMIT").ok());
    // A read sees the state at the moment its own transaction began. This finds the new row only
    // because the earlier get_config left no read transaction open on the connection.
    auto after = reader.get_config("k");
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->value_or(""), "v");
}

// The parent directory does not exist and opening must not create it, so the system's own error
// text has to reach the caller.
TEST_F(SchemaTest, AnUnopenablePathFailsWithTheSystemError) {
    auto db = Database::open(home_.path() / "missing-dir" / "vexarin.db");
    ASSERT_FALSE(db.ok());
    EXPECT_NE(db.error().find("No such file or directory"), std::string::npos) << db.error();
}

TEST_F(SchemaTest, AFileTheUserMayNotWriteFailsToOpenForWriting) {
    // Permission bits do not hold root back, so under root the open would succeed and the test
    // would fail for no good reason.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    { auto db = open_ok(); }
    // Replaces all permissions with read for the owner. The file was created and closed first, so
    // the failure below comes from the missing write permission and not from a missing file.
    std::filesystem::permissions(file(), std::filesystem::perms::owner_read);
    auto db = open_fresh(file());
    ASSERT_FALSE(db.ok());
    EXPECT_NE(db.error().find("Permission denied"), std::string::npos) << db.error();
}

}  // namespace
}  // namespace vexarin::database::test
