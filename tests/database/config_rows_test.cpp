// Trading configuration rows and the key-value balance rows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "db_test_util.hpp"
#include "model/trading_config.hpp"

namespace vexarin::database::test {
namespace {

using model::GlobalTradingConfig;
using model::TimeframeMode;

// Opens one database per test and keeps it open while the tests change the same file through
// exec_raw. They rely on each getter reading the table again, not a copy kept from the opening.
class TradingConfigRowsTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        db_.emplace(open_ok());
    }
    Database& db() { return *db_; }

    // Optional because the database can only be opened in SetUp, once the base fixture has done
    // its own.
    std::optional<Database> db_;
};

// The seeded rows are not the code defaults: the seed says live and bollinger, while a repaired
// global row says timeframe and a missing active strategy reads as rsi. The next test shows that
// other side.
TEST_F(TradingConfigRowsTest, FreshFileReadsTheSeededConfiguration) {
    auto config = db().get_trading_configuration();
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->active_strategy, "bollinger");
    EXPECT_EQ(config->strategies, model::default_strategies());
    const auto& g = config->global;
    EXPECT_DOUBLE_EQ(g.stop_loss_pct, 20.0);
    EXPECT_DOUBLE_EQ(g.score_exit_threshold, 25.0);
    EXPECT_EQ(g.timeframe_mode, TimeframeMode::live);
    EXPECT_EQ(g.timeframe_seconds, 1u);
    EXPECT_EQ(g.take_profit, model::TakeProfitConfig{});

    auto doc = trading_configuration_document(*config);
    EXPECT_EQ(doc["active_strategy"], "bollinger");
    EXPECT_EQ(doc["global_config"]["timeframe_mode"], "live");
    EXPECT_EQ(doc["strategy_configs"].size(), 6u);
    EXPECT_EQ(doc["strategy_configs"]["rsi"]["entry_threshold"], 60.0);
}

TEST_F(TradingConfigRowsTest, MissingRowsAreRepairedOrFallBack) {
    // The one strategy left is there to show that the defaults fill an empty table only and are
    // not merged into a table that has rows.
    exec_raw(file(), "DELETE FROM global_trading_config; DELETE FROM active_strategy; DELETE FROM strategy_configs;"
                     "INSERT INTO strategy_configs (strategy_name, entry_threshold, custom_params) "
                     "VALUES ('only', 1.5, '{\"k\":2}');");
    // The plain getter reports a missing row as an empty value, not an error, and repairs nothing.
    // It has to be asked before get_trading_configuration, which writes the row.
    auto none = db().get_global_trading_config();
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());

    ::testing::internal::CaptureStdout();
    auto config = db().get_trading_configuration();
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(config.ok()) << config.error();
    // Code defaults, written back so that the next read finds them.
    EXPECT_EQ(config->global, GlobalTradingConfig{});
    auto reread = db().get_global_trading_config();
    ASSERT_TRUE(reread.ok() && reread->has_value());
    EXPECT_EQ(**reread, GlobalTradingConfig{});
    EXPECT_EQ((*reread)->timeframe_mode, TimeframeMode::timeframe);
    // No active strategy: "rsi", announced, and nothing written.
    EXPECT_EQ(config->active_strategy, "rsi");
    EXPECT_NE(out.find("⚠️ [DB-GET-CONFIG] No active strategy in DB, falling back to 'rsi'"), std::string::npos);
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM active_strategy"), 0);
    // One stored strategy: only that one.
    ASSERT_EQ(config->strategies.size(), 1u);
    EXPECT_EQ(config->strategies.at("only"), (model::StrategyParameters{1.5, core::Json{{"k", 2}}}));

    // An empty strategy table is filled again with the six defaults, unlike the active strategy,
    // whose fallback is not stored.
    exec_raw(file(), "DELETE FROM strategy_configs");
    auto refilled = db().get_trading_configuration();
    ASSERT_TRUE(refilled.ok());
    EXPECT_EQ(refilled->strategies, model::default_strategies());
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM strategy_configs"), 6);
}

