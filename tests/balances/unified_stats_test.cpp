// The unified statistics on a real pool over a temporary database: a golden
// record of a seeded store (both modes, more than 2,000 closed trades,
// partial trades, fees, strategies), the edge cases of the figures, the
// initial balance's sources and lines, the current balance, the pool's
// failures, and `get_unified_stats` through the router.
#include "balances/unified_stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "balances/balance_test_support.hpp"
#include "balances/unified_stats_command.hpp"
#include "core/json.hpp"
#include "core/number_text.hpp"
#include "database_pool/pool.hpp"
#include "shell/router.hpp"
#include "swap/swap_intents.hpp"
#include "swap/transaction_fee.hpp"
#include "swap/unanswered_swap.hpp"
#include "support/router_driver.hpp"

namespace vexarin::balances {
namespace {

using database_pool::test::Columns;
using database_pool::test::put_trade;
using test::kNow;

constexpr std::int64_t kT0 = 1'690'000'000'000;
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kCalculatedAt = kNow + 42;

constexpr int kSimClosed = 2400;

// The net P&L of the i-th seeded simulation close: a loss, an even close and two wins.
double seeded_net(int i) {
    static constexpr double kPattern[] = {-0.02, 0.0, 0.03, 0.03};
    return kPattern[i % 4];
}

std::string seeded_id(int i) { return fmt::format("sim-M{}-{}", i % 50, i); }

database::SqlValue seeded_strategy(int i) {
    if (i % 3 == 0) return std::string("alpha");
    if (i % 3 == 1) return std::string("beta");
    return nullptr;
}

class UnifiedStatsTest : public test::BalancePoolTest {
protected:
    // One realtime balance manager whose every snapshot is worth `total_sol`
    // (an initial balance and no trades), or fails.
    std::shared_ptr<RealtimeBalanceManager> manager_worth(std::optional<double> total_sol) {
        BalanceSources sources;
        sources.read_figures = [total_sol]() -> core::Task<core::Result<database::BalanceFigures>> {
            if (!total_sol) co_return core::Error{"Failed to get initial balance: gone"};
            database::BalanceFigures f;
            f.trading_mode = "simulation";
            f.initial_balance = *total_sol;
            co_return f;
        };
        sources.now_millis = [] { return kNow; };
        RealtimeBalanceOptions options;
        options.watch_prices = false;
        return RealtimeBalanceManager::start(io_.get_executor(), sources, options);
    }

    UnifiedStatsSources sources(std::shared_ptr<RealtimeBalanceManager> manager) {
        UnifiedStatsSources s;
        s.manager = [manager] { return manager; };
        s.now_millis = [] { return kCalculatedAt; };
        return s;
    }

    core::Result<model::UnifiedStats> calculate(std::shared_ptr<RealtimeBalanceManager> manager = nullptr) {
        return run(calculate_unified_stats(pool_, sources(std::move(manager))));
    }

    model::UnifiedStats calculated() {
        auto stats = calculate();
        EXPECT_TRUE(stats) << stats.error();
        return stats ? *stats : model::UnifiedStats{};
    }

    // A real buy's intent as the swap writes it, which keeps the start first.
    core::Result<std::int64_t> open_buy_intent(const std::string& trade_id, const std::string& mint,
                                               std::int64_t lamports) {
        return run(swap::open_swap_intent(*pool_, {.side = database::SwapIntentSide::buy,
                                                   .mint = mint,
                                                   .trade_id = trade_id,
                                                   .amount = static_cast<std::uint64_t>(lamports),
                                                   .created_at = kNow}));
    }

    void closed_trade(const std::string& id, Columns columns) {
        columns.emplace_back("status", std::string("closed"));
        columns.emplace_back("close_date", kT0 + kMinute);
        trade(id, std::move(columns));
    }

