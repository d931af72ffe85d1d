// The in-memory figures of the unified statistics: the drawdown's order and base, the best and worst trade among
// equals, the portfolio curve's order, dates and gaps, and the strategy lines.
#include "balances/stats_figures.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vexarin::balances {
namespace {

using database::RecentClosedTrade;

RecentClosedTrade closed(std::string id, double amount, double pnl, std::optional<std::int64_t> close_date,
                         std::int64_t open_date = 1'700'000'000'000) {
    RecentClosedTrade t;
    t.id = std::move(id);
    t.symbol = "SYM-" + t.id;
    t.name = "Name " + t.id;
    t.amount_sol = amount;
    t.pnl = pnl;
    t.open_date = open_date;
    t.close_date = close_date;
    return t;
}

TEST(TradeSummaryOf, PercentDurationAndStrategy) {
    auto t = closed("a", 2.0, 0.5, 1'700'000'090'000, 1'700'000'000'000);
    t.strategy = "rsi";
    const auto s = trade_to_summary(t);
    EXPECT_EQ(s.id, "a");
    EXPECT_EQ(s.symbol, "SYM-a");
    EXPECT_DOUBLE_EQ(s.pnl_percent, 25.0);
    EXPECT_DOUBLE_EQ(s.duration_minutes, 1.5);
    EXPECT_EQ(s.strategy, "rsi");
    EXPECT_EQ(s.close_date, std::optional<std::int64_t>(1'700'000'090'000));

    const auto bare = trade_to_summary(closed("b", 0.0, 0.5, std::nullopt));
    EXPECT_EQ(bare.pnl_percent, 0.0);
    EXPECT_EQ(bare.duration_minutes, 0.0);
    EXPECT_EQ(bare.strategy, "default");
    EXPECT_EQ(bare.close_date, std::nullopt);
}

TEST(MaxDrawdown, BaseOrderAndPeak) {
    struct Case {
        const char* name;
        std::vector<RecentClosedTrade> trades;
        double expected;
    };
    const Case cases[] = {
        {"no trades", {}, 0.0},
        {"one losing trade of 1 SOL", {closed("a", 1.0, -0.5, 10)}, 50.0},
        // Listed newest first, walked by close date: the loss comes after the
        // gain, so it falls from the raised peak 1.5 (base 1 + 1 SOL of amounts).
        {"walked by close date, not list order",
         {closed("late", 0.0, -0.75, 30), closed("early", 1.0, 0.5, 20)},
         50.0},
        {"equal close dates by id", {closed("b", 0.5, -0.5, 5), closed("a", 0.5, 0.5, 5)}, 100.0 * 0.5 / 1.5},
        {"amounts summing to 0: the first amount counts ten times", {closed("a", 0.2, 0.0, 1), closed("b", -0.2, -1.0, 2)}, 50.0},
        {"a peak never above 0 measures nothing", {closed("a", -1.0, -0.5, 1), closed("b", 0.0, -0.5, 2)}, 0.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(calculate_max_drawdown(c.trades), c.expected, 1e-9) << c.name;
}

TEST(BestAndWorst, EqualValuesPickTheOlderBestAndTheNewerWorst) {
    // Newest first.
    const std::vector<RecentClosedTrade> trades = {closed("n1", 1.0, -0.2, 40), closed("n2", 1.0, 0.3, 30),
                                                   closed("n3", 1.0, -0.2, 20), closed("n4", 1.0, 0.3, 10)};
    const auto picked = best_and_worst(trades);
    ASSERT_TRUE(picked.best && picked.worst);
    EXPECT_EQ(picked.best->id, "n4");
    EXPECT_EQ(picked.worst->id, "n1");
    EXPECT_FALSE(best_and_worst({}).best);
    EXPECT_FALSE(best_and_worst({}).worst);
}

TEST(PortfolioCurve, OrderDatesAndGaps) {
    // Each point names its trade's mint, whatever the id looks like (a
    // manual trade's id names none, a simulated one's "sim-{mint}-…" may not).
    const auto of_mint = [](RecentClosedTrade t, const char* mint) {
        t.mint = mint;
        return t;
    };
    auto with_image = of_mint(closed("sim-MintB-2", 1.0, 0.25, 1'700'000'200'000), "MintBRealMint");
    with_image.token_image_url = "https://img.example/b.png";
    const std::vector<RecentClosedTrade> trades = {
        with_image,
        // Held in seconds: plotted in milliseconds, between the two others.
        of_mint(closed("manual-9", 1.0, -0.5, 1'700'000'100, 1'699'999'000'000), "MintS"),
        of_mint(closed("no-date", 1.0, 2.0, std::nullopt, 1'600'000'000'000), "MintN"),
        of_mint(closed("a_1", 1.0, 1.0, 1'700'000'050'000), "MintA"),
    };
    const auto curve = portfolio_evolution(trades, 10.0);
    ASSERT_EQ(curve.size(), 4u);

    // The start: the open date of the first trade in curve order (the one
    // without a close date sorts first), as stored.
    EXPECT_EQ(curve[0].trade_id, "initial");
    EXPECT_EQ(curve[0].timestamp, 1'600'000'000'000);
    EXPECT_EQ(curve[0].portfolio_value, 10.0);
    EXPECT_EQ(curve[0].trade_count, 0);
    EXPECT_EQ(curve[0].mint_address, "");
    EXPECT_EQ(curve[0].token_symbol, std::nullopt);

    struct Point {
        const char* id;
        std::int64_t timestamp;
        double cumulative;
        std::int64_t count;
        const char* mint;
        double trade_pnl;
    };
    // The undated trade's 2 SOL is in every sum and takes place 1.
    const Point expected[] = {
        {"a_1", 1'700'000'050'000, 3.0, 2, "MintA", 1.0},
        {"manual-9", 1'700'000'100'000, 2.5, 3, "MintS", -0.5},
        {"sim-MintB-2", 1'700'000'200'000, 2.75, 4, "MintBRealMint", 0.25},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& p = curve[i + 1];
        const auto& e = expected[i];
        EXPECT_EQ(p.trade_id, e.id);
        EXPECT_EQ(p.timestamp, e.timestamp) << e.id;
        EXPECT_DOUBLE_EQ(p.cumulative_pnl, e.cumulative) << e.id;
        EXPECT_DOUBLE_EQ(p.portfolio_value, 10.0 + e.cumulative) << e.id;
        EXPECT_EQ(p.trade_count, e.count) << e.id;
        EXPECT_EQ(p.mint_address, e.mint) << e.id;
        EXPECT_EQ(p.trade_pnl, e.trade_pnl) << e.id;
        EXPECT_EQ(p.token_symbol, std::optional<std::string>(std::string("SYM-") + e.id));
        EXPECT_EQ(p.token_name, std::optional<std::string>(std::string("Name ") + e.id));
    }
    EXPECT_EQ(curve[1].token_image, std::nullopt);
    EXPECT_EQ(curve[3].token_image, std::optional<std::string>("https://img.example/b.png"));

    EXPECT_TRUE(portfolio_evolution({}, 10.0).empty());
}

// The fees no trade books come off the curve where they were paid: the first
// step at or after their booking, their own trade's step at the latest, the
// last step when booked after every close; the trade's own P&L stays its own.
TEST(PortfolioCurve, FeesNoTradeBooksComeOffTheStepWhereTheyWerePaid) {
    constexpr std::int64_t t = 1'700'000'000'000;
    // Closed a minute apart; b's date held in seconds.
    const std::vector<RecentClosedTrade> trades = {closed("a", 1.0, 0.5, t + 60'000),
                                                   closed("b", 1.0, 0.25, (t + 120'000) / 1000),
                                                   closed("c", 1.0, -0.125, t + 180'000)};
    struct Case {
        const char* name;
        database::UntradedFeeEntry fee;
        std::size_t step;  // the first point (1: a) whose value has the fee off
    };
    const Case cases[] = {
        {"booked before every listed close", {t - 3'600'000, "", 7'000}, 1},
        {"booked with a close", {t + 120'000, "", 7'000}, 2},
        {"booked between two closes", {t + 150'000, "", 7'000}, 3},
        {"booked after every close", {t + 3'600'000, "", 7'000}, 3},
        {"an account close after its sale", {t + 90'000, "a", 5'000}, 1},
        {"paid for a trade not listed", {t + 90'000, "older", 5'000}, 2},
        {"a failed sale of a trade closed later", {t + 30'000, "c", 5'000}, 1},
    };
    const double values[] = {10.5, 10.75, 10.625};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto curve = portfolio_evolution(trades, 10.0, 0.0, {c.fee});
        ASSERT_EQ(curve.size(), 4u);
        EXPECT_EQ(curve[0].portfolio_value, 10.0);
        const double fee = static_cast<double>(c.fee.lamports) / 1e9;
        for (std::size_t i = 1; i < curve.size(); ++i) {
            const double off = i >= c.step ? fee : 0.0;
            EXPECT_DOUBLE_EQ(curve[i].portfolio_value, values[i - 1] - off) << i;
            EXPECT_DOUBLE_EQ(curve[i].cumulative_pnl, values[i - 1] - 10.0 - off) << i;
        }
        EXPECT_EQ(curve[c.step].trade_pnl, trades[c.step - 1].pnl);
    }

    // Several at once, the older trades' P&L carried by the first step too.
    const auto curve = portfolio_evolution(
        trades, 10.0, 1.0, {{t, "", 1'000}, {t + 61'000, "a", 2'000}, {t + 200'000, "", 4'000}, {t + 60'000, "", 8'000}});
    ASSERT_EQ(curve.size(), 4u);
    EXPECT_NEAR(curve[1].portfolio_value, 11.5 - 11e-6, 1e-12);
    EXPECT_NEAR(curve[2].portfolio_value, 11.75 - 11e-6, 1e-12);
    EXPECT_NEAR(curve[3].portfolio_value, 11.625 - 15e-6, 1e-12);
}

TEST(StrategyLines, NamedStrategiesOnlyAndZerosWithoutClosedTrades) {
    database::StrategyFigures none;  // NULL strategy: in no line
    none.total = 7;
    database::StrategyFigures idle;
    idle.strategy = "idle";
    idle.total = 2;
    idle.open = 2;
    idle.volume_sol = 3.0;
    database::StrategyFigures busy;
    busy.strategy = "busy";
    busy.total = 5;
    busy.closed = 4;
    busy.wins = 1;
    busy.losses = 2;
    busy.closed_pnl = -0.4;
    busy.best_pnl = 0.3;
    busy.worst_pnl = -0.5;
    busy.dated_closed = 2;
    busy.duration_minutes = 30.0;
    busy.volume_sol = 5.0;

    const auto lines = strategy_performance({none, idle, busy});
    ASSERT_EQ(lines.size(), 2u);
    const auto& i = lines.at("idle");
    EXPECT_EQ(i.total_trades, 2);
    EXPECT_EQ(i.win_rate, 0.0);
    EXPECT_EQ(i.average_pnl, 0.0);
    EXPECT_EQ(i.best_trade_pnl, 0.0);
    EXPECT_EQ(i.worst_trade_pnl, 0.0);
    EXPECT_EQ(i.average_duration_minutes, 0.0);
    EXPECT_EQ(i.total_volume_sol, 3.0);
    const auto& b = lines.at("busy");
    EXPECT_EQ(b.strategy_name, "busy");
    EXPECT_DOUBLE_EQ(b.win_rate, 25.0);
    EXPECT_DOUBLE_EQ(b.average_pnl, -0.1);
    EXPECT_EQ(b.best_trade_pnl, 0.3);
    EXPECT_EQ(b.worst_trade_pnl, -0.5);
    EXPECT_DOUBLE_EQ(b.average_duration_minutes, 15.0);
}

}  // namespace
}  // namespace vexarin::balances