// A NULL cell, and a take-profit or timeframe mode text that is not understood, reads as a fixed
// value instead of failing. That value belongs to the cell and need not be the seeded one: a NULL
// score_exit_threshold gives 40, where the seed is 25.
TEST_F(TradingConfigRowsTest, GlobalRowCellsReadWithTheirNullValues) {
    struct Case {
        const char* update;
        // A plain function pointer is enough, as the lambdas capture nothing.
        void (*check)(const GlobalTradingConfig&);
    };
    const Case cases[] = {
        {"take_profit_config = '{}'", [](const GlobalTradingConfig& g) { EXPECT_EQ(g.take_profit, model::TakeProfitConfig{}); }},
        {"take_profit_config = 'not json'",
         [](const GlobalTradingConfig& g) { EXPECT_EQ(g.take_profit, model::TakeProfitConfig{}); }},
        {"score_exit_threshold = NULL", [](const GlobalTradingConfig& g) { EXPECT_EQ(g.score_exit_threshold, 40.0); }},
        {"timeframe_mode = NULL", [](const GlobalTradingConfig& g) { EXPECT_EQ(g.timeframe_mode, TimeframeMode::live); }},
        {"timeframe_mode = 'Timeframe'",
         [](const GlobalTradingConfig& g) { EXPECT_EQ(g.timeframe_mode, TimeframeMode::live); }},
        {"timeframe_mode = 'timeframe'",
         [](const GlobalTradingConfig& g) { EXPECT_EQ(g.timeframe_mode, TimeframeMode::timeframe); }},
        {"timeframe_seconds = NULL", [](const GlobalTradingConfig& g) { EXPECT_EQ(g.timeframe_seconds, 1u); }},
        {"buy_once_only = NULL, manual_trades_auto_sell_enabled = NULL, score_exit_enabled = NULL",
         [](const GlobalTradingConfig& g) {
             // The value for NULL differs per flag: buy_once_only turns off, the other two turn
             // on.
             EXPECT_FALSE(g.buy_once_only);
             EXPECT_TRUE(g.manual_trades_auto_sell_enabled);
             EXPECT_TRUE(g.score_exit_enabled);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.update);
        // Taken before the update, so that the save at the end of the round puts the whole row
        // back and each case starts from the same cells.
        auto snapshot_row = db().get_global_trading_config();
        exec_raw(file(), std::string("UPDATE global_trading_config SET ") + c.update);
        auto read = db().get_global_trading_config();
        ASSERT_TRUE(read.ok()) << read.error();
        ASSERT_TRUE(read->has_value());
        c.check(**read);
        ASSERT_TRUE(db().save_global_trading_config(**snapshot_row).ok());
    }
}

// The counterpart of the NULL cases: a negative count or a text in a number column fails the whole
// read, and the error names the cell by its index, counted from 0, in the columns read. SQLite
// keeps a text that does not look like a number as text, so 'yes' and 'lots' arrive with the type
// Text.
TEST_F(TradingConfigRowsTest, UnreadableGlobalCellsFailTheRead) {
    struct Case {
        const char* update;
        const char* error;
    };
    const Case cases[] = {
        {"max_trades_per_token = -1", "Integer -1 out of range at index 1"},
        {"trading_enabled = 'yes'", "Invalid column type Text at index: 7, name: trading_enabled"},
        {"buy_amount_sol = 'lots'", "Invalid column type Text at index: 0, name: buy_amount_sol"},
        {"timeframe_seconds = -5", "Integer -5 out of range at index 20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.update);
        exec_raw(file(), std::string("UPDATE global_trading_config SET ") + c.update);
        auto read = db().get_global_trading_config();
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), c.error);
        // A failed read gives no configuration to save back, so the four cells are reset by SQL.
        // The read after it proves the reset worked; otherwise the next case could fail on the
        // cell of this one.
        exec_raw(file(), "UPDATE global_trading_config SET max_trades_per_token = 1, trading_enabled = 1, "
                         "buy_amount_sol = 0.1, timeframe_seconds = 1");
        ASSERT_TRUE(db().get_global_trading_config().ok());
    }
}

