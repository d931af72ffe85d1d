// Files written by older versions: each fixture is built with raw SQL in the
// layout those versions left (older_files.hpp, with the table a test is about
// in its own layout), then opened as a new process would.
#include <gtest/gtest.h>

#include "core/log.hpp"
#include "database/file_check.hpp"
#include "database/sql.hpp"
#include "db_test_util.hpp"
#include "older_files.hpp"
#include "model/trading_config.hpp"

namespace vexarin::database::test {
namespace {

class MigrationTest : public DatabaseTest {
protected:
    void open_upgraded(OpenOptions options = {}) {
        auto db = open_fresh(file(), std::move(options));
        ASSERT_TRUE(db.ok()) << db.error();
    }
    bool has_table(const std::string& name) {
        return count_of(file(), "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '" + name + "'") ==
               1;
    }
};

// A global settings table from before the take-profit plan: fewer columns,
// trailing values of its own, and a stray second row.
constexpr const char* kPrePlanGlobalTable =
    "CREATE TABLE global_trading_config (id INTEGER PRIMARY KEY DEFAULT 1, buy_amount_sol REAL NOT NULL,"
    " max_trades_per_token INTEGER NOT NULL, max_concurrent_trades INTEGER NOT NULL, stop_loss_pct REAL,"
    " trading_mode TEXT, trading_enabled BOOLEAN, max_age_minutes REAL, max_total_sol_at_risk REAL,"
    " trailing_stop_enabled BOOLEAN, trailing_retrace_pct REAL, min_trailing_protection REAL,"
    " min_profit_for_trailing REAL, score_exit_threshold REAL, created_at INTEGER, updated_at INTEGER);"
    "INSERT INTO global_trading_config VALUES (1, 0.25, 2, 7, 12.0, 'real', 0, 90.0, 3.5, 0, 11.0, 4.0, 12.0, 33.0,"
    " 1600000000, NULL);"
    "INSERT INTO global_trading_config (id, buy_amount_sol, max_trades_per_token, max_concurrent_trades)"
    " VALUES (2, 9.9, 9, 9);";

TEST_F(MigrationTest, PrePlanGlobalTableIsRebuiltKeepingItsSettings) {
    exec_raw(file(), older_agent_tables({"global_trading_config"}) + kPrePlanGlobalTable);
    open_upgraded();

    EXPECT_EQ(columns_of(file(), "global_trading_config").size(), 28u);
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM global_trading_config"), 1);  // row 2 is gone
    auto db = raw(file());
    SQLite::Statement q(db,
                        "SELECT buy_amount_sol, max_trades_per_token, max_concurrent_trades, stop_loss_pct, "
                        "trading_mode, execution_mode, trading_enabled, max_age_minutes, max_total_sol_at_risk, "
                        "trailing_stop_enabled, trailing_retrace_pct, min_trailing_protection, "
                        "min_profit_for_trailing, take_profit_config, score_exit_threshold, timeframe_mode, "
                        "timeframe_seconds, created_at, updated_at FROM global_trading_config WHERE id = 1");
    ASSERT_TRUE(q.executeStep());
    EXPECT_DOUBLE_EQ(q.getColumn(0).getDouble(), 0.25);
    EXPECT_EQ(q.getColumn(1).getInt64(), 2);
    EXPECT_EQ(q.getColumn(2).getInt64(), 7);
    EXPECT_DOUBLE_EQ(q.getColumn(3).getDouble(), 12.0);
    EXPECT_EQ(q.getColumn(4).getString(), "real");
    EXPECT_EQ(q.getColumn(5).getString(), "local");  // the old table had no execution mode
    EXPECT_EQ(q.getColumn(6).getInt64(), 0);
    EXPECT_DOUBLE_EQ(q.getColumn(7).getDouble(), 90.0);
    EXPECT_DOUBLE_EQ(q.getColumn(8).getDouble(), 3.5);
    EXPECT_EQ(q.getColumn(9).getInt64(), 0);
    EXPECT_DOUBLE_EQ(q.getColumn(10).getDouble(), 50.0);
    EXPECT_DOUBLE_EQ(q.getColumn(11).getDouble(), 3.0);
    EXPECT_DOUBLE_EQ(q.getColumn(12).getDouble(), 35.0);
    EXPECT_EQ(q.getColumn(13).getString(),
              R"({"mode":"sell_all","sell_all_at_pct":50.0,"steps":[{"profit_pct":0.0,"sell_percentage":0.0}]})");
    EXPECT_DOUBLE_EQ(q.getColumn(14).getDouble(), 25.0);
    EXPECT_EQ(q.getColumn(15).getString(), "live");
    EXPECT_EQ(q.getColumn(16).getInt64(), 1);
    EXPECT_EQ(q.getColumn(17).getInt64(), 1600000000);
    EXPECT_FALSE(q.getColumn(18).isNull());
    EXPECT_FALSE(has_table("global_trading_config_new"));
}

TEST_F(MigrationTest, LeftoverRebuildTablesAreDroppedFirst) {
    // An older version died between creating the *_new tables and renaming.
    exec_raw(file(), older_agent_tables({"global_trading_config", "strategy_configs"}) + kPrePlanGlobalTable +
                         "CREATE TABLE global_trading_config_new (id INTEGER PRIMARY KEY, junk TEXT);"
                         "INSERT INTO global_trading_config_new VALUES (1, 'half-copied');"
                         "CREATE TABLE strategy_configs (strategy_name TEXT PRIMARY KEY, entry_threshold REAL,"
                         " take_profit_pct REAL, custom_params TEXT, created_at INTEGER, updated_at INTEGER);"
                         "INSERT INTO strategy_configs VALUES ('mine', 42.0, 10.0, '{\"a\":1}', 5, 6);"
                         "CREATE TABLE strategy_configs_new (strategy_name TEXT PRIMARY KEY);");
    open_upgraded();

    EXPECT_FALSE(has_table("global_trading_config_new"));
    EXPECT_FALSE(has_table("strategy_configs_new"));
    EXPECT_EQ(columns_of(file(), "global_trading_config").size(), 28u);
    EXPECT_EQ(count_of(file(), "SELECT max_concurrent_trades FROM global_trading_config WHERE id = 1"), 7);
    EXPECT_EQ(count_of(file(), "SELECT created_at FROM strategy_configs WHERE strategy_name = 'mine'"), 5);
}

TEST_F(MigrationTest, AFailedRebuildLeavesTheOldTableWhole) {
    // A view on the old table makes the final rename fail after the copy and
    // the drop have run: all of it must roll back.
    exec_raw(file(), older_agent_tables({"global_trading_config"}) + kPrePlanGlobalTable +
                         "CREATE VIEW global_view AS SELECT buy_amount_sol FROM global_trading_config;");
    {
        core::LogCapture log;
        open_upgraded();
        EXPECT_TRUE(log.contains("Configuration tables step failed")) << "the failure is logged";
    }
    EXPECT_FALSE(has_table("global_trading_config_new"));
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM global_trading_config"), 2);
    EXPECT_EQ(count_of(file(), "SELECT trailing_retrace_pct FROM global_trading_config WHERE id = 1"), 11);

    // Once the obstacle is gone the next start upgrades the file.
    exec_raw(file(), "DROP VIEW global_view");
    open_upgraded();
    EXPECT_EQ(columns_of(file(), "global_trading_config").size(), 28u);
    EXPECT_EQ(count_of(file(), "SELECT max_concurrent_trades FROM global_trading_config WHERE id = 1"), 7);
}

TEST_F(MigrationTest, UnreadableGlobalLayoutFailsTheOpeningInsteadOfRebuilding) {
    // The agent's file, with a broken view under the table's name: its
    // columns cannot be listed.
    { auto db = open_ok(); }
    exec_raw(file(), "DROP TABLE global_trading_config; CREATE TABLE gone (a); "
                     "CREATE VIEW global_trading_config AS SELECT a FROM gone; DROP TABLE gone;");
    auto db = open_fresh(file());
    ASSERT_FALSE(db.ok());
    EXPECT_NE(db.error().find("no such table"), std::string::npos) << db.error();
    EXPECT_FALSE(has_table("global_trading_config_new"));
}

TEST_F(MigrationTest, OldStrategyTableIsRebuiltKeepingItsRows) {
    const auto defaults = model::default_strategies();
    core::Json momentum = defaults.at("momentum").custom_params;
    momentum["momentum_threshold"] = 51.0;
    momentum["mine"] = 1;
    exec_raw(file(), older_agent_tables({"strategy_configs"}) +
                         "CREATE TABLE strategy_configs (strategy_name TEXT PRIMARY KEY, entry_threshold REAL,"
                         " take_profit_pct REAL, custom_params TEXT, created_at INTEGER, updated_at INTEGER);"
                         "INSERT INTO strategy_configs VALUES ('momentum', 44.0, 30.0, '" +
                         core::dump_json(momentum) +
                         "', 1600000000, 1600000001);"
                         "INSERT INTO strategy_configs VALUES ('custom_x', NULL, 10.0, '{\"a\":1}', NULL, NULL);"
                         "INSERT INTO strategy_configs VALUES ('conservative', 50.0, 20.0, '{}', 1, 1);");
    open_upgraded();

    EXPECT_EQ(columns_of(file(), "strategy_configs"),
              (std::vector<std::string>{"strategy_name", "entry_threshold", "custom_params", "created_at",
                                        "updated_at", "take_profit_pct"}));
    auto db = raw(file());
    SQLite::Statement m(db,
                        "SELECT entry_threshold, custom_params, created_at, updated_at, take_profit_pct "
                        "FROM strategy_configs WHERE strategy_name = 'momentum'");
    ASSERT_TRUE(m.executeStep());
    EXPECT_DOUBLE_EQ(m.getColumn(0).getDouble(), 44.0);  // complete rows keep their threshold
    EXPECT_EQ(core::parse_json(m.getColumn(1).getString()).value(), momentum);
    EXPECT_EQ(m.getColumn(2).getInt64(), 1600000000);
    EXPECT_EQ(m.getColumn(3).getInt64(), 1600000001);
    EXPECT_DOUBLE_EQ(m.getColumn(4).getDouble(), 25.0);

    // A NULL threshold in an old row takes the column default rather than
    // failing the copy.
    EXPECT_EQ(count_of(file(), "SELECT entry_threshold FROM strategy_configs WHERE strategy_name = 'custom_x'"), 65);
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM strategy_configs WHERE strategy_name = 'conservative'"), 0);
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM strategy_configs"), 7);  // six defaults + custom_x
}

TEST_F(MigrationTest, InvertedAutoSellFlagMigratesOnceAndDropsTheOldColumn) {
    { auto db = open_ok(); }
    exec_raw(file(),
             "ALTER TABLE global_trading_config ADD COLUMN manual_trades_auto_sell_disabled BOOLEAN DEFAULT 0;"
             "UPDATE global_trading_config SET manual_trades_auto_sell_disabled = 1, "
             "manual_trades_auto_sell_enabled = 1;");

    ::testing::internal::CaptureStdout();
    open_upgraded();
    const std::string first = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(first.find("✅ Migrated manual_trades_auto_sell_disabled → manual_trades_auto_sell_enabled with "
                         "inverted logic"),
              std::string::npos);
    EXPECT_EQ(count_of(file(), "SELECT manual_trades_auto_sell_enabled FROM global_trading_config"), 0);
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM pragma_table_info('global_trading_config') "
                               "WHERE name = 'manual_trades_auto_sell_disabled'"),
              0);

