// The rebuild's computations on a trade list in memory, where the list's
// order and odd times can be chosen freely: the newest price among equal
// times, times not after the epoch, and the velocity and ratio the rebuild
// leaves when a flat history stops it before the score.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cache/chart_data_processor.hpp"
#include "cache/rebuild_stages.hpp"
#include "cache/rebuild_test_trades.hpp"
#include "database/stored_indicators.hpp"
#include "indicators/macd.hpp"

namespace vexarin::cache {
namespace {

using test::make_trades;
using test::TradeSpec;

constexpr std::int64_t kNow = 1'700'000'000'000;

model::TokenMetadata metadata() {
    model::TokenMetadata m;
    m.mint = "MintRebuild1";
    m.name = "Stages";
    return m;
}

model::LiveTokenData build(const std::vector<model::RawTransaction>& trades) {
    RebuildContext context;
    context.now_ms = kNow;
    return build_token_record("MintRebuild1", metadata(), trades, context);
}

// 35 buys of 1 SOL at one price: enough for MACD, and flat.
std::vector<model::RawTransaction> flat_buys(std::int64_t at_ms) {
    std::vector<TradeSpec> specs(35, TradeSpec{at_ms, 1e-6, "buy", 1.0});
    return make_trades(specs);
}

TEST(RebuildStages, NewestPriceIsTheFirstListedOfTheLatestTime) {
    const auto r = build(make_trades({{kNow - 300, 1.0}, {kNow - 100, 2.0}, {kNow - 100, 3.0}, {kNow - 200, 4.0}}));
    EXPECT_EQ(r.current_price, 2.0);
    EXPECT_EQ(r.last_transaction, kNow - 100);
    EXPECT_EQ(r.first_transaction, kNow - 300);
}

TEST(RebuildStages, TimesNotAfterTheEpochGiveNoCurrentPrice) {
    const auto r = build(make_trades({{0, 1.0}, {-5'000, 2.0}}));
    EXPECT_EQ(r.current_price, 0.0);
    EXPECT_EQ(r.last_transaction, 0);
    EXPECT_EQ(r.first_transaction, -5'000);
    EXPECT_EQ(r.price_formatted, "$0.00000000");
}

struct VelocityCase {
    std::string name;
    std::int64_t at_ms;
    double per_minute;
};

class FlatStopKeepsVelocity : public ::testing::TestWithParam<VelocityCase> {};

TEST_P(FlatStopKeepsVelocity, AsTheRebuildComputedIt) {
    const auto r = build(flat_buys(GetParam().at_ms));
    EXPECT_EQ(r.comprehensive_score, 0.0);  // stopped before the score
    EXPECT_DOUBLE_EQ(r.tx_velocity_per_minute, GetParam().per_minute);
    EXPECT_DOUBLE_EQ(r.tx_velocity_per_hour, 60.0 * GetParam().per_minute);
    ASSERT_TRUE(r.buy_sell_ratio);
    EXPECT_EQ(*r.buy_sell_ratio, 35.0);  // no sells: the buy volume itself
}

INSTANTIATE_TEST_SUITE_P(Cases, FlatStopKeepsVelocity,
                         ::testing::Values(VelocityCase{"FiveMinutesOld", kNow - 5 * 60'000, 7.0},
                                           // no first time after the epoch: one minute is assumed
                                           VelocityCase{"FirstTradeAtZero", 0, 35.0},
                                           // a first trade in the future gives no velocity
                                           VelocityCase{"FirstTradeAhead", kNow + 60'000, 0.0}),
                         [](const auto& info) { return info.param.name; });

// One candle list serves the price series (running candle included) and the
// stored closed candles with their RSI and Bollinger series (running candle
// left out): each stage must see its own part of it.
struct CandleShareCase {
    std::string name;
    std::size_t trades;
    std::int64_t now_ms;  // against the newest trade at kNow - 1
    std::size_t running;  // candles not yet closed at now_ms
};

class CandlesSharedAcrossStages : public ::testing::TestWithParam<CandleShareCase> {};

TEST_P(CandlesSharedAcrossStages, EachStageSeesItsCandles) {
    const auto& c = GetParam();
    // Newest first, 2 s apart, prices that rise and fall; 5 s candles.
    std::vector<TradeSpec> specs;
    for (std::size_t i = 0; i < c.trades; ++i) {
        const auto age = static_cast<std::int64_t>(i);
        specs.push_back({kNow - 1 - 2'000 * age, 1e-6 * (2.0 + std::sin(0.9 * static_cast<double>(i))),
                         i % 3 == 0 ? "sell" : "buy", 0.5 + 0.1 * static_cast<double>(i % 7)});
    }
    const auto trades = make_trades(specs);
    RebuildContext context;
    context.now_ms = c.now_ms;
    context.timeframe_seconds = 5;
    const auto r = build_token_record("MintRebuild1", metadata(), trades, context);

    const auto all = charts::ChartDataProcessor::calculate_ohlcv_dynamic(trades, 5);
    const auto closed = charts::ChartDataProcessor::get_closed_candles_only(all, 5, c.now_ms);
    ASSERT_EQ(all.size() - closed.size(), c.running);
    // The record keeps each whole series' length and newest entries.
    EXPECT_EQ(r.ohlcv_history, model::CandleTail(closed));
    const auto rsi = database::calculate_rsi_from_ohlcv(closed);
    EXPECT_EQ(r.rsi_history, rsi ? std::optional(model::RsiTail(*rsi)) : std::nullopt);
    const auto bands = database::calculate_bollinger_from_ohlcv(closed);
    EXPECT_EQ(r.bollinger_history, bands ? std::optional(model::BollingerTail(*bands)) : std::nullopt);

    indicators::MacdCalculator macd(context.macd.fast, context.macd.slow, context.macd.signal);
    indicators::MacdOutput last;
    for (const auto& candle : all) last = macd.add_price(candle.close);
    EXPECT_EQ(r.macd_dif, last.macd);
    EXPECT_EQ(r.macd_dea, last.signal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CandlesSharedAcrossStages,
    ::testing::Values(CandleShareCase{"RunningCandleLeftOutOfTheStoredOnes", 120, kNow - 1, 1},
                      CandleShareCase{"AllClosedLongAfter", 120, kNow + 3'600'000, 0},
                      CandleShareCase{"OneCandleStillRunning", 2, kNow - 1, 1},
                      CandleShareCase{"OneClosedCandle", 1, kNow + 60'000, 0}),
    [](const auto& info) { return info.param.name; });

// The one-minute counts: trades after now minus a minute, or for a token
// younger than that every trade after its first time; types compared
// without case, other kinds counted nowhere.
struct MinuteCountCase {
    std::string name;
    std::int64_t now_ms;
    std::vector<TradeSpec> trades;  // list order as given
    std::int32_t minute_buys, minute_sells, buys, sells;
};

class MinuteCounts : public ::testing::TestWithParam<MinuteCountCase> {};

TEST_P(MinuteCounts, CountTradesInsideTheWindow) {
    const auto& c = GetParam();
    RebuildContext context;
    context.now_ms = c.now_ms;
    const auto r = build_token_record("MintRebuild1", metadata(), make_trades(c.trades), context);
    EXPECT_EQ(r.buy_count_1m, c.minute_buys);
    EXPECT_EQ(r.sell_count_1m, c.minute_sells);
    EXPECT_EQ(r.total_buy_count, c.buys);
    EXPECT_EQ(r.total_sell_count, c.sells);
    ASSERT_TRUE(r.buy_sell_ratio_1m);
    EXPECT_EQ(*r.buy_sell_ratio_1m, c.minute_sells >= 1 ? static_cast<double>(c.minute_buys) / c.minute_sells
                                                        : static_cast<double>(c.minute_buys));
}

constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, MinuteCounts,
    ::testing::Values(
        // A trade exactly a minute old is outside.
        MinuteCountCase{"OldToken",
                        kNow,
                        {{kNow - 3, 2.0, "create"},
                         {kNow - 5, 1.5, "Buy"},
                         {kNow - 1'000, 1.0, "buy"},
                         {kNow - 59'999, 1.1, "sell"},
                         {kNow - 60'000, 1.2, "buy"},
                         {kNow - 600'000, 1.3, "buy"}},
                        2, 1, 4, 1},
        // Younger than a minute: the trades at the first time are outside.
        MinuteCountCase{"YoungToken",
                        kNow,
                        {{kNow - 10'000, 1.0, "sell"},
                         {kNow - 20'000, 1.1, "buy"},
                         {kNow - 30'000, 1.2, "sell"},
                         {kNow - 30'000, 1.3, "buy"}},
                        1, 1, 2, 2},
        // The first time found late in the list, after another candidate.
        MinuteCountCase{"YoungTokenOutOfOrder",
                        kNow,
                        {{kNow - 20'000, 1.0, "buy"},
                         {kNow - 25'000, 1.1, "buy"},
                         {kNow - 30'000, 1.2, "SELL"},
                         {kNow - 10'000, 1.3, "sell"},
                         {kNow - 30'000, 1.4, "buy"}},
                        2, 1, 3, 2},
        MinuteCountCase{"AllTradesAhead", kNow, {{kNow + 6'000, 1.0, "sell"}, {kNow + 5'000, 1.1, "buy"}}, 0, 1, 1, 1},
        // The age overflows and pins to the range's start: the window then
        // starts a whole range after now, just before these trades.
        MinuteCountCase{"AgeBeyondTheRange",
                        -1'000'000,
                        {{kLatest, 1.0, "sell"}, {kLatest - 5, 1.1, "buy"}, {kLatest - 500'000, 1.2, "buy"}},
                        2, 1, 2, 1}),
    [](const auto& info) { return info.param.name; });

TEST(RebuildStages, EmptyListIsTheStartRecord) {
    const auto r = build({});
    EXPECT_EQ(r.transaction_count, 0);
    EXPECT_EQ(r.price_formatted, "$0.00");
    EXPECT_FALSE(r.holder_count);
}

}  // namespace
}  // namespace vexarin::cache