TEST_F(TradingConfigRowsTest, SavedConfigurationReadsBackWhole) {
    GlobalTradingConfig g;
    g.buy_amount_sol = 0.75;
    g.max_trades_per_token = 4;
    g.max_concurrent_trades = 9;
    g.take_profit = {"sell_all", 80.0, {{10.0, 50.0}}};
    g.trading_mode = "real";
    g.trading_enabled = false;
    g.score_exit_threshold = 31.0;
    g.priority_fee_sol = 0.001;
    g.timeframe_mode = TimeframeMode::timeframe;
    g.timeframe_seconds = 15;
    g.buy_once_only = true;
    g.manual_trades_auto_sell_enabled = false;
    ASSERT_TRUE(db().save_global_trading_config(g).ok());
    auto read = db().get_global_trading_config();
    ASSERT_TRUE(read.ok() && read->has_value());
    // Compares the whole struct, so a field that the save or the read leaves out shows up here if
    // its value above differs from what the read gives without it.
    EXPECT_EQ(**read, g);
    // The round trip alone would also pass if both sides agreed on another format, so the stored
    // texts are checked too. The mode has to be lower-case "timeframe", since the reader takes
    // other spellings as live.
    auto raw_db = raw(file());
    EXPECT_EQ(raw_db.execAndGet("SELECT timeframe_mode FROM global_trading_config").getString(), "timeframe");
    EXPECT_EQ(raw_db.execAndGet("SELECT take_profit_config FROM global_trading_config").getString(),
              R"({"mode":"sell_all","sell_all_at_pct":80.0,"steps":[{"profit_pct":10.0,"sell_percentage":50.0}]})");
}