    // The golden store: 2,400 closed simulation trades of 0.1 SOL (net P&L by
    // seeded_net; 0.001 SOL of fees each, so the gross P&L is 0.001 higher;
    // 30 minutes each, a minute apart; strategies alpha, beta and none in
    // turn), 3 open and 2 partial simulation trades, one cancelled, and
    // 100 large real trades closed after all of them.
    void seed_golden_store() {
        SQLite::Transaction tx(side());
        for (int i = 0; i < kSimClosed; ++i) {
            const double net = seeded_net(i);
            const std::int64_t open = kT0 + i * kMinute;
            put_trade(side(), seeded_id(i),
                      {{"amount_sol", 0.1}, {"mint", fmt::format("M{}", i % 50)}, {"status", std::string("closed")},
                       {"open_date", open},
                       {"close_date", open + 30 * kMinute}, {"net_pnl", net}, {"pnl", net + 0.001},
                       {"final_pnl", net + 0.001}, {"realized_pnl", net + 0.001}, {"total_fees_sol", 0.001},
                       {"strategy", seeded_strategy(i)}, {"symbol", fmt::format("S{}", i)},
                       {"name", fmt::format("Token {}", i)}});
        }
        for (int k = 0; k < 3; ++k) {
            put_trade(side(), fmt::format("open-{}", k),
                      {{"amount_sol", 1.0}, {"pnl", 0.2}, {"strategy", std::string("alpha")}});
        }
        for (int k = 0; k < 2; ++k) {
            put_trade(side(), fmt::format("partial-{}", k),
                      {{"amount_sol", 2.0}, {"pnl", 0.5}, {"realized_pnl", 0.3}, {"status", std::string("partial")},
                       {"take_profit_mode", std::string("partial_steps")}, {"strategy", std::string("beta")}});
        }
        put_trade(side(), "cancelled-0", {{"amount_sol", 5.0}, {"status", std::string("cancelled")}});
        for (int k = 0; k < 100; ++k) {
            const std::int64_t open = kT0 + (kSimClosed + k) * kMinute;
            put_trade(side(), fmt::format("real-{}", k),
                      {{"mode", std::string("real")}, {"amount_sol", 3.0}, {"status", std::string("closed")},
                       {"open_date", open}, {"close_date", open + kMinute}, {"net_pnl", 1.0}, {"pnl", 1.0},
                       {"total_fees_sol", 0.5}, {"strategy", std::string("alpha")}});
        }
        put_trade(side(), "real-open", {{"mode", std::string("real")}, {"amount_sol", 9.0}, {"pnl", 9.0}});
        tx.commit();
    }
};

TEST_F(UnifiedStatsTest, GoldenRecordOfTheCurrentModeOverMoreThanTwoThousandClosedTrades) {
    seed_golden_store();
    set_mode("simulation");
    side().exec("UPDATE config SET value = '12.5' WHERE key = 'initial_balance_simulation'");
    database_pool::test::forget_cached_answers(*pool_);

    auto stats = calculate(manager_worth(10.5));
    ASSERT_TRUE(stats) << stats.error();
    const model::UnifiedStats& s = *stats;

    EXPECT_EQ(s.total_trades, 2406);
    EXPECT_EQ(s.open_trades, 3);
    EXPECT_EQ(s.partial_trades, 2);
    EXPECT_EQ(s.closed_trades, kSimClosed);
    EXPECT_EQ(s.trades_included, 2406);
    // Net P&L: 1,200 wins of 0.03, 600 losses of 0.02, 600 even closes.
    EXPECT_EQ(s.wins, 1200);
    EXPECT_EQ(s.losses, 600);
    // The money totals are the balance snapshot's (a manager here over no
    // trades), so the statistics and the balance are one picture.
    EXPECT_EQ(s.total_realized_pnl, 0.0);
    EXPECT_EQ(s.total_unrealized_pnl, 0.0);
    EXPECT_EQ(s.total_pnl, 0.0);
    {
        // Without a snapshot, the store's own sums. A partial trade's pnl
        // (0.5) holds its steps' realised 0.3: the sold tokens count once.
        auto plain = calculate();
        ASSERT_TRUE(plain) << plain.error();
        EXPECT_NEAR(plain->total_realized_pnl, 24.0 + 0.6, 1e-9);
        EXPECT_NEAR(plain->total_unrealized_pnl, 0.6 + 2 * 0.2, 1e-9);
        EXPECT_NEAR(plain->total_pnl, 25.6, 1e-9);
    }
    EXPECT_NEAR(s.total_fees_sol, 2.4, 1e-9);
    EXPECT_NEAR(s.total_volume_sol, 240.0 + 3.0 + 4.0 + 5.0, 1e-9);
    EXPECT_NEAR(s.estimated_fees_sol, 0.252 + 0.0015, 1e-12);
    EXPECT_DOUBLE_EQ(s.win_rate, 50.0);
    EXPECT_NEAR(s.profit_factor, 3.0, 1e-9);
    EXPECT_NEAR(s.average_win_amount, 0.03, 1e-12);
    EXPECT_NEAR(s.average_loss_amount, -0.02, 1e-12);
    EXPECT_NEAR(s.average_trade_duration_minutes, 30.0, 1e-9);
    EXPECT_EQ(s.current_balance_sol, 10.5);
    EXPECT_EQ(s.initial_balance_sol, 12.5);
    EXPECT_EQ(s.calculated_at, kCalculatedAt);

    // The 2,000 most recent closes of the mode (trades 400 to 2,399): the
    // first is a loss of 0.02 from the base of ten amounts (1 SOL).
    EXPECT_NEAR(s.max_drawdown, 2.0, 1e-9);
    ASSERT_TRUE(s.best_trade && s.worst_trade);
    EXPECT_EQ(s.best_trade->id, seeded_id(402));  // the oldest of the 0.03 wins
    EXPECT_NEAR(s.best_trade->pnl, 0.03, 1e-15);
    EXPECT_NEAR(s.best_trade->pnl_percent, 30.0, 1e-9);
    EXPECT_EQ(s.best_trade->strategy, "alpha");
    EXPECT_DOUBLE_EQ(s.best_trade->duration_minutes, 30.0);
    EXPECT_EQ(s.worst_trade->id, seeded_id(2396));  // the newest of the 0.02 losses
    EXPECT_EQ(s.worst_trade->strategy, "default");

    ASSERT_EQ(s.portfolio_evolution.size(), 2001u);
    EXPECT_EQ(s.portfolio_evolution.front().timestamp, kT0 + 400 * kMinute);
    EXPECT_EQ(s.portfolio_evolution.front().portfolio_value, 12.5);
    const auto& last = s.portfolio_evolution.back();
    EXPECT_EQ(last.trade_id, seeded_id(2399));
    EXPECT_EQ(last.trade_count, 2000);
    EXPECT_EQ(last.mint_address, "M49");
    EXPECT_EQ(last.token_symbol, std::optional<std::string>("S2399"));
    // Every close counts: the 400 older ones (100 rounds of −0.02, 0, +0.03,
    // +0.03, 4 SOL) are carried by the first step, the 2,000 listed add 20.
    EXPECT_NEAR(s.portfolio_evolution[1].cumulative_pnl, 4.0 - 0.02, 1e-9);
    EXPECT_NEAR(last.cumulative_pnl, 24.0, 1e-9);
    EXPECT_NEAR(last.portfolio_value, 36.5, 1e-9);

    ASSERT_EQ(s.strategy_performance.size(), 2u);
    struct Line {
        const char* name;
        std::int64_t total;
        double volume;
    };
    for (const Line& l : {Line{"alpha", 803, 83.0}, Line{"beta", 802, 84.0}}) {
        const auto& line = s.strategy_performance.at(l.name);
        EXPECT_EQ(line.strategy_name, l.name);
        EXPECT_EQ(line.total_trades, l.total) << l.name;
        EXPECT_EQ(line.closed_trades, 800) << l.name;
        EXPECT_EQ(line.wins, 400) << l.name;
        EXPECT_EQ(line.losses, 200) << l.name;
        EXPECT_DOUBLE_EQ(line.win_rate, 50.0) << l.name;
        EXPECT_NEAR(line.total_pnl, 8.0, 1e-9) << l.name;
        EXPECT_NEAR(line.average_pnl, 0.01, 1e-12) << l.name;
        EXPECT_NEAR(line.best_trade_pnl, 0.03, 1e-15) << l.name;
        EXPECT_NEAR(line.worst_trade_pnl, -0.02, 1e-15) << l.name;
        EXPECT_NEAR(line.total_volume_sol, l.volume, 1e-9) << l.name;
        EXPECT_NEAR(line.average_duration_minutes, 30.0, 1e-9) << l.name;
    }

    // The same store seen in real mode: only the real trades count, from the
    // wallet's starting balance (not the chain balance it holds now).
    set_mode("real");
    side().exec("UPDATE config SET value = '91' WHERE key = 'initial_balance_real'");
    side().exec("INSERT INTO config (key, value) VALUES ('starting_balance_real', '7')");
    database_pool::test::forget_cached_answers(*pool_);
    const auto real = calculated();
    EXPECT_EQ(real.total_trades, 101);
    EXPECT_EQ(real.closed_trades, 100);
    EXPECT_EQ(real.open_trades, 1);
    EXPECT_EQ(real.wins, 100);
    EXPECT_NEAR(real.total_realized_pnl, 100.0, 1e-9);
    EXPECT_NEAR(real.total_unrealized_pnl, 9.0, 1e-9);
    EXPECT_NEAR(real.total_fees_sol, 50.0, 1e-9);
    EXPECT_TRUE(std::isinf(real.profit_factor));
    EXPECT_EQ(real.initial_balance_sol, 7.0);
    EXPECT_EQ(real.portfolio_evolution.size(), 101u);
    EXPECT_EQ(real.strategy_performance.at("alpha").total_trades, 100);
}

TEST_F(UnifiedStatsTest, FiguresOfSmallStores) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Columns>> closed;
        std::int64_t wins, losses;
        double realized, profit_factor, average_win, average_loss;
        std::int64_t strategy_wins, strategy_losses;
        double best_pnl;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"no trades", {}, 0, 0, 0.0, 0.0, 0.0, 0.0, 0, 0, 0.0},
        {"wins only: an infinite profit factor",
         {{"w1", {{"net_pnl", 0.5}, {"strategy", std::string("s")}}},
          {"w2", {{"net_pnl", 0.25}, {"strategy", std::string("s")}}}},
         2, 0, 0.75, inf, 0.375, 0.0, 2, 0, 0.5},
        {"losses only", {{"l1", {{"net_pnl", -0.5}, {"strategy", std::string("s")}}}}, 0, 1, -0.5, 0.0, 0.0, -0.5,
         0, 1, -0.5},
        // The net P&L decides, whatever the gross and final P&L say.
        {"gross gain, net loss",
         {{"g", {{"pnl", 1.0}, {"final_pnl", 2.0}, {"realized_pnl", 1.0}, {"net_pnl", -0.5},
                 {"strategy", std::string("s")}}}},
         0, 1, -0.5, 0.0, 0.0, -0.5, 0, 1, -0.5},
        {"an even close is neither a win nor a loss, in its strategy too",
         {{"e", {{"pnl", 0.01}, {"net_pnl", 0.0}, {"strategy", std::string("s")}}}},
         0, 0, 0.0, 0.0, 0.0, 0.0, 0, 0, 0.0},
        {"a net P&L of NULL falls back on the realised P&L",
         {{"n", {{"net_pnl", nullptr}, {"realized_pnl", 0.2}, {"strategy", std::string("s")}}}},
         1, 0, 0.2, inf, 0.2, 0.0, 1, 0, 0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        side().exec("DELETE FROM trades");
        for (const auto& [id, columns] : c.closed) closed_trade(id, columns);
        const auto s = calculated();
        EXPECT_EQ(s.closed_trades, static_cast<std::int64_t>(c.closed.size()));
        EXPECT_EQ(s.wins, c.wins);
        EXPECT_EQ(s.losses, c.losses);
        EXPECT_DOUBLE_EQ(s.total_realized_pnl, c.realized);
        EXPECT_EQ(s.profit_factor, c.profit_factor);
        EXPECT_DOUBLE_EQ(s.average_win_amount, c.average_win);
        EXPECT_DOUBLE_EQ(s.average_loss_amount, c.average_loss);
        if (c.closed.empty()) {
            EXPECT_TRUE(s.strategy_performance.empty());
            EXPECT_TRUE(s.portfolio_evolution.empty());
            EXPECT_FALSE(s.best_trade);
            EXPECT_FALSE(s.worst_trade);
            EXPECT_EQ(s.max_drawdown, 0.0);
            EXPECT_EQ(s.win_rate, 0.0);
            EXPECT_EQ(s.estimated_fees_sol, 0.0);
            EXPECT_EQ(s.trades_included, 0);
            continue;
        }
        const auto& line = s.strategy_performance.at("s");
        EXPECT_EQ(line.wins, c.strategy_wins);
        EXPECT_EQ(line.losses, c.strategy_losses);
        ASSERT_TRUE(s.best_trade);
        EXPECT_DOUBLE_EQ(s.best_trade->pnl, c.best_pnl);
        EXPECT_DOUBLE_EQ(s.portfolio_evolution.back().cumulative_pnl, c.realized);
    }
}

