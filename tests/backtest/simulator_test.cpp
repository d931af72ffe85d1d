// The simulator on small fixtures: eligibility, the bundle window, the entry
// after the bundle's last trade and the fallback entry, the exits, and the
// metrics, including the worked example of two trades at +50 % and −20 %.

#include "backtest/simulator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "backtest/history.hpp"

namespace vexarin::backtest::test {
namespace {

using database::FeedTradeCells;

// One feed trade of the fixture; mint "M" unless said.
FeedTradeCells tx(std::string_view trader, std::string_view side, std::int64_t t, double price, double sol = 0.1,
                  double mcap = 100.0, std::optional<double> score = std::nullopt, std::string_view mint = "M",
                  double v_sol = 100.0) {
    // With the defaults alone a buy holds 0.1 SOL at a market cap of 100 SOL and carries no score,
    // which is enough for the fallback entry. A case therefore only spells out the arguments it is
    // about.
    FeedTradeCells c;
    c.mint = mint;
    c.trader_public_key = trader;
    c.tx_type = side;
    c.sol_amount = sol;
    c.v_sol_in_bonding_curve = v_sol;
    c.price = price;
    c.market_cap_sol = mcap;
    c.timestamp = t;
    c.comprehensive_score = score;
    return c;
}

// Lets everything in: no liquidity, volume or ratio floor, entry score 0.
StrategyConfig open_config() {
    // The bundle threshold and timeframe keep their defaults here. With a threshold of 5, the
    // small fixtures that use this config unchanged form no bundle and enter through the fallback.
    StrategyConfig c;
    c.entry_score = 0.0;
    // Measured from an entry at price 1.0, these put the take-profit level at 1.5 and the
    // stop-loss level at 0.8.
    c.take_profit_pct = 50.0;
    c.stop_loss_pct = 20.0;
    c.min_liquidity_usd = 0.0;
    c.min_volume_24h = 0.0;
    c.min_buy_sell_ratio = 0.0;
    return c;
}

// Each case raises one of the three floors and leaves the other two at 0, so its outcome hinges on
// that floor alone.
TEST(Eligibility, TestsLiquidityVolumeAndBalanceInTurn) {
    struct Case {
        const char* name;
        std::vector<FeedTradeCells> rows;
        double min_liquidity_usd, min_volume, min_ratio;
        bool eligible;
    };
    // The curve of 40 SOL meets 6000 USD exactly, which is 150 USD per SOL; 39.9 SOL gives 5985
    // and misses. Volume adds buys, sells and other sides, so 2 + 1 + 1 meets 4 while 2 + 1 misses
    // 3.5. The ratio is taken on SOL amounts, not on trade counts: 3 SOL bought against 2 sold is
    // 1.5, although there is one trade on either side.
    const Case cases[] = {
        {"first trade's curve holds exactly the floor", {tx("a", "buy", 1, 1, 1, 100, {}, "M", 40.0)}, 6000, 0, 0, true},
        {"first trade's curve below the floor", {tx("a", "buy", 1, 1, 1, 100, {}, "M", 39.9)}, 6000, 0, 0, false},
        {"only the first trade's curve counts",
         {tx("a", "buy", 1, 1, 1, 100, {}, "M", 1.0), tx("b", "buy", 2, 1, 1, 100, {}, "M", 1000.0)}, 6000, 0, 0, false},
        {"volume of every side counts", {tx("a", "buy", 1, 1, 2), tx("b", "sell", 2, 1, 1), tx("c", "swap", 3, 1, 1)},
         0, 4, 0, true},
        {"volume below the floor", {tx("a", "buy", 1, 1, 2), tx("b", "sell", 2, 1, 1)}, 0, 3.5, 0, false},
        {"no sells pass any ratio", {tx("a", "buy", 1, 1, 2)}, 0, 0, 1e9, true},
        {"ratio exactly met", {tx("a", "buy", 1, 1, 3), tx("b", "sell", 2, 1, 2)}, 0, 0, 1.5, true},
        {"ratio missed", {tx("a", "buy", 1, 1, 3), tx("b", "sell", 2, 1, 2)}, 0, 0, 1.6, false},
    };
    for (const auto& c : cases) {
        const History h = history_of(c.rows);
        // The rows share the mint "M" and so must form one token. A failure stops the test here,
        // before index 0 is read.
        ASSERT_EQ(h.tokens().size(), 1u);
        // A fresh config for each case keeps one case's floors from leaking into the next.
        StrategyConfig config = open_config();
        config.min_liquidity_usd = c.min_liquidity_usd;
        config.min_volume_24h = c.min_volume;
        config.min_buy_sell_ratio = c.min_ratio;
        EXPECT_EQ(check_token_eligibility(h.tokens()[0], config), c.eligible) << c.name;
    }
}

// A window opens at a buy and reaches the timeframe beyond it. The size of the returned list tells
// both whether a window qualified and how many buys it held, so one number checks both.
TEST(BundleDetection, FindsTheFirstWindowHoldingEnoughBuys) {
    struct Case {
        const char* name;
        std::vector<FeedTradeCells> rows;
        std::uint32_t threshold;
        std::int64_t timeframe;
        std::size_t wallets;  // size of the list found, 0 for none
    };
    // With timeframe 0 a window still holds the buy that opens it, which is why threshold 1 finds
    // one. In the later-window case the buy at 0 stands alone up to 5, while the one at 10,000
    // reaches 10,005 and takes in 10,001. In the last case adding the timeframe to a start of 1
    // would exceed the int64 range, which is undefined behaviour for signed integers, so the
    // window's end cannot be computed by a plain sum.
    const Case cases[] = {
        {"window of 1,000 ms ends at 6,000 and 2,000's at 7,000: four each",
         {tx("a", "buy", 1000, 1), tx("b", "buy", 2000, 1), tx("c", "buy", 3000, 1), tx("d", "buy", 4000, 1),
          tx("e", "buy", 6001, 1)},
         5, 5000, 0},
        {"the same with the fifth at 6,000: both ends included",
         {tx("a", "buy", 1000, 1), tx("b", "buy", 2000, 1), tx("c", "buy", 3000, 1), tx("d", "buy", 4000, 1),
          tx("e", "buy", 6000, 1)},
         5, 5000, 5},
        {"sells are not counted",
         {tx("a", "buy", 1000, 1), tx("b", "sell", 1001, 1), tx("c", "buy", 1002, 1)}, 3, 5000, 0},
        {"a wallet buying twice is listed twice", {tx("a", "buy", 1, 1), tx("a", "buy", 2, 1)}, 2, 10, 2},
        {"threshold 1: the first buy", {tx("s", "sell", 1, 1), tx("a", "buy", 5, 1)}, 1, 0, 1},
        {"threshold 0: the first buy's window", {tx("a", "buy", 5, 1), tx("b", "buy", 100, 1)}, 0, 10, 1},
        {"threshold 0 without buys: none", {tx("s", "sell", 1, 1)}, 0, 10, 0},
        {"the window of a later buy qualifies",
         {tx("a", "buy", 0, 1), tx("b", "buy", 10000, 1), tx("c", "buy", 10001, 1)}, 2, 5, 2},
        {"a huge timeframe does not overflow",
         {tx("a", "buy", 1, 1), tx("b", "buy", 2, 1)}, 2, std::numeric_limits<std::int64_t>::max(), 2},
    };
    for (const auto& c : cases) {
        const History h = history_of(c.rows);
        StrategyConfig config = open_config();
        config.bundle_threshold = c.threshold;
        config.bundle_timeframe_ms = c.timeframe;
        EXPECT_EQ(detect_bundle_buys(h.tokens()[0], config).size(), c.wallets) << c.name;
    }
}

// The single trade a fixture's token makes, or none.
std::optional<SimulatedTrade> trade_of(const std::vector<FeedTradeCells>& rows, const StrategyConfig& config) {
    // Rows must belong to one mint, since only the first trade is handed back. The size check is
    // an EXPECT because gtest's ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    const History h = history_of(rows);
    auto trades = simulate_trades(config, h);
    EXPECT_LE(trades.size(), 1u);
    if (trades.empty()) return std::nullopt;
    return trades.front();
}

// Both ways into a token are covered: the buy that follows a bundle, and the fallback when there
// is none. An empty entry time in a case means that no trade may come out.
TEST(Entry, ComesAfterTheBundlesLastTradeOrFromTheFallback) {
    StrategyConfig config = open_config();
    config.bundle_threshold = 2;
    config.bundle_timeframe_ms = 10;  // the buys at 10 and 20 ms make the bundle
    // The bound is inclusive: a score of 50.0 enters and 40.0 is passed over.
    config.entry_score = 50.0;
    config.min_liquidity_usd = 2000.0;  // entries need a market cap of 10 SOL without a score
    struct Case {
        const char* name;
        std::vector<FeedTradeCells> rows;
        std::optional<std::int64_t> entry_time;
    };
    // In the first case the buy at 30 scores 60 but comes before wallet a's sell at 40, so the
    // entry waits for 50. Where a bundle exists but the later buy scores 10, the bundle's own buys
    // of 1 SOL at a market cap of 100 would satisfy the fallback; no trade shows that it is not
    // tried. In the fallback case, 0.009 SOL is too small, a market cap of 9 is too low, and the
    // buy at 1000 enters despite its score of 1.0. A price of 0 could not serve as the divisor of
    // the profit percentage.
    const Case cases[] = {
        {"after the bundle wallets' last sell, not their last buy",
         {tx("a", "buy", 10, 1), tx("b", "buy", 20, 1), tx("x", "buy", 30, 1, 1, 100, 60.0),
          tx("a", "sell", 40, 1), tx("y", "buy", 50, 1, 1, 100, 60.0)},
         50},
        {"a score below the entry score is passed over",
         {tx("a", "buy", 10, 1), tx("b", "buy", 20, 1), tx("y", "buy", 50, 1, 1, 100, 40.0),
          tx("z", "buy", 60, 1, 1, 100, 50.0)},
         60},
        {"without a score the market cap decides",
         {tx("a", "buy", 10, 1), tx("b", "buy", 20, 1), tx("y", "buy", 50, 1, 1, 9.9),
          tx("z", "buy", 60, 1, 1, 10.0)},
         60},
        {"a sell after the bundle is no entry",
         {tx("a", "buy", 10, 1), tx("b", "buy", 20, 1), tx("y", "sell", 50, 1, 1, 100, 60.0)}, std::nullopt},
        {"bundle without a qualifying later buy: no fallback either",
         {tx("a", "buy", 10, 1, 1, 100), tx("b", "buy", 20, 1, 1, 100), tx("y", "buy", 50, 1, 1, 100, 10.0)},
         std::nullopt},
        {"no bundle: the first buy of 0.01 SOL and 10 SOL market cap, whatever its score",
         {tx("a", "buy", 10, 1, 0.009, 100), tx("b", "buy", 500, 1, 0.01, 9), tx("c", "buy", 1000, 1, 0.01, 10, 1.0)},
         1000},
        {"no bundle and no fallback buy", {tx("a", "buy", 10, 1, 0.001, 100)}, std::nullopt},
        {"an entry at price 0 is not taken",
         {tx("a", "buy", 10, 0.0, 1, 100)}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto trade = trade_of(c.rows, config);
        if (!c.entry_time) {
            EXPECT_FALSE(trade) << c.name;
        } else {
            // The optional is dereferenced on the next line, so an empty one has to end the test
            // here.
            ASSERT_TRUE(trade) << c.name;
            EXPECT_EQ(trade->entry_time, *c.entry_time) << c.name;
        }
    }
}

TEST(Exit, FirstLaterTradeAtEitherLevelElseTheLastTrade) {
    struct Case {
        const char* name;
        std::vector<FeedTradeCells> rows;
        bool ignore_sl, ignore_tp;
        double tp, sl;
        std::string reason;
        std::int64_t exit_time;
        double exit_price;
    };
    // Entry: the first buy at t=10, price 1.0 (no bundle: threshold 5).
    const Case cases[] = {
        {"take profit at exactly +50 %", {tx("a", "buy", 10, 1.0), tx("b", "sell", 20, 1.2), tx("c", "buy", 30, 1.5)},
         false, false, 50, 20, "take_profit", 30, 1.5},
        {"stop loss at exactly −20 %", {tx("a", "buy", 10, 1.0), tx("b", "sell", 20, 0.8), tx("c", "buy", 30, 1.5)},
         false, false, 50, 20, "stop_loss", 20, 0.8},
        {"a trade at the entry's own time is not considered",
         {tx("a", "buy", 10, 1.0), tx("b", "sell", 10, 0.5), tx("c", "buy", 30, 1.1)}, false, false, 50, 20, "manual",
         30, 1.1},
        {"stop loss ignored", {tx("a", "buy", 10, 1.0), tx("b", "sell", 20, 0.5), tx("c", "buy", 30, 1.5)}, true, false,
         50, 20, "take_profit", 30, 1.5},
        {"take profit ignored", {tx("a", "buy", 10, 1.0), tx("c", "buy", 20, 1.5), tx("b", "sell", 30, 0.5)}, false,
         true, 50, 20, "stop_loss", 30, 0.5},
        {"both ignored: the last trade", {tx("a", "buy", 10, 1.0), tx("c", "buy", 20, 1.5), tx("b", "sell", 30, 0.5)},
         true, true, 50, 20, "manual", 30, 0.5},
        {"both levels met at once: take profit first", {tx("a", "buy", 10, 1.0), tx("b", "sell", 20, 1.0)}, false,
         false, 0, 0, "take_profit", 20, 1.0},
        {"the entry is the last trade", {tx("a", "buy", 10, 1.0)}, false, false, 50, 20, "manual", 10, 1.0},
    };
    for (const auto& c : cases) {
        StrategyConfig config = open_config();
        config.take_profit_pct = c.tp;
        config.stop_loss_pct = c.sl;
        config.ignore_stop_loss = c.ignore_sl;
        config.ignore_take_profit = c.ignore_tp;
        auto trade = trade_of(c.rows, config);
        ASSERT_TRUE(trade) << c.name;
        EXPECT_EQ(trade->exit_reason, c.reason) << c.name;
        EXPECT_EQ(trade->exit_time, c.exit_time) << c.name;
        // The exit is at the trade's own price, not at the level it crossed: with take profit
        // ignored, the stop at 0.8 is met by a trade at 0.5 and closes at 0.5. Hence the exact
        // comparison.
        EXPECT_EQ(trade->exit_price, c.exit_price) << c.name;
        EXPECT_DOUBLE_EQ(trade->pnl_percent, (c.exit_price - 1.0) / 1.0 * 100.0) << c.name;
        // The stake is 0.1 SOL, so +50 % earns 0.05 SOL and −20 % loses 0.02.
        EXPECT_DOUBLE_EQ(trade->pnl_sol, trade->pnl_percent / 100.0 * 0.1) << c.name;
    }
}

// Builds a finished trade without running the simulator, so the metrics are tested on chosen
// numbers. The SOL amount and the percentage are set independently; the caller keeps them
// consistent.
SimulatedTrade closed(double pnl_sol, double pnl_percent, std::int64_t held = 1000) {
    SimulatedTrade t;
    t.mint = "M";
    t.entry_time = 1000;
    t.exit_time = 1000 + held;
    t.pnl_sol = pnl_sol;
    t.pnl_percent = pnl_percent;
    return t;
}

TEST(Metrics, WorkedExampleInEitherOrder) {
    // The drawdown must come out as 0.02 in both orders. Win first, the running total falls from a
    // peak of 0.05 to 0.03. Loss first, it falls from the starting 0 to −0.02, which works only if
    // the peak begins at 0.
    for (const bool win_first : {true, false}) {
        std::vector<SimulatedTrade> trades{closed(0.05, 50.0, 1000), closed(-0.02, -20.0, 2001)};
        if (!win_first) std::swap(trades[0], trades[1]);
        BacktestResult r;
        calculate_metrics(trades, r);
        EXPECT_EQ(r.winning_trades, 1u);
        EXPECT_EQ(r.losing_trades, 1u);
        EXPECT_DOUBLE_EQ(r.total_pnl, 0.03);
        EXPECT_DOUBLE_EQ(r.average_pnl, 0.015);
        EXPECT_DOUBLE_EQ(r.win_rate, 50.0);
        // Gross win over gross loss, 0.05 / 0.02. Losses are reported as positive amounts here and
        // in the average, the largest loss and the drawdown.
        EXPECT_DOUBLE_EQ(r.profit_factor, 2.5);
        EXPECT_DOUBLE_EQ(r.average_win, 0.05);
        EXPECT_DOUBLE_EQ(r.average_loss, 0.02);
        EXPECT_DOUBLE_EQ(r.largest_win, 0.05);
        EXPECT_DOUBLE_EQ(r.largest_loss, 0.02);
        EXPECT_DOUBLE_EQ(r.max_drawdown, 0.02);
        // The mean of the percentages is (50 − 20) / 2 = 15. Both lie 35 from it, so the
        // population deviation is 35; dividing by n − 1 instead would give about 49.5 and fail.
        EXPECT_DOUBLE_EQ(r.sharpe_ratio, 15.0 / 35.0);
        EXPECT_EQ(r.average_hold_time_ms, 1500);  // 3001 / 2, truncated
    }
}

// The same result object goes through all four calls. After an earlier win and an earlier loss,
// the last call must report 0 wins and 2 losses, so the figures are replaced and not added up.
TEST(Metrics, EdgeCases) {
    BacktestResult r;
    calculate_metrics({}, r);
    EXPECT_EQ(r, BacktestResult{});

    std::vector<SimulatedTrade> one_win{closed(0.01, 10.0)};
    calculate_metrics(one_win, r);
    EXPECT_EQ(r.max_drawdown, 0.0);
    // A single trade has a deviation of 0, and a run without losses has a gross loss of 0. Both
    // ratios then report 0 instead of dividing.
    EXPECT_EQ(r.sharpe_ratio, 0.0);
    EXPECT_EQ(r.profit_factor, 0.0);

    std::vector<SimulatedTrade> one_loss{closed(-0.01, -10.0)};
    calculate_metrics(one_loss, r);
    // One loss is a drawdown of its full size, because the fall is measured from the starting 0.
    EXPECT_DOUBLE_EQ(r.max_drawdown, 0.01);

    std::vector<SimulatedTrade> flat{closed(0.0, 0.0, 0), closed(0.0, 0.0, 0)};
    calculate_metrics(flat, r);
    // A trade that ends at exactly 0 counts as a loss. The gross loss is still 0, so the profit
    // factor stays 0 too.
    EXPECT_EQ(r.losing_trades, 2u);
    EXPECT_EQ(r.winning_trades, 0u);
    EXPECT_EQ(r.profit_factor, 0.0);
}

TEST(Simulation, VisitsTokensInMintOrderAndTradesEachOnce) {
    const History empty = history_of({});
    const BacktestResult none = simulate_strategy(open_config(), empty);
    EXPECT_EQ(none.total_trades, 0u);
    EXPECT_TRUE(none.tokens_traded.empty());
    EXPECT_EQ(none.config, open_config());

    // Zed's rows come first in the input, yet Alpha must come first in the result. Alpha's buy at
    // 7 follows its stop at 6 and would qualify as a fallback entry by itself; the total of two
    // trades shows that a token is not entered again.
    const History h = history_of({
        tx("a", "buy", 10, 1.0, 0.1, 100, {}, "Zed"), tx("b", "buy", 20, 2.0, 0.1, 100, {}, "Zed"),
        tx("a", "buy", 5, 1.0, 0.1, 100, {}, "Alpha"), tx("b", "sell", 6, 0.5, 0.1, 100, {}, "Alpha"),
        tx("c", "buy", 7, 3.0, 0.1, 100, {}, "Alpha"),
    });
    const BacktestResult r = simulate_strategy(open_config(), h);
    EXPECT_EQ(r.total_trades, 2u);
    EXPECT_EQ(r.tokens_traded, (std::vector<std::string>{"Alpha", "Zed"}));
    // Alpha stops at −50 %, Zed takes profit at +100 %.
    EXPECT_DOUBLE_EQ(r.total_pnl, -0.05 + 0.1);
    // Alpha's loss of 0.05 is the one fall of the running total, and Zed's gain of 0.1 then lifts
    // it to 0.05.
    EXPECT_DOUBLE_EQ(r.max_drawdown, 0.05);
}

}  // namespace
}  // namespace vexarin::backtest::test