// A save over an existing row must keep created_at and move updated_at. The row is deleted first
// so that the first save creates it and its time is known to come from the save, not from the
// seed.
TEST_F(TradingConfigRowsTest, SavesKeepTheFirstCreationTime) {
    exec_raw(file(), "DELETE FROM global_trading_config");
    ASSERT_TRUE(db().save_global_trading_config(GlobalTradingConfig{}).ok());
    const auto created = count_of(file(), "SELECT created_at FROM global_trading_config");
    {
        // The shift lasts for this block only; the second save is made as if a minute later.
        ClockShift later(60'000);
        ASSERT_TRUE(db().save_global_trading_config(GlobalTradingConfig{}).ok());
    }
    EXPECT_EQ(count_of(file(), "SELECT COUNT(*) FROM global_trading_config"), 1);
    EXPECT_GT(created, 1'000'000'000'000);  // milliseconds
    EXPECT_EQ(count_of(file(), "SELECT created_at FROM global_trading_config"), created);
    // At least, not exactly, 60'000 more: real time also passes between the two saves.
    EXPECT_GE(count_of(file(), "SELECT updated_at FROM global_trading_config"), created + 60'000);

    // The keys are given as b, a and stored as a, b, so equal parameters give equal text whatever
    // order they were built in.
    const model::StrategyParameters p{12.0, core::Json{{"b", 1}, {"a", 2}}};
    ASSERT_TRUE(db().save_strategy_config("mine", p).ok());
    const auto s_created = count_of(file(), "SELECT created_at FROM strategy_configs WHERE strategy_name = 'mine'");
    EXPECT_GT(s_created, 1'000'000'000'000);  // milliseconds
    {
        ClockShift later(60'000);
        ASSERT_TRUE(db().save_strategy_config("mine", p).ok());
    }
    EXPECT_EQ(count_of(file(), "SELECT created_at FROM strategy_configs WHERE strategy_name = 'mine'"), s_created);
    EXPECT_GE(count_of(file(), "SELECT updated_at FROM strategy_configs WHERE strategy_name = 'mine'"),
              s_created + 60'000);
    EXPECT_EQ(raw(file()).execAndGet("SELECT custom_params FROM strategy_configs WHERE strategy_name = 'mine'").getString(),
              R"({"a":2,"b":1})");
}

TEST_F(TradingConfigRowsTest, CountsBeyondTheDatabaseRangeAreRefused) {
    GlobalTradingConfig g;
    // 2^64 - 1 does not fit SQLite's signed 64-bit integers. Converted without a check it would be
    // stored as -1, and a negative count makes the row unreadable, so the save has to refuse it
    // and name the field.
    g.max_concurrent_trades = std::numeric_limits<std::uint64_t>::max();
    auto st = db().save_global_trading_config(g);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find("max_concurrent_trades"), std::string::npos);
    auto read = db().get_global_trading_config();
    ASSERT_TRUE(read.ok() && read->has_value());
    EXPECT_EQ((*read)->max_concurrent_trades, 3u);  // the previous row stays
}

// Names are ordered by their bytes, so upper-case "B" comes before "a" and "b" is at index 2. The
// parameters need not be an object: the row with '[]' is read as well.
TEST_F(TradingConfigRowsTest, StrategyRowsReadInNameOrderAndFailOnBadParameters) {
    exec_raw(file(), "DELETE FROM strategy_configs;"
                     "INSERT INTO strategy_configs (strategy_name, entry_threshold, custom_params) VALUES "
                     "('b', 2, '{\"y\":true}'), ('B', 3, '[]'), ('a', 1.5, '{}');");
    auto all = db().get_all_strategy_configs();
    ASSERT_TRUE(all.ok()) << all.error();
    std::vector<std::string> names;
    for (const auto& [name, p] : *all) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(all->at(2).second, (model::StrategyParameters{2.0, core::Json{{"y", true}}}));

    auto one = db().get_strategy_config("a");
    ASSERT_TRUE(one.ok() && one->has_value());
    EXPECT_EQ((*one)->entry_threshold, 1.5);
    auto missing = db().get_strategy_config("zzz");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());

    // One row with broken JSON fails not only its own read but also the list and the full
    // configuration: no reader skips the row or puts defaults in its place.
    exec_raw(file(), "UPDATE strategy_configs SET custom_params = 'oops' WHERE strategy_name = 'b'");
    auto bad = db().get_strategy_config("b");
    ASSERT_FALSE(bad.ok());
    // rfind from position 0 tests for a prefix. What follows is the JSON parser's own message and
    // is left open.
    EXPECT_EQ(bad.error().rfind("Conversion error from type Text at index: 1, JSON parse error: ", 0), 0u)
        << bad.error();
    EXPECT_FALSE(db().get_all_strategy_configs().ok());
    EXPECT_FALSE(db().get_trading_configuration().ok());
}

TEST_F(TradingConfigRowsTest, ActiveStrategyIsStoredWithMilliseconds) {
    ASSERT_TRUE(db().set_active_strategy("momentum").ok());
    auto active = db().get_active_strategy();
    ASSERT_TRUE(active.ok());
    EXPECT_EQ(active->value_or(""), "momentum");
    // Above 10^12 only a count of milliseconds fits: the present time in seconds is about 1.7 *
    // 10^9.
    EXPECT_GT(count_of(file(), "SELECT updated_at FROM active_strategy"), 1'000'000'000'000);
    exec_raw(file(), "DELETE FROM active_strategy");
    // This getter leaves the absence visible; the fallback to "rsi" belongs to
    // get_trading_configuration.
    auto none = db().get_active_strategy();
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
}

// Adds direct access to the mode and to the key-value rows, past the checks of the store, so that
// tests can plant values the store would refuse to write.
class BalanceRowsTest : public TradingConfigRowsTest {
protected:
    void set_mode(const std::string& mode) {
        exec_raw(file(), "UPDATE global_trading_config SET trading_mode = '" + mode + "'");
    }
    // Adds the key or replaces its value. Both are pasted into the statement, so neither may
    // contain a single quote.
    void set_value(const std::string& key, const std::string& value) {
        exec_raw(file(), "INSERT OR REPLACE INTO config (key, value) VALUES ('" + key + "', '" + value + "')");
    }
    // The key must exist: without a row there is no column to read.
    std::string value_of(const std::string& key) {
        return raw(file()).execAndGet("SELECT value FROM config WHERE key = '" + key + "'").getString();
    }
    // An empty result means that no balance is stored; a failed read also returns empty but fails
    // the test first.
    std::optional<double> initial() {
        auto r = db().get_initial_balance();
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : std::nullopt;
    }
};

// The mode selects the key, and the two keys differ when their row is missing: real gives no
// balance, simulation gives 10. Without any global row the simulation key is used.
TEST_F(BalanceRowsTest, InitialBalanceFollowsTheModeKeyRule) {
    EXPECT_EQ(initial(), 10.0);
    set_mode("real");
    EXPECT_EQ(initial(), 0.0);
    exec_raw(file(), "DELETE FROM config WHERE key = 'initial_balance_real'");
    EXPECT_EQ(initial(), std::nullopt);
    // Only the exact lower-case mode selects the real key.
    set_value("initial_balance_simulation", "7.5");
    for (const char* mode : {"REAL", "Real", "simulation", ""}) {
        set_mode(mode);
        EXPECT_EQ(initial(), 7.5) << mode;
    }
    // The 10 here is the fallback, not the seed: the row held 7.5 until it was deleted.
    exec_raw(file(), "DELETE FROM config WHERE key = 'initial_balance_simulation'");
    EXPECT_EQ(initial(), 10.0);
    exec_raw(file(), "DELETE FROM global_trading_config");
    set_value("initial_balance_simulation", "4");
    EXPECT_EQ(initial(), 4.0);
}

// The whole text has to be a finite number. A leading space already spoils it, and "inf" and "NaN"
// are refused although they name floating-point values; each of these reads as 10, like a missing
// row.
TEST_F(BalanceRowsTest, StoredTextsReadAsNumbersOrTen) {
    const std::pair<const char*, double> cases[] = {
        {"3.5", 3.5}, {"5e2", 500.0}, {"-0.25", -0.25}, {"abc", 10.0},
        {" 3.5", 10.0}, {"", 10.0}, {"inf", 10.0}, {"NaN", 10.0},
    };
    for (const auto& [text, expected] : cases) {
        set_value("initial_balance_simulation", text);
        EXPECT_EQ(initial(), expected) << "'" << text << "'";
    }
}

TEST_F(BalanceRowsTest, StoredAmountsUseTheShortestText) {
    // 10.0 comes last on purpose: its text "10" is what the simulation key must still hold after
    // the real-mode save below.
    const std::pair<double, const char*> cases[] = {{3.0, "3"}, {12.5, "12.5"}, {0.0001, "0.0001"}, {10.0, "10"}};
    for (const auto& [amount, text] : cases) {
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(db().store_initial_balance(amount).ok());
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(value_of("initial_balance_simulation"), text);
        // The whole output is compared, so the message shows the amount exactly as it is stored,
        // and nothing else is printed.
        EXPECT_EQ(out, std::string("💰 Stored initial balance for simulation mode: ") + text + " SOL\n");
    }
    // From here on the save goes to the real key and must leave the simulation key alone.
    set_mode("real");
    ASSERT_TRUE(db().store_initial_balance(2.25).ok());
    EXPECT_EQ(value_of("initial_balance_real"), "2.25");
    EXPECT_EQ(initial(), 2.25);
    EXPECT_EQ(value_of("initial_balance_simulation"), "10");

    ASSERT_TRUE(db().update_wallet_sol_balance(1.5).ok());
    EXPECT_EQ(value_of("wallet_sol_balance_real"), "1.5");
    auto wallet = db().get_config("wallet_sol_balance_real");
    ASSERT_TRUE(wallet.ok());
    EXPECT_EQ(wallet->value_or(""), "1.5");
    auto absent = db().get_config("no-such-key");
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(absent->has_value());
}

TEST_F(BalanceRowsTest, NonFiniteAmountsAreRefused) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(db().store_initial_balance(bad).ok());
        EXPECT_FALSE(db().update_wallet_sol_balance(bad).ok());
    }
    // The seeds are written "10.0" and "0.0", while a save would write "10" and "0". The unchanged
    // spelling therefore shows that no refused call touched the rows.
    EXPECT_EQ(value_of("initial_balance_simulation"), "10.0");
    EXPECT_EQ(value_of("wallet_sol_balance_real"), "0.0");
}

