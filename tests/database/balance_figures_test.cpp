// What the realtime balance snapshot reads of the store: the closed trades of
// the mode summed by SQL (however many there are, whatever the other modes
// hold), the open trades of the mode, the mode and its initial balance, all
// from one read.
#include "database/balance_figures.hpp"
#include "database/ledger_store.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "database/database.hpp"
#include "model/trading_config.hpp"
#include "support/temp_home.hpp"

namespace vexarin::database {
namespace {

class BalanceFiguresTest : public ::testing::Test {
protected:
    void SetUp() override {
        forget_schema_setups_for_testing();
        auto db = Database::open(home_.path() / "vexarin.db");
        ASSERT_TRUE(db) << db.error();
        db_.emplace(std::move(*db));
    }

    Database& db() { return *db_; }

    void set_mode(const std::string& mode) {
        model::GlobalTradingConfig config;
        config.trading_mode = mode;
        ASSERT_TRUE(db().save_global_trading_config(config));
    }

    // A trade whose net P&L is `net`: its realised (and gross) P&L is that
    // plus its fees, as every close books it.
    void trade(const std::string& id, const std::string& status, const std::string& mode, double net,
               double fees = 0.0, double amount = 1.0, std::int64_t open_date = 1'700'000'000'000) {
        SQLite::Statement q(db().connection(),
                            "INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, open_date, status, "
                            "mode, pnl, realized_pnl, net_pnl, total_fees_sol) "
                            "VALUES (?1, 'MintA', 'SYM', 'Token', ?2, 0.001, ?3, ?4, ?5, ?6, ?6, ?7, ?8)");
        q.bind(1, id);
        q.bind(2, amount);
        q.bind(3, open_date);
        q.bind(4, status);
        q.bind(5, mode);
        q.bind(6, net + fees);
        q.bind(7, net);
        q.bind(8, fees);
        q.exec();
    }