TEST_F(UnifiedStatsTest, InitialBalanceOfTheModeAndItsLines) {
    struct Case {
        const char* name;
        std::optional<std::string> mode;  // nothing: no settings row
        std::optional<std::string> stored;  // of the mode's key; nothing: no row
        double expected;
        std::vector<std::string> lines;
        std::optional<std::string> chain = std::nullopt;  // initial_balance_real; nothing: no row
    };
    const std::string p = "📊 [PORTFOLIO-DEBUG] ";
    const Case cases[] = {
        {"simulation, stored", "simulation", "12.5", 12.5,
         {p + "Trading mode: simulation, config_key: initial_balance_simulation",
          p + "Config value: '12.5', parsed: 12.5", p + "Final initial_balance_sol: 12.5"}},
        {"real, stored", "real", "3", 3.0,
         {p + "Trading mode: real, config_key: starting_balance_real", p + "Config value: '3', parsed: 3",
          p + "Final initial_balance_sol: 3"}},
        {"real without a stored value or a chain balance", "real", std::nullopt, 0.0,
         {p + "Trading mode: real, config_key: starting_balance_real",
          p + "Config key 'starting_balance_real' NOT FOUND in database", p + "Final initial_balance_sol: 0"}},
        {"real without a stored value, before any real trade", "real", std::nullopt, 6.5,
         {p + "Trading mode: real, config_key: starting_balance_real",
          p + "Config key 'starting_balance_real' NOT FOUND in database",
          p + "Starting balance from the books: 6.5", p + "Final initial_balance_sol: 6.5"},
         "6.5"},
        {"simulation without a stored value", "simulation", std::nullopt, 10.0,
         {p + "Trading mode: simulation, config_key: initial_balance_simulation",
          p + "Config key 'initial_balance_simulation' NOT FOUND in database", p + "Final initial_balance_sol: 10"}},
        {"real, not a number", "real", "lots", 10.0,
         {p + "Trading mode: real, config_key: starting_balance_real", p + "Config value: 'lots', parsed: 10",
          p + "Final initial_balance_sol: 10"}},
        {"blanks around the number", "real", " 3", 10.0,
         {p + "Trading mode: real, config_key: starting_balance_real", p + "Config value: ' 3', parsed: 10",
          p + "Final initial_balance_sol: 10"}},
        {"not finite", "simulation", "inf", 10.0,
         {p + "Trading mode: simulation, config_key: initial_balance_simulation",
          p + "Config value: 'inf', parsed: 10", p + "Final initial_balance_sol: 10"}},
        {"no settings at all", std::nullopt, "4", 10.0,
         {p + "No trading config found", p + "Final initial_balance_sol: 10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mode) {
            set_mode(*c.mode);
        } else {
            side().exec("DELETE FROM global_trading_config");
        }
        const std::string key = c.mode == "real" ? "starting_balance_real" : "initial_balance_simulation";
        side().exec("DELETE FROM config WHERE key LIKE 'initial_balance_%' OR key = 'starting_balance_real'");
        const auto put = [&](const std::string& name, const std::string& value) {
            SQLite::Statement q(side(), "INSERT INTO config (key, value) VALUES (?1, ?2)");
            q.bind(1, name);
            q.bind(2, value);
            q.exec();
        };
        if (c.stored) put(key, *c.stored);
        if (c.chain) put("initial_balance_real", *c.chain);
        database_pool::test::forget_cached_answers(*pool_);
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        const auto s = calculated();
        std::fflush(stdout);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(s.initial_balance_sol, c.expected);
        std::string expected_lines;
        for (const auto& line : c.lines) expected_lines += line + "\n";
        EXPECT_EQ(printed, expected_lines);
    }
}

TEST_F(UnifiedStatsTest, CurrentBalanceFromTheManagerOrZero) {
    EXPECT_EQ(calculated().current_balance_sol, 0.0);  // no manager
    auto failing = calculate(manager_worth(std::nullopt));
    ASSERT_TRUE(failing) << failing.error();
    EXPECT_EQ(failing->current_balance_sol, 0.0);
    auto running = calculate(manager_worth(4.25));
    ASSERT_TRUE(running) << running.error();
    EXPECT_EQ(running->current_balance_sol, 4.25);
}

// The balance card shows current_balance_sol and the portfolio chart its last
// point: after closes that paid fees both are the initial balance plus the
// net P&L, the same figure to the lamport.
TEST_F(UnifiedStatsTest, TheCurrentBalanceAndTheCurveEndAtTheSameNetValue) {
    set_mode("simulation");
    set_initial_balance(10.0);
    closed_trade("c1", {{"pnl", 0.009276812}, {"realized_pnl", 0.009276812}, {"net_pnl", 0.008721812},
                        {"total_fees_sol", 0.000555}});
    closed_trade("c2", {{"pnl", -0.0021}, {"realized_pnl", -0.0021}, {"net_pnl", -0.0026}, {"total_fees_sol", 0.0005},
                        {"close_date", kT0 + 2 * kMinute}});
    RealtimeBalanceOptions options;
    options.watch_prices = false;
    auto manager = RealtimeBalanceManager::start(io_.get_executor(), BalancePoolTest::sources(), options);
    const auto s = calculate(manager);
    ASSERT_TRUE(s) << s.error();
    ASSERT_FALSE(s->portfolio_evolution.empty());
    const auto lamports = [](double sol) { return std::llround(sol * 1e9); };
    EXPECT_EQ(lamports(s->current_balance_sol), lamports(10.0 + 0.008721812 - 0.0026));
    EXPECT_EQ(lamports(s->portfolio_evolution.back().portfolio_value), lamports(s->current_balance_sol));
    EXPECT_EQ(lamports(s->initial_balance_sol + s->total_pnl), lamports(s->current_balance_sol));
}

// The reporter's case: from 10 SOL a real buy and its sale, then another pair
// that lost. After every swap the agent stores the chain balance (the
// post-trade refresh); the wallet's starting balance was kept as the first
// buy's intent was written. The record starts at 10 SOL and its curve ends at
// 10 + the closes' net P&L, which is the balance too, to the lamport, after
// every round: the chain balance is never counted as the start.
TEST_F(UnifiedStatsTest, RealModeStartsWhereTheWalletStartedAfterEveryBuyAndSale) {
    set_mode("real");
    double chain = 10.0;
    const auto store_chain = [&] {
        ASSERT_TRUE(run(database_pool::update_config(*pool_, "initial_balance_real", core::format_float(chain))));
    };
    store_chain();
    RealtimeBalanceOptions options;
    options.watch_prices = false;
    auto manager = RealtimeBalanceManager::start(io_.get_executor(), BalancePoolTest::sources(), options);
    const auto lamports = [](double sol) { return std::llround(sol * 1e9); };

    struct Round {
        const char* id;
        double amount, buy_fee, proceeds, sale_fee;
    };
    const Round rounds[] = {{"real-a", 0.1, 0.000005, 0.117415, 0.00001}, {"real-b", 0.25, 0.000005, 0.2031, 0.00001}};
    double closed_net = 0.0;
    int k = 0;
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.id);
        auto intent = open_buy_intent(r.id, "MintA", lamports(r.amount));
        ASSERT_TRUE(intent) << intent.error();
        chain -= r.amount + r.buy_fee;
        store_chain();
        ASSERT_TRUE(run(swap::settle_swap_intent(*pool_, *intent)));
        chain += r.proceeds - r.sale_fee;
        store_chain();
        const double fees = r.buy_fee + r.sale_fee;
        const double net = r.proceeds - r.amount - fees;
        closed_trade(r.id, {{"mode", std::string("real")}, {"amount_sol", r.amount}, {"total_sold_sol", r.proceeds},
                            {"realized_pnl", net + fees}, {"pnl", net + fees}, {"net_pnl", net},
                            {"total_fees_sol", fees}, {"close_date", kT0 + (++k) * kMinute}});
        closed_net += net;

        const auto s = calculate(manager);
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(lamports(s->initial_balance_sol), 10'000'000'000);
        ASSERT_EQ(s->portfolio_evolution.size(), static_cast<std::size_t>(k + 1));
        EXPECT_EQ(lamports(s->portfolio_evolution.front().portfolio_value), 10'000'000'000);
        EXPECT_EQ(lamports(s->portfolio_evolution.back().portfolio_value), lamports(10.0 + closed_net));
        EXPECT_EQ(lamports(s->current_balance_sol), lamports(10.0 + closed_net));
        EXPECT_EQ(lamports(s->initial_balance_sol + s->total_pnl), lamports(s->current_balance_sol));
    }
}

// The fees no trade books are the wallet's money too: after every full real
// sale the emptied token account is closed (its rent comes back, its 5,000
// lamports of fee do not), and a swap that failed on chain cost its fee. The
// curve ends where the balance card and the statistics' figures stand, to the
// lamport, after every round; a close's fee comes off its own trade's step,
// the failed buy's (booked after every close) off the last one.
TEST_F(UnifiedStatsTest, RealModeCurveCountsTheFeesNoTradeBooksAsTheBalanceDoes) {
    set_mode("real");
    std::int64_t chain = 10'000'000'000;  // lamports
    const auto store_chain = [&] {
        ASSERT_TRUE(run(database_pool::update_config(*pool_, "initial_balance_real",
                                                     core::format_float(static_cast<double>(chain) / 1e9))));
    };
    store_chain();
    RealtimeBalanceOptions options;
    options.watch_prices = false;
    auto manager = RealtimeBalanceManager::start(io_.get_executor(), BalancePoolTest::sources(), options);
    const auto lamports = [](double sol) { return std::llround(sol * 1e9); };
    constexpr std::int64_t kRent = 2'039'280;
    constexpr std::int64_t kCloseFee = 5'000;
    constexpr std::int64_t kFailedBuyFee = 12'345;
    const swap::TransactionFeeReader chain_fee = [](std::string signature) -> core::Task<core::Result<std::uint64_t>> {
        co_return signature == "FailedBuySig" ? std::uint64_t{kFailedBuyFee} : std::uint64_t{kCloseFee};
    };

    struct Round {
        const char* id;
        std::int64_t amount, buy_fee, proceeds, sale_fee;
    };
    const Round rounds[] = {{"real-a", 100'000'000, 5'000, 117'415'000, 10'000},
                            {"real-b", 250'000'000, 5'000, 203'100'000, 10'000},
                            {"real-c", 50'000'000, 5'000, 61'000'000, 10'000}};
    std::int64_t closed_net = 0, untraded = 0, closes = 0;
    std::vector<std::int64_t> expected_steps;
    int k = 0;
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.id);
        auto intent = open_buy_intent(r.id, "MintA", r.amount);
        ASSERT_TRUE(intent) << intent.error();
        chain -= r.amount + r.buy_fee + kRent;  // the token account's rent sits in the account
        store_chain();
        ASSERT_TRUE(run(swap::settle_swap_intent(*pool_, *intent)));
        chain += r.proceeds - r.sale_fee;
        store_chain();
        const std::int64_t fees = r.buy_fee + r.sale_fee;
        const std::int64_t net = r.proceeds - r.amount - fees;
        const auto sol = [](std::int64_t l) { return static_cast<double>(l) / 1e9; };
        closed_trade(r.id, {{"mode", std::string("real")}, {"amount_sol", sol(r.amount)},
                            {"total_sold_sol", sol(r.proceeds)}, {"realized_pnl", sol(net + fees)},
                            {"pnl", sol(net + fees)}, {"net_pnl", sol(net)}, {"total_fees_sol", sol(fees)},
                            {"close_date", kT0 + (++k) * kMinute}});
        // The emptied account's close, booked as the sale books it.
        ASSERT_TRUE(run(swap::book_untraded_fee(*pool_, chain_fee, database::UntradedFee::account_close,
                                                fmt::format("CloseSig-{}", r.id), r.id)));
        chain += kRent - kCloseFee;
        store_chain();
        closed_net += net;
        untraded += kCloseFee;
        closes += kCloseFee;
        expected_steps.push_back(10'000'000'000 + closed_net - closes);
        if (k == 1) {
            // A buy of another token failed on chain: its fee, no trade.
            ASSERT_TRUE(run(swap::book_untraded_fee(*pool_, chain_fee, database::UntradedFee::failed_swap,
                                                    "FailedBuySig", "")));
            chain -= kFailedBuyFee;
            store_chain();
            untraded += kFailedBuyFee;
        }
        database_pool::test::forget_cached_answers(*pool_);

        const std::int64_t now_worth = 10'000'000'000 + closed_net - untraded;
        ASSERT_EQ(chain, now_worth);
        for (const bool with_manager : {true, false}) {
            SCOPED_TRACE(with_manager ? "the balance card's figures" : "the store's own sums");
            const auto s = calculate(with_manager ? manager : nullptr);
            ASSERT_TRUE(s) << s.error();
            EXPECT_EQ(lamports(s->initial_balance_sol), 10'000'000'000);
            EXPECT_EQ(lamports(s->total_realized_pnl), closed_net - untraded);
            EXPECT_EQ(lamports(s->total_fees_sol), 3 * (k * 5'000) + untraded);
            if (with_manager) {
                EXPECT_EQ(lamports(s->current_balance_sol), now_worth);
            }
            const auto& curve = s->portfolio_evolution;
            ASSERT_EQ(curve.size(), static_cast<std::size_t>(k + 1));
            EXPECT_EQ(lamports(curve.front().portfolio_value), 10'000'000'000);
            EXPECT_EQ(lamports(curve.back().portfolio_value), now_worth);
            EXPECT_EQ(lamports(curve.back().cumulative_pnl), closed_net - untraded);
            EXPECT_EQ(lamports(s->initial_balance_sol + s->total_realized_pnl), now_worth);
            // Every step but the last took its own close's fee only: the failed
            // buy was booked after every close.
            for (int i = 1; i < k; ++i) EXPECT_EQ(lamports(curve[i].portfolio_value), expected_steps[i - 1]) << i;
            EXPECT_EQ(lamports(curve.back().trade_pnl), net);
        }
    }
}

// A history of real trades kept before the starting balance was: the chain
// balance stored holds what the trades moved, so the books tell the start,
// and the start-up keeps that figure; a later deposit does not move it.
TEST_F(UnifiedStatsTest, AKeptRealHistoryStartsWhereTheBooksSayTheWalletStarted) {
    set_mode("real");
    closed_trade("real-a", {{"mode", std::string("real")}, {"amount_sol", 0.1}, {"net_pnl", 0.0174},
                            {"pnl", 0.017415}, {"total_fees_sol", 0.000015}});
    side().exec("UPDATE config SET value = '10.0174' WHERE key = 'initial_balance_real'");
    EXPECT_DOUBLE_EQ(calculated().initial_balance_sol, 10.0);

    run(keep_real_starting_balance_at_start(*pool_));
    side().exec("UPDATE config SET value = '11.0174' WHERE key = 'initial_balance_real'");
    const auto s = calculated();
    EXPECT_EQ(s.initial_balance_sol, 10.0);
    EXPECT_EQ(std::llround(s.portfolio_evolution.back().portfolio_value * 1e9), 10'017'400'000);
}

// A history kept before the starting balance was, met while a position is
// held: the chain balance has paid that trade's token account's rent, which
// no book holds. Neither the start nor the next buy keeps the books' figure
// then (it would be low for good); the statistics show it meanwhile. Once the
// position is sold and its account closed (the rent back, the close's fee
// booked), the next start keeps the wallet's true start.
TEST_F(UnifiedStatsTest, AHistoryMetWhileAPositionIsHeldIsKeptOnceItIsSold) {
    set_mode("real");
    constexpr std::int64_t kRent = 2'039'280;
    const auto lamports = [](double sol) { return std::llround(sol * 1e9); };
    const auto store_chain = [&](std::int64_t chain) {
        ASSERT_TRUE(run(database_pool::update_config(*pool_, "initial_balance_real",
                                                     core::format_float(static_cast<double>(chain) / 1e9))));
    };
    const auto kept_start = [&]() -> std::optional<std::string> {
        auto text = run(database_pool::get_config(*pool_, "starting_balance_real"));
        EXPECT_TRUE(text) << text.error();
        return text ? *text : std::nullopt;
    };
    closed_trade("real-a", {{"mode", std::string("real")}, {"amount_sol", 0.1}, {"net_pnl", 0.0174},
                            {"pnl", 0.017415}, {"total_fees_sol", 0.000015}});
    trade("real-o", {{"mode", std::string("real")}, {"amount_sol", 0.1}, {"total_fees_sol", 0.000005},
                     {"original_token_amount", 1000.0}, {"remaining_token_amount", 1000.0}});
    std::int64_t chain = 10'017'400'000 - 100'005'000 - kRent;
    store_chain(chain);

    run(keep_real_starting_balance_at_start(*pool_));
    EXPECT_FALSE(kept_start());
    auto intent = open_buy_intent("real-b", "MintB", 50'000'000);
    ASSERT_TRUE(intent) << intent.error();
    EXPECT_FALSE(kept_start());
    ASSERT_TRUE(run(swap::settle_swap_intent(*pool_, *intent)));
    database_pool::test::forget_cached_answers(*pool_);
    // Meanwhile the books' figure, short of the held account's rent.
    EXPECT_EQ(lamports(calculated().initial_balance_sol), 10'000'000'000 - kRent);

    // Sold for 0.12 at 0.00001 of fee, its account closed for 5,000 lamports.
    side().exec("UPDATE trades SET status = 'closed', close_date = open_date + 60000, total_sold_sol = 0.12, "
                "remaining_token_amount = 0, total_fees_sol = 0.000015, pnl = 0.02, realized_pnl = 0.02, "
                "net_pnl = 0.019985 WHERE id = 'real-o'");
    const swap::TransactionFeeReader close_fee = [](std::string) -> core::Task<core::Result<std::uint64_t>> {
        co_return std::uint64_t{5'000};
    };
    ASSERT_TRUE(run(swap::book_untraded_fee(*pool_, close_fee, database::UntradedFee::account_close, "CloseSig",
                                            "real-o")));
    chain += 120'000'000 - 10'000 + kRent - 5'000;
    store_chain(chain);
    run(keep_real_starting_balance_at_start(*pool_));
    ASSERT_TRUE(kept_start());
    EXPECT_EQ(lamports(*core::parse_f64(*kept_start())), 10'000'000'000);
    database_pool::test::forget_cached_answers(*pool_);
    const auto s = calculated();
    EXPECT_EQ(lamports(s.initial_balance_sol), 10'000'000'000);
    EXPECT_EQ(lamports(s.portfolio_evolution.back().portfolio_value), chain);
}

TEST_F(UnifiedStatsTest, EachCurvePointNamesItsTradesMint) {
    closed_trade("manual", {{"mint", std::string("ManualMint111")}, {"net_pnl", 0.1}});
    closed_trade("sim-1765000000000", {{"mint", std::string("SimMint222")}, {"net_pnl", 0.2}, {"close_date", kT0 + 2 * kMinute}});
    closed_trade("sim-Other-3", {{"mint", std::string("SimMint333")}, {"net_pnl", 0.3}, {"close_date", kT0 + 3 * kMinute}});
    const auto s = calculated();
    ASSERT_EQ(s.portfolio_evolution.size(), 4u);
    EXPECT_EQ(s.portfolio_evolution[1].mint_address, "ManualMint111");
    EXPECT_EQ(s.portfolio_evolution[2].mint_address, "SimMint222");
    EXPECT_EQ(s.portfolio_evolution[3].mint_address, "SimMint333");
}

TEST_F(UnifiedStatsTest, AClosedPoolFailsTheWholeCalculation) {
    pool_->close();
    auto stats = calculate();
    ASSERT_FALSE(stats);
    EXPECT_EQ(stats.error(), "Database pool disconnected");
}

class UnifiedStatsCommandTest : public UnifiedStatsTest {
protected:
    // The reply's text parsed in its own key order, or "error: {text}".
    core::Result<core::OrderedJson> invoke(bool with_pool) {
        shell::CommandRouter router(io_.get_executor());
        UnifiedStatsCommandServices s;
        s.pool = [this, with_pool]() -> core::Task<std::shared_ptr<database_pool::DatabasePool>> {
            co_return with_pool ? pool_ : nullptr;
        };
        s.sources = sources(nullptr);
        register_unified_stats_command(router, s);
        shell::CommandRequest request;
        request.command = "get_unified_stats";
        const auto reply = testing::run_command(router, io_, std::move(request));
        if (!reply.ok) return core::Error{reply.text};
        return core::parse_ordered_json(reply.text);
    }
};

TEST_F(UnifiedStatsCommandTest, AnswersTheRecordInItsKeyOrder) {
    closed_trade("sim-MintW-1", {{"mint", std::string("MintW")}, {"net_pnl", 0.5}, {"strategy", std::string("s")}});
    auto reply = invoke(true);
    ASSERT_TRUE(reply) << reply.error();
    std::vector<std::string> keys;
    for (const auto& item : reply->items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "total_trades", "open_trades", "partial_trades", "closed_trades", "total_realized_pnl",
                        "total_unrealized_pnl", "total_pnl", "current_balance_sol", "initial_balance_sol",
                        "total_fees_sol", "estimated_fees_sol", "wins", "losses", "win_rate", "profit_factor",
                        "max_drawdown", "total_volume_sol", "average_trade_duration_minutes", "average_win_amount",
                        "average_loss_amount", "strategy_performance", "portfolio_evolution", "best_trade",
                        "worst_trade", "calculated_at", "trades_included"}));
    EXPECT_TRUE((*reply)["profit_factor"].is_null());  // infinite
    EXPECT_EQ((*reply)["strategy_performance"]["s"].begin().key(), "strategy_name");
    EXPECT_EQ((*reply)["portfolio_evolution"][1]["mint_address"], "MintW");
    EXPECT_EQ((*reply)["best_trade"].begin().key(), "id");
    EXPECT_EQ((*reply)["calculated_at"], kCalculatedAt);
}

TEST_F(UnifiedStatsCommandTest, WithoutAPoolTheDatabaseIsNotAvailable) {
    auto reply = invoke(false);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Database not available");
}

}  // namespace
}  // namespace vexarin::balances