// The store is the last line for every caller: a balance below 0 is refused
// there too, and the row keeps its value.
TEST_F(BalanceRowsTest, AWalletBalanceBelowZeroIsRefusedByTheStore) {
    // The second case is the smallest step below 0, one lamport (10^-9 SOL). It must be refused
    // without rounding to 0, and the message has to spell it out instead of using an exponent.
    const std::pair<double, const char*> cases[] = {
        {-1.0, "Wallet balance must be 0 or more, got -1 SOL"},
        {-0.000000001, "Wallet balance must be 0 or more, got -0.000000001 SOL"},
    };
    for (const auto& [bad, error] : cases) {
        SCOPED_TRACE(bad);
        const auto refused = db().update_wallet_sol_balance(bad);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), error);
    }
    EXPECT_EQ(value_of("wallet_sol_balance_real"), "0.0");
    // 0 itself is allowed, and the text changing from "0.0" to "0" proves the write. The mode is
    // still the seeded one, not real, so the wallet balance goes to the real key whatever the
    // mode.
    ASSERT_TRUE(db().update_wallet_sol_balance(0.0).ok());
    EXPECT_EQ(value_of("wallet_sol_balance_real"), "0");
}

// Opening a file adds the seed rows that are missing and never overwrites one that exists, so a
// balance the user set stays while a deleted key returns with its seed.
TEST_F(BalanceRowsTest, UserBalancesSurviveEveryOpening) {
    set_value("initial_balance_simulation", "3.5");
    exec_raw(file(), "DELETE FROM config WHERE key = 'initial_sol_balance'");
    { auto again = open_fresh(file()); ASSERT_TRUE(again.ok()); }
    EXPECT_EQ(value_of("initial_balance_simulation"), "3.5");
    EXPECT_EQ(value_of("initial_sol_balance"), "10.0");  // a deleted seed comes back
}

}  // namespace
}  // namespace vexarin::database::test