    // The user turns auto-sell back on; the next start must keep that choice.
    exec_raw(file(), "UPDATE global_trading_config SET manual_trades_auto_sell_enabled = 1");
    ::testing::internal::CaptureStdout();
    open_upgraded();
    EXPECT_EQ(::testing::internal::GetCapturedStdout().find("Migrated"), std::string::npos);
    EXPECT_EQ(count_of(file(), "SELECT manual_trades_auto_sell_enabled FROM global_trading_config"), 1);
}

TEST_F(MigrationTest, OlderDataTablesGainTheirLateColumnsWithRowsKept) {
    // The data tables in their oldest layouts (older_files.hpp), with rows of
    // this test's own.
    exec_raw(file(), older_agent_tables() +
                         "INSERT INTO raw_transactions VALUES ('sig1', 'm1', 10, 0.1, 1, 2, 0.00001, 30, 'pump',"
                         " 1700000000000);"
                         "INSERT INTO tokens_metadata (mint, name, uri, fetched_at) VALUES ('m1', 'Token', 'ipfs://x', 5);"
                         "INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, open_date, pnl)"
                         " VALUES ('t1', 'm1', 'TOK', 'Token', 0.5, 0.001, 1700000000000, 0.02);");
    open_upgraded();

    const auto raw_columns = columns_of(file(), "raw_transactions");
    EXPECT_EQ(raw_columns.size(), 14u);
    for (const char* c : {"block", "trader_public_key", "tx_type", "comprehensive_score"}) {
        EXPECT_TRUE(sql::contains(raw_columns, c)) << c;
    }
    EXPECT_EQ(columns_of(file(), "tokens_metadata").size(), 21u);
    const auto trade_columns = columns_of(file(), "trades");
    EXPECT_EQ(trade_columns.size(), 46u);
    for (const char* c : {"strategy", "close_reason", "realized_pnl", "net_pnl", "sell_response_raw", "sell_signature"}) {
        EXPECT_TRUE(sql::contains(trade_columns, c)) << c;
    }

    auto db = raw(file());
    EXPECT_EQ(db.execAndGet("SELECT tx_type || '|' || trader_public_key FROM raw_transactions WHERE signature = 'sig1'")
                  .getString(),
              "unknown|");
    // The old row's decimals are the placeholder no source gave: not marked known.
    EXPECT_EQ(db.execAndGet("SELECT name || '|' || decimals || '|' || mayhem_mode || '|' || decimals_known "
                            "FROM tokens_metadata WHERE mint = 'm1'")
                  .getString(),
              "Token|9|0|0");
    EXPECT_EQ(db.execAndGet("SELECT symbol || '|' || pnl || '|' || realized_pnl || '|' || effective_buy_price "
                            "FROM trades WHERE id = 't1'")
                  .getString(),
              "TOK|0.02|0.0|0.0");
}