    testing::TempHome home_;
    std::optional<Database> db_;
};

TEST_F(BalanceFiguresTest, ClosedTradesOfTheModeAreSummedByTheirNetPnlWithWinsLossesExtremesAndFees) {
    trade("win", "closed", "simulation", 0.5, 0.01);
    trade("loss", "closed", "simulation", -0.2, 0.02);
    trade("even", "closed", "simulation", 0.0, 0.03);
    // A gross gain of 0.004 that its fees made a loss of 0.001.
    trade("eaten", "closed", "simulation", -0.001, 0.005);
    // Other modes, also those that differ only in letter case or spacing, and
    // trades that are not closed, count for nothing.
    trade("real", "closed", "real", 7.0, 1.0);
    trade("capital", "closed", "Simulation", 3.0, 1.0);
    trade("blank", "closed", "simulation ", 3.0, 1.0);
    trade("open", "open", "simulation", 9.0, 1.0);
    trade("partial", "partial", "simulation", 9.0, 1.0);

    auto totals = closed_trade_totals(db(), "simulation");
    ASSERT_TRUE(totals) << totals.error();
    EXPECT_EQ(totals->closed, 4);
    EXPECT_EQ(totals->wins, 1);
    EXPECT_EQ(totals->losses, 2);
    EXPECT_NEAR(totals->realized_pnl_sol, 0.299, 1e-12);
    EXPECT_EQ(totals->best_pnl, 0.5);
    EXPECT_EQ(totals->worst_pnl, -0.2);
    EXPECT_NEAR(totals->fees_sol, 0.065, 1e-12);
}

TEST_F(BalanceFiguresTest, NoClosedTradeGivesZerosAndNoExtremes) {
    trade("real", "closed", "real", 7.0, 1.0);
    auto totals = closed_trade_totals(db(), "simulation");
    ASSERT_TRUE(totals) << totals.error();
    EXPECT_EQ(*totals, ClosedTradeTotals{});
}

TEST_F(BalanceFiguresTest, EveryClosedTradeOfTheModeCountsHoweverManyNewerOnesOtherModesHold) {
    // The oldest close is a simulation trade; ten thousand real ones closed after it.
    trade("sim-old", "closed", "simulation", 0.25);
    SQLite::Statement(db().connection(),
                      "INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, open_date, close_date, status, "
                      "mode, pnl) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
                      "SELECT 'real-' || i, 'MintA', 'SYM', 'Token', 1.0, 0.001, 1, 2 + i, 'closed', 'real', 1.0 FROM n")
        .exec();
    SQLite::Statement(db().connection(), "UPDATE trades SET close_date = 1 WHERE id = 'sim-old'").exec();

    auto totals = closed_trade_totals(db(), "simulation");
    ASSERT_TRUE(totals) << totals.error();
    EXPECT_EQ(totals->closed, 1);
    EXPECT_EQ(totals->realized_pnl_sol, 0.25);
}

TEST_F(BalanceFiguresTest, AModeWithAQuoteIsAValueNotStatementText) {
    trade("sim", "closed", "simulation", 1.0);
    auto totals = closed_trade_totals(db(), "simulation' OR '1'='1");
    ASSERT_TRUE(totals) << totals.error();
    EXPECT_EQ(totals->closed, 0);
    auto open = open_trades_of_mode(db(), "x' OR '1'='1");
    ASSERT_TRUE(open) << open.error();
    EXPECT_TRUE(open->empty());
}

TEST_F(BalanceFiguresTest, OneReadGivesTheStoredModeItsInitialBalanceAndItsOpenTradesNewestFirst) {
    set_mode("real");
    ASSERT_TRUE(db().set_config("initial_balance_real", "9"));
    ASSERT_TRUE(db().set_config("initial_balance_simulation", "10"));
    trade("older", "open", "real", 0.0, 0.0, 1.0, 1'700'000'000'000);
    trade("newer", "partial", "real", 0.0, 0.0, 2.0, 1'700'000'100'000);
    trade("sim", "open", "simulation", 0.0);
    trade("gone", "closed", "real", -0.5, 0.1);

    auto figures = read_balance_figures(db());
    ASSERT_TRUE(figures) << figures.error();
    EXPECT_EQ(figures->trading_mode, "real");
    EXPECT_FALSE(figures->mode_error);
    EXPECT_EQ(figures->initial_balance, 9.0);
    ASSERT_EQ(figures->open_trades.size(), 2u);
    EXPECT_EQ(figures->open_trades[0].id, "newer");
    EXPECT_EQ(figures->open_trades[1].id, "older");
    EXPECT_EQ(figures->closed.closed, 1);
    EXPECT_EQ(figures->closed.realized_pnl_sol, -0.5);
}

// The network fees no trade books, a failed swap's and a token account
// close's, each written once per signature however often it is reported
// (a failed swap's row under the id it has always had): real-mode figures
// carry their sum.
TEST_F(BalanceFiguresTest, TheFeesNoTradeBooksAreCountedOncePerSignatureInRealMode) {
    set_mode("real");
    const std::vector<UntradedFeeRow> rows = {
        {UntradedFee::failed_swap, "FailedSig", "wallet", "t1", 5'000, 1},
        {UntradedFee::account_close, "CloseSig", "wallet", "t1", 5'000, 2},
        {UntradedFee::account_close, "OtherCloseSig", "wallet", "", 7'500, 3},
    };
    for (int round = 0; round < 2; ++round) {
        for (const UntradedFeeRow& row : rows) {
            auto written = record_untraded_fee(db(), row);
            ASSERT_TRUE(written) << written.error();
            EXPECT_EQ(*written, round == 0) << row.signature;
        }
    }
    EXPECT_EQ(db().connection().execAndGet("SELECT COUNT(*) FROM fees_log WHERE id = 'failed-swap:FailedSig'").getInt64(),
              1);
    auto figures = read_balance_figures(db());
    ASSERT_TRUE(figures) << figures.error();
    EXPECT_EQ(std::llround(figures->failed_swap_fees_sol * 1e9), 17'500);
}

TEST_F(BalanceFiguresTest, WithoutStoredSettingsTheModeIsSimulation) {
    SQLite::Statement(db().connection(), "DELETE FROM global_trading_config").exec();
    auto figures = read_balance_figures(db());
    ASSERT_TRUE(figures) << figures.error();
    EXPECT_EQ(figures->trading_mode, "simulation");
}

}  // namespace
}  // namespace vexarin::database
