// The realtime balance snapshot: the worked examples of both modes through
// the real pool (the real mode's chain balance read from a loopback JSON-RPC
// provider and stored the way a real trade's refresh stores it), and the
// open-trade lines and mode formulas on figures put together by hand.
#include "balances/snapshot_calculation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "balances/balance_test_support.hpp"
#include "cache/cache_test_support.hpp"
#include "core/json.hpp"
#include "swap/balance_refresh.hpp"
#include "support/json_rpc_fake.hpp"
#include "wallet/rpc_balance.hpp"

namespace vexarin::balances {
namespace {

using test::kNow;

constexpr double kTol = 1e-9;
// 32 zero bytes in base58: a well-formed public key.
constexpr const char* kWallet = "11111111111111111111111111111111";

class SnapshotCalculationTest : public test::BalancePoolTest {
protected:
    model::RealtimeBalanceSnapshot snapshot(BalanceUpdateTrigger trigger = ManualUpdate{}) {
        auto computed = run(calculate_balance_snapshot(sources(), trigger));
        EXPECT_TRUE(computed) << computed.error();
        return computed ? *computed : model::RealtimeBalanceSnapshot{};
    }

    // Bought 1,000 tokens for 1 SOL at 0.001 with 0.01 SOL of entry fees.
    void example_trade(const std::string& mode) {
        trade("t-example", {{"mode", mode}, {"total_fees_sol", 0.01}, {"original_token_amount", 1000.0}});
        prices_["MintA"] = 0.0012;
    }
};

TEST_F(SnapshotCalculationTest, SimulationCountsTheOpenTradeAtItsCachedPrice) {
    set_mode("simulation");
    set_initial_balance(10.0);
    example_trade("simulation");

    const auto s = snapshot();
    EXPECT_EQ(s.trading_mode, "simulation");
    EXPECT_EQ(s.update_reason, "Manual update");
    EXPECT_EQ(s.timestamp, kNow);
    EXPECT_NEAR(s.unrealized_pnl_sol, 0.19, kTol);  // 1,000 × 0.0012 − 1 − the entry fees
    EXPECT_NEAR(s.locked_sol, 1.0, kTol);
    EXPECT_NEAR(s.total_sol, 10.19, kTol);  // the entry fees were paid
    EXPECT_NEAR(s.available_sol, 9.19, kTol);
    EXPECT_NEAR(s.estimated_fees_sol, 0.005, kTol);
    ASSERT_EQ(s.open_trades_details.size(), 1u);
    EXPECT_NEAR(s.open_trades_details[0].unrealized_pnl_pct, 19.0, 1e-6);
    EXPECT_EQ(s.open_trades_details[0].current_price, 0.0012);
    EXPECT_EQ(s.open_trades, 1);
    EXPECT_EQ(s.total_trades, 1);
}

TEST_F(SnapshotCalculationTest, RealModeAddsThePositionToTheChainBalanceAndDeductsOnlyLedgerLocks) {
    set_mode("real");
    example_trade("real");
    // The wallet holds 9 SOL after the buy: what the post-trade refresh stores.
    testing::JsonRpcFake helius;
    helius.answer("getBalance", testing::RpcAnswer::result(testing::balance_result(9'000'000'000)));
    helius.answer("getTokenAccountsByOwner",
                  testing::RpcAnswer::result(testing::token_accounts_result({}, wallet::PRODUCT_TOKEN_MINT)));
    wallet::RpcBalanceServices rpc;
    rpc.load_settings = [url = helius.url("/?api-key=secret")]() -> core::Result<wallet::SettingsValues> {
        return wallet::SettingsValues{{"HELIUS_RPC_URL", url}};
    };
    rpc.unix_millis = [] { return kNow; };
    swap::BalanceRefreshServices refresh;
    refresh.read_balance = wallet::json_balance_reader(rpc);
    refresh.clock = &clock_;
    const auto stored = cache::test::drive(io_, clock_, swap::update_balance_after_real_trade(*pool_, kWallet, refresh));
    ASSERT_TRUE(stored) << stored.error();
    // A buy of 0.25 SOL is locked in the ledger and not on chain yet.
    ledger_->figures.locked_lamports = 250'000'000;

    const auto s = snapshot();
    EXPECT_EQ(s.trading_mode, "real");
    EXPECT_NEAR(s.unrealized_pnl_sol, 0.19, kTol);
    EXPECT_NEAR(s.locked_sol, 1.0, kTol);
    EXPECT_NEAR(s.total_sol, 10.2, kTol);     // 9 on chain + 1,000 × 0.0012 held
    EXPECT_NEAR(s.available_sol, 8.75, kTol);  // the open trade's SOL already left the chain balance
}

TEST_F(SnapshotCalculationTest, ClosedTradesOfTheModeMakeTheStatisticsByTheirNetPnl) {
    set_mode("simulation");
    set_initial_balance(10.0);
    trade("win", {{"status", std::string("closed")}, {"pnl", 0.62}, {"net_pnl", 0.6}, {"total_fees_sol", 0.02}});
    trade("loss", {{"status", std::string("closed")}, {"pnl", -0.17}, {"net_pnl", -0.2}, {"total_fees_sol", 0.03}});
    trade("even", {{"status", std::string("closed")}, {"pnl", 0.0}, {"net_pnl", 0.0}});
    // Fees turned a small gain into a loss: the balance lost SOL on it.
    trade("eaten", {{"status", std::string("closed")}, {"pnl", 0.001}, {"net_pnl", -0.004}, {"total_fees_sol", 0.005}});
    trade("other", {{"status", std::string("closed")}, {"pnl", 5.0}, {"net_pnl", 5.0}, {"mode", std::string("Simulation")}});
    ledger_->figures.fees_lamports = 5'000'000;

    const auto s = snapshot(TradeClosed{"loss", -0.2});
    EXPECT_EQ(s.update_reason, "Trade closed: loss (P&L: -0.2 SOL)");
    EXPECT_EQ(s.closed_trades, 4);
    EXPECT_EQ(s.winning_trades, 1);
    EXPECT_EQ(s.losing_trades, 2);
    EXPECT_EQ(s.total_trades, 4);
    EXPECT_NEAR(s.win_rate, 25.0, 1e-9);
    EXPECT_NEAR(s.realized_pnl_sol, 0.396, kTol);
    EXPECT_NEAR(s.avg_trade_pnl, 0.396 / 4.0, kTol);
    EXPECT_EQ(s.best_trade_pnl, 0.6);
    EXPECT_EQ(s.worst_trade_pnl, -0.2);
    EXPECT_NEAR(s.total_sol, 10.396, kTol);
}

TEST_F(SnapshotCalculationTest, FeesAreTheModesBookedTradeFeesCountedOnce) {
    // The ledger's fee log records the fees the trades booked (of both modes).
    ledger_->figures.fees_lamports = 1'910'000;
    trade("sim-closed", {{"status", std::string("closed")}, {"net_pnl", 0.1}, {"total_fees_sol", 0.001055}});
    trade("real-closed", {{"status", std::string("closed")},
                          {"net_pnl", 0.1},
                          {"total_fees_sol", 0.000015},
                          {"mode", std::string("real")}});
    set_initial_balance(10.0);

    set_mode("simulation");
    EXPECT_NEAR(snapshot().total_fees_sol, 0.001055, kTol);
    set_mode("real");
    EXPECT_NEAR(snapshot().total_fees_sol, 0.000015, kTol);  // no simulated fee shows as real
}

// The simulated wallet pays every fee booked: on the trades it closed (their
// net P&L) and on those still open. After closes, steps and price moves,
//   available − unrealised = initial − invested in open trades − their fees + Σ net,
// to the lamport, and the total is that plus what the open positions hold.
TEST_F(SnapshotCalculationTest, TheSimulatedBalancePaysEveryBookedFeeToTheLamport) {
    set_mode("simulation");
    set_initial_balance(10.0);
    // Four closed trades, 0.0013 SOL of fees between them.
    trade("c1", {{"status", std::string("closed")}, {"pnl", 0.12}, {"net_pnl", 0.1196}, {"total_fees_sol", 0.0004}});
    trade("c2", {{"status", std::string("closed")}, {"pnl", -0.05}, {"net_pnl", -0.0503}, {"total_fees_sol", 0.0003}});
    trade("c3", {{"status", std::string("closed")}, {"pnl", 0.033}, {"net_pnl", 0.0327}, {"total_fees_sol", 0.0003}});
    trade("c4", {{"status", std::string("closed")}, {"pnl", 0.0}, {"net_pnl", -0.0003}, {"total_fees_sol", 0.0003}});
    // An open trade: 0.3 SOL for 300,000 tokens, 0.000655 SOL of entry fees.
    trade("open", {{"mint", std::string("MintO")},
                   {"amount_sol", 0.3},
                   {"buy_price", 0.000001},
                   {"original_token_amount", 300000.0},
                   {"total_fees_sol", 0.000655}});
    // A partial trade: a step sold half for 0.35 SOL; entry and step fees booked.
    trade("part", {{"mint", std::string("MintP")},
                   {"status", std::string("partial")},
                   {"amount_sol", 0.5},
                   {"buy_price", 0.001},
                   {"original_token_amount", 500.0},
                   {"remaining_token_amount", 250.0},
                   {"total_sold_sol", 0.35},
                   {"total_fees_sol", 0.0021}});
    const double net_closed = 0.1196 - 0.0503 + 0.0327 - 0.0003;
    const double open_fees = 0.000655 + 0.0021;
    const auto lamports = [](double sol) { return std::llround(sol * 1e9); };

    for (const auto& [price_o, price_p] : {std::pair{0.0000013, 0.0011}, {0.0000007, 0.0009}, {0.000001, 0.001}}) {
        prices_["MintO"] = price_o;
        prices_["MintP"] = price_p;
        const auto s = snapshot();
        const double held = 300000.0 * price_o + 250.0 * price_p;
        // The step sold half: half the amount and of the fees booked went with it.
        const double part_realized = 0.35 - 0.5 * (0.5 + 0.0021);
        const double unrealized = held + 0.35 - 0.8 - open_fees - part_realized;
        EXPECT_EQ(lamports(s.unrealized_pnl_sol), lamports(unrealized)) << price_o;
        EXPECT_EQ(lamports(s.realized_pnl_sol), lamports(net_closed + part_realized));
        EXPECT_EQ(lamports(s.total_pnl_sol), lamports(s.total_sol - 10.0));
        EXPECT_EQ(lamports(s.available_sol - s.unrealized_pnl_sol), lamports(10.0 - 0.8 + net_closed + part_realized))
            << price_o;
        EXPECT_EQ(lamports(s.total_sol), lamports(10.0 - 0.8 - open_fees + net_closed + 0.35 + held)) << price_o;
        EXPECT_EQ(lamports(s.total_sol - s.locked_sol), lamports(s.available_sol));
        EXPECT_EQ(lamports(s.total_fees_sol), lamports(0.0013));
    }
}

TEST_F(SnapshotCalculationTest, AFailedLedgerCountsNoLedgerFeesAndAnUnreadableBalanceFailsTheSnapshot) {
    set_mode("simulation");
    set_initial_balance(10.0);
    trade("fee", {{"status", std::string("closed")}, {"total_fees_sol", 0.5}});
    ledger_->error = "ledger down";
    EXPECT_NEAR(snapshot().total_fees_sol, 0.5, kTol);

    auto sources_after_close = sources();
    pool_->close();
    auto failed = run(calculate_balance_snapshot(sources_after_close, ManualUpdate{}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("Failed to get initial balance: ", 0), 0u) << failed.error();
}

// ---- the lines and formulas on figures put together by hand

model::TradeRecord line_trade(double amount, double buy_price, double tokens, double fees = 0.0) {
    model::TradeRecord t;
    t.id = "t";
    t.mint = "MintA";
    t.amount_sol = amount;
    t.buy_price = buy_price;
    t.original_token_amount = tokens;
    t.total_fees_sol = fees;
    t.open_date = kNow;
    t.status = model::TradeStatus::open;
    return t;
}

struct LineCase {
    const char* name;
    model::TradeRecord trade;
    std::optional<double> cached;
    double price, pnl, pct;
};

TEST(SnapshotLines, EachOpenTradeIsValuedOnWhatItStillHolds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    model::TradeRecord partial = line_trade(1.0, 0.001, 1000.0);
    partial.status = model::TradeStatus::partial;
    partial.remaining_token_amount = 500.0;
    partial.total_sold_sol = 0.8;
    const std::vector<LineCase> cases = {
        {"not cached: the buy price, tokens from amount / buy price, less the fees booked",
         line_trade(1.0, 0.002, 0.0, 0.01), std::nullopt, 0.002, -0.01, -1.0},
        {"no buy price and no token amount: nothing held", line_trade(1.0, 0.0, 0.0), 0.5, 0.5, -1.0, -100.0},
        {"a cached price that is not a number counts as none", line_trade(1.0, 0.001, 1000.0), nan, 0.001, 0.0, 0.0},
        {"nothing invested: no percentage", line_trade(0.0, 0.001, 0.0), 0.002, 0.002, 0.0, 0.0},
        // The step sold half for 0.8 (realised 0.8 − 0.5); the held half is worth 0.6 of its 0.5.
        {"partly sold: the held tokens at the price less their share of the amount", partial, 0.0012, 0.0012, 0.1,
         10.0},
    };
    for (const auto& c : cases) {
        database::BalanceFigures figures;
        figures.trading_mode = "simulation";
        figures.open_trades = {c.trade};
        const auto cached = c.cached;
        const auto s = compute_snapshot(
            figures, [cached](const std::string&) { return cached; }, {}, kNow);
        ASSERT_EQ(s.open_trades_details.size(), 1u) << c.name;
        const auto& line = s.open_trades_details[0];
        EXPECT_EQ(line.current_price, c.price) << c.name;
        EXPECT_NEAR(line.unrealized_pnl_sol, c.pnl, kTol) << c.name;
        EXPECT_NEAR(line.unrealized_pnl_pct, c.pct, 1e-6) << c.name;
        EXPECT_TRUE(std::isfinite(s.total_sol) && std::isfinite(s.available_sol)) << c.name;
    }
}

TEST(SnapshotLines, DurationsAreWholeMinutes) {
    for (auto [age, minutes] : {std::pair<std::int64_t, std::int64_t>{59'999, 0}, {60'000, 1}, {3'599'999, 59}}) {
        database::BalanceFigures figures;
        figures.trading_mode = "simulation";
        model::TradeRecord t = line_trade(1.0, 0.001, 1000.0);
        t.open_date = kNow - age;
        figures.open_trades = {t};
        EXPECT_EQ(compute_snapshot(figures, {}, {}, kNow).open_trades_details[0].duration_minutes, minutes) << age;
    }
}

TEST(SnapshotFormulas, SimulationLossesBeyondTheBalanceLeaveNothingAvailable) {
    database::BalanceFigures figures;
    figures.trading_mode = "simulation";
    figures.initial_balance = 1.0;
    figures.closed.closed = 1;
    figures.closed.losses = 1;
    figures.closed.realized_pnl_sol = -3.0;
    const auto s = compute_snapshot(figures, {}, {}, kNow);
    EXPECT_EQ(s.total_sol, -2.0);
    EXPECT_EQ(s.available_sol, 0.0);
}

TEST(SnapshotFormulas, WithoutClosedTradesTheExtremesAreWrittenAsNull) {
    database::BalanceFigures figures;
    figures.trading_mode = "simulation";
    const auto s = compute_snapshot(figures, {}, {}, kNow);
    EXPECT_EQ(s.win_rate, 0.0);
    EXPECT_EQ(s.avg_trade_pnl, 0.0);
    const core::OrderedJson written = s;
    EXPECT_TRUE(written["best_trade_pnl"].is_null());
    EXPECT_TRUE(written["worst_trade_pnl"].is_null());
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    const std::vector<std::string> expected = {
        "available_sol", "locked_sol", "total_sol", "realized_pnl_sol", "unrealized_pnl_sol", "total_pnl_sol",
        "total_fees_sol", "estimated_fees_sol", "total_trades", "open_trades", "closed_trades", "winning_trades",
        "losing_trades", "win_rate", "best_trade_pnl", "worst_trade_pnl", "avg_trade_pnl", "open_trades_details",
        "timestamp", "update_reason", "trading_mode"};
    EXPECT_EQ(keys, expected);
}

TEST(SnapshotReasons, EachTriggerNamesItsCause) {
    const std::vector<std::pair<BalanceUpdateTrigger, std::string>> cases = {
        {TradeOpened{"sim-1", 0.5}, "Trade opened: sim-1 (0.5 SOL)"},
        {TradeClosed{"sim-1", 12.0}, "Trade closed: sim-1 (P&L: 12 SOL)"},
        {PriceChange{"So11111111111111111111111111111111111111112", 0.0000001}, "Price update: So111111 @ 0.0000001"},
        {PriceChange{"abc", 2.0}, "Price update: abc @ 2"},
        {BalanceSync{1.25}, "Balance sync: 1.25 SOL"},
        {ManualUpdate{}, "Manual update"},
    };
    for (const auto& [trigger, text] : cases) EXPECT_EQ(update_reason(trigger), text);
}

}  // namespace
}  // namespace vexarin::balances