// An older file of the agent's is upgraded in one transaction, and switched
// to WAL only once that has committed: a set-up that fails, here at its last
// step (an index of the set-up's under a name the file gives a table), leaves
// the file as it was, its bytes, its journal mode and nothing beside it.
TEST_F(MigrationTest, AFailedSetUpLeavesAnOlderFileAsItWas) {
    exec_raw(file(), older_agent_tables() + "CREATE TABLE idx_trades_open_date (x);");
    const auto before = file_state(file());
    auto db = open_fresh(file());
    ASSERT_FALSE(db.ok());
    EXPECT_NE(db.error().find("idx_trades_open_date"), std::string::npos) << db.error();
    EXPECT_EQ(file_state(file()), before);
    EXPECT_EQ(raw(file()).execAndGet("PRAGMA journal_mode").getString(), "delete");
    EXPECT_EQ(columns_of(file(), "trades").size(), 26u);

    // Without the obstacle the next start upgrades it, rows kept.
    exec_raw(file(), "DROP TABLE idx_trades_open_date");
    ASSERT_TRUE(open_fresh(file()).ok());
    EXPECT_EQ(raw(file()).execAndGet("PRAGMA journal_mode").getString(), "wal");
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM trades WHERE id = 'old-trade'"), 1);
    EXPECT_EQ(count_of(file(), "PRAGMA application_id"), kVexarinApplicationId);
}

}  // namespace
}  // namespace vexarin::database::test
