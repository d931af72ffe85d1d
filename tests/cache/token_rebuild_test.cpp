// The token rebuild against a database on disk through a real pool: its
// failures, the record without trades, prices and market cap in US dollars
// with and without a SOL/USD price, the 24 h change and its text, the
// one-minute windows, the indicator thresholds with stored settings, the
// flat-series exit, candles in timeframe mode, and the cache variant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cache/mem_cache.hpp"
#include "cache/rebuild_start_record.hpp"
#include "cache/token_rebuild.hpp"
#include "cache/token_rebuild_fixture.hpp"
#include "core/log.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"

namespace vexarin::cache::test {
namespace {

using Mode = model::TimeframeMode;

// `n` trades `step` apart, the newest `newest_ago` before now, prices
// wandering around 1e-6 (never flat), types alternating buy/buy/sell.
std::vector<TradeSpec> wandering(std::size_t n, std::int64_t step = 2 * kSecond, std::int64_t newest_ago = 0) {
    std::vector<TradeSpec> out;
    for (std::size_t i = 0; i < n; ++i) {
        // The sine moves the factor between 9 and 11, so prices stay between 9e-6 and 11e-6 and
        // neighbours differ.
        const double price = 1e-6 * (10.0 + std::sin(static_cast<double>(i) / 2.0));
        // Index 0 is the newest trade and higher indexes lie further back. Amounts cycle through
        // 0.1, 0.15, 0.2 and 0.25, and the wallets through W0 to W8.
        out.push_back({newest_ago + static_cast<std::int64_t>(i) * step, price, i % 3 == 2 ? "sell" : "buy",
                       0.1 + 0.05 * static_cast<double>(i % 4), "W" + std::to_string(i % 9)});
    }
    return out;
}

TEST_F(TokenRebuildTest, FailsWithoutPoolOrMetadata) {
    RebuildInputs no_pool = inputs();
    no_pool.pool = nullptr;
    auto r = rebuild(no_pool);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Database pool not available");

    // The pool works now and the trades exist, so the missing metadata row is the only cause left.
    store_trades(wandering(5));  // trades alone are not enough
    r = rebuild(inputs());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Token metadata not found");
}

TEST_F(TokenRebuildTest, ReadFailuresNameTheirStage) {
    store_metadata();
    // Only the trades table goes at first: the metadata stage still succeeds and the error comes
    // from the stage after it.
    side().exec("DROP TABLE raw_transactions");
    auto r = rebuild(inputs());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Failed to fetch transactions for mint MintRebuild1: ", 0), 0u) << r.error();

    // Now both tables are missing and the metadata error is the one reported, which shows that
    // metadata is read before trades.
    side().exec("DROP TABLE tokens_metadata");
    database_pool::test::forget_cached_answers(*pool_);  // dropped behind the pool's back
    r = rebuild(inputs());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Failed to fetch token metadata: ", 0), 0u) << r.error();
}

TEST_F(TokenRebuildTest, NoTradesGivesTheStartRecord) {
    store_metadata();
    store({make_trade({kNow, 1e-6}, "OtherMint", "other")});  // another token's trade
    // The start record is made from the mint and the row alone, so the SOL price of 200 must leave
    // no trace in it.
    EXPECT_EQ(rebuilt(inputs(200.0)), create_default_live_token_data(kMint, token_row()));
}

TEST_F(TokenRebuildTest, TotalsPricesAndTexts) {
    store_metadata();
    store_trades({
        {10 * kMinute, 2e-6, "buy", 1.0, "A"},
        {8 * kMinute, 3e-6, "BUY", 2.0, "B"},  // a buy for the rebuild's own totals
        {5 * kMinute, 2.5e-6, "sell", 0.5, "A"},
        {2 * kMinute, 4e-6, "create", 0.25, "C"},  // neither buy nor sell: counted with the sells
    });
    // Four trades worth 3.75 SOL, the newest at 4e-6. Each dollar figure below is a SOL figure
    // times 200.
    const auto r = rebuilt(inputs(200.0));
    EXPECT_EQ(r.transaction_count, 4);
    EXPECT_EQ(r.last_transaction, kNow - 2 * kMinute);
    EXPECT_EQ(r.first_transaction, kNow - 10 * kMinute);
    EXPECT_DOUBLE_EQ(r.buy_volume, 3.0);
    // 0.5 from the sell and 0.25 from the "create" trade.
    EXPECT_DOUBLE_EQ(r.sell_volume, 0.75);
    EXPECT_DOUBLE_EQ(r.total_volume, 3.75);
    EXPECT_EQ(r.current_price, 4e-6);
    EXPECT_EQ(r.price_formatted, "$0.00000400");
    EXPECT_EQ(r.volume_formatted, "$4");
    // The trades carry a market cap of 30 SOL, which at 200 dollars makes 6000 and prints as
    // $6.0K.
    EXPECT_DOUBLE_EQ(r.current_market_cap, 30.0 * 200.0);
    EXPECT_EQ(r.market_cap_formatted, "$6.0K");
    ASSERT_TRUE(r.liquidity_usd);
    // Price times supply is 4e-6 times 1e9, or 4000; with 30 added and times 200 this is 806000,
    // printed as $806.0K.
    EXPECT_DOUBLE_EQ(*r.liquidity_usd, (4e-6 * 1e9 + 30.0) * 200.0);
    EXPECT_EQ(r.liquidity_formatted, "$806.0K");
    EXPECT_EQ(r.transactions_formatted, "4");
    EXPECT_EQ(r.age_formatted, "10m");
    EXPECT_EQ(r.holder_count, 7);  // 3 wallets
    ASSERT_TRUE(r.dev_percentage);
    // 50 million bought by the dev out of a supply of 1 billion.
    EXPECT_DOUBLE_EQ(*r.dev_percentage, 5.0);
    ASSERT_TRUE(r.top_10_holders_ratio);
    EXPECT_GE(*r.top_10_holders_ratio, 0.0);
    EXPECT_EQ(r.total_buy_count, 2);
    // The "create" trade adds to the sell volume above but not to this count, so the two figures
    // follow different rules.
    EXPECT_EQ(r.total_sell_count, 1);
    // Identity from the metadata row; the score stage ran last.
    EXPECT_EQ(r.name, "Rebuild Cat");
    EXPECT_EQ(r.telegram, "https://t.me/rcat");
    EXPECT_EQ(r.zone_category, "SAFE");
    EXPECT_GE(r.comprehensive_score, 0.1);
    EXPECT_LE(r.comprehensive_score, 100.0);
    EXPECT_EQ(r.frontend_score, r.comprehensive_score);
}

TEST_F(TokenRebuildTest, DevShareNeedsBothFiguresAndASupply) {
    auto row = token_row();
    // The first half lacks the dev's buy. The second has it but a supply of zero, where a share
    // would mean dividing by zero: the dev share stays unset while the holders ratio becomes 0.0.
    row.dev_initial_buy.reset();
    store_metadata(row);
    store_trades(wandering(3));
    EXPECT_FALSE(rebuilt(inputs()).dev_percentage);
    row = token_row();
    row.total_supply = 0.0;
    store_metadata(row);
    const auto r = rebuilt(inputs());
    EXPECT_FALSE(r.dev_percentage);
    EXPECT_EQ(r.top_10_holders_ratio, 0.0);
}

// One way for the SOL price to be present or absent, with the price the rebuild must end up using.
struct SolPriceCase {
    std::string name;
    // False leaves the inputs without a source; true with an empty price gives a source that has
    // nothing to report.
    bool source;
    std::optional<double> price;
    double used;
};

class RebuildSolPrice : public TokenRebuildTest, public ::testing::WithParamInterface<SolPriceCase> {};

TEST_P(RebuildSolPrice, PricesMarketCapAndLiquidity) {
    const auto& c = GetParam();
    store_metadata();
    // One trade is enough: at the default of 150 the market cap is 30 times 150, or 4500, and the
    // liquidity is 2030 times 150, or 304500.
    store_trades({{kMinute, 2e-6}});
    RebuildInputs in = inputs();
    if (c.source) in.sol_price = std::make_shared<FixedSolPrice>(c.price);
    const auto r = rebuilt(in);
    EXPECT_DOUBLE_EQ(r.current_market_cap, 30.0 * c.used);
    EXPECT_DOUBLE_EQ(*r.liquidity_usd, (2e-6 * 1e9 + 30.0) * c.used);
}

// Only a missing price leads to 150. A reported zero counts as a price and makes both figures
// zero.
INSTANTIATE_TEST_SUITE_P(Cases, RebuildSolPrice,
                         ::testing::Values(SolPriceCase{"NoSource", false, std::nullopt, 150.0},
                                           SolPriceCase{"SourceWithoutPrice", true, std::nullopt, 150.0},
                                           SolPriceCase{"SourcePrice", true, 212.5, 212.5},
                                           // the stream's value is taken as it is reported
                                           SolPriceCase{"SourceSaysZero", true, 0.0, 0.0}),
                         [](const auto& info) { return info.param.name; });

TEST_F(TokenRebuildTest, MissingMarketCapFallsBackToPriceTimesSupplyUnits) {
    store_metadata();
    auto newest = make_trade({kNow - kSecond, 3e-6}, kMint, "newest");
    // Only the newest trade lacks its market cap. The older one still has it, yet the expected
    // 3e-6 times 1e9 times 100, or 300000, shows that it is not used in its place.
    newest.market_cap_sol = 0.0;
    store({make_trade({kNow - kMinute, 2e-6}, kMint, "older"), newest});
    core::LogCapture log;
    const auto r = rebuilt(inputs(100.0));
    EXPECT_DOUBLE_EQ(r.current_market_cap, 3e-6 * 1e9 * 100.0);
    EXPECT_TRUE(log.contains("⚠️ Missing marketCapSol for token MintRebuild1, using fallback calculation"));
}

struct ChangeCase {
    std::string name;
    // Ages before now, as store_trades takes them, with prices that make the percentage easy to
    // check.
    std::vector<TradeSpec> ago;
    double change;
    std::string text;
};

class RebuildDayChange : public TokenRebuildTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(RebuildDayChange, FromTheOldestTradeInsideTheDay) {
    store_metadata();
    store_trades(GetParam().ago);
    const auto r = rebuilt(inputs());
    // A tolerance is needed because the percentage comes from decimal prices that binary floating
    // point cannot hold exactly, such as 1.055.
    EXPECT_NEAR(r.price_change_total, GetParam().change, 1e-9);
    EXPECT_EQ(r.change24h_formatted, GetParam().text);
}

// The reference is the oldest trade at most 24 hours old. In Rise the 9.0 from 25 hours ago is
// ignored, so 1.0 to 1.055 gives 5.5 percent. At exactly 24 hours a trade still counts, so 2.0 to
// 3.0 gives 50. With no trade in the day, or a reference price of zero, the change is 0 and its
// text has no sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, RebuildDayChange,
    ::testing::Values(
        ChangeCase{"AllOlderThanADay", {{25 * kHour, 1.0}, {30 * kHour, 2.0}}, 0.0, "0.00%"},
        ChangeCase{"Rise", {{25 * kHour, 9.0}, {23 * kHour, 1.0}, {kHour, 1.055}}, 5.5, "+5.50%"},
        ChangeCase{"Fall", {{23 * kHour, 1.0}, {kHour, 0.97}}, -3.0, "-3.00%"},
        ChangeCase{"ExactlyADayAgoCounts", {{24 * kHour, 2.0}, {kHour, 3.0}}, 50.0, "+50.00%"},
        ChangeCase{"ReferencePriceZero", {{23 * kHour, 0.0}, {kHour, 3.0}}, 0.0, "0.00%"}),
    [](const auto& info) { return info.param.name; });

TEST_F(TokenRebuildTest, OneMinuteWindowOfAnOlderToken) {
    store_metadata();
    store_trades({
        {10 * kMinute, 1e-6, "buy"},
        {60 * kSecond, 1.1e-6, "buy"},  // exactly at the window's start: outside
        {59 * kSecond, 1.2e-6, "sell"},
        {30 * kSecond, 1.3e-6, "BUY"},
        {1 * kSecond, 1.4e-6, "sell"},
        {1 * kSecond, 1.5e-6, "create"},
    });
    const auto r = rebuilt(inputs());
    // Inside the last minute lie one buy, two sells and the "create" trade, which neither count
    // takes; one buy to two sells is the ratio 0.5 below. The totals cover all six trades in the
    // same way, giving 3 and 2.
    EXPECT_EQ(r.buy_count_1m, 1);
    EXPECT_EQ(r.sell_count_1m, 2);
    EXPECT_EQ(r.total_buy_count, 3);
    EXPECT_EQ(r.total_sell_count, 2);
    EXPECT_EQ(r.buy_sell_ratio_1m, 0.5);
}

TEST_F(TokenRebuildTest, OneMinuteWindowOfAYoungTokenStartsAtItsFirstTrade) {
    store_metadata();
    store_trades({{30 * kSecond, 1e-6, "buy"}, {10 * kSecond, 1.1e-6, "buy"}, {5 * kSecond, 1.2e-6, "buy"}});
    // The oldest trade is only 30 s old, so the window opens there and not a full minute back. Its
    // start is exclusive, just as in the test above.
    const auto r = rebuilt(inputs());
    EXPECT_EQ(r.buy_count_1m, 2);  // the first trade itself is not inside
    EXPECT_EQ(r.sell_count_1m, 0);
    EXPECT_EQ(r.total_buy_count, 3);
    EXPECT_EQ(r.buy_sell_ratio_1m, 2.0);  // no sells: the buys as a number
    // Age is given in whole minutes, so 30 s shows as zero.
    EXPECT_EQ(r.age_formatted, "0m");
}

TEST_F(TokenRebuildTest, FlatPricesEndTheRebuildEarly) {
    store_metadata();
    std::vector<TradeSpec> flat;
    // Every fourth trade is a sell, which makes 75 buys and 25 sells of equal size; the 100 trades
    // span 99 gaps of 3 s, or 297 s.
    for (int i = 0; i < 100; ++i) flat.push_back({i * 3 * kSecond, 2e-6, i % 4 == 3 ? "sell" : "buy", 1.0});
    store_trades(flat);
    const auto r = rebuilt(inputs());
    // Built up to the velocity stage...
    EXPECT_EQ(r.transaction_count, 100);
    EXPECT_EQ(r.current_price, 2e-6);
    EXPECT_TRUE(r.holder_count);
    EXPECT_DOUBLE_EQ(*r.buy_sell_ratio, 75.0 / 25.0);  // the rebuild's own ratio, not the score's
    // 100 trades in 4.95 minutes are about 20.2 per minute.
    EXPECT_NEAR(r.tx_velocity_per_minute, 100.0 / (297.0 / 60.0), 1e-9);
    EXPECT_NEAR(r.tx_velocity_per_hour, 60.0 * r.tx_velocity_per_minute, 1e-9);
    // ...and nothing after it.
    EXPECT_FALSE(r.macd_dif);
    // There are more than enough trades for OBV, so it is the flat price that leaves the value
    // unset, not the count.
    EXPECT_FALSE(r.obv_value);
    EXPECT_FALSE(r.buy_count_1m);
    EXPECT_FALSE(r.total_buy_count);
    EXPECT_FALSE(r.boll_middle);
    EXPECT_FALSE(r.rsi_value);
    EXPECT_FALSE(r.behavior_score);
    // The score stage did not run either, so both scores keep their initial zero.
    EXPECT_EQ(r.comprehensive_score, 0.0);
    EXPECT_EQ(r.frontend_score, 0.0);
}

// A number of trades and optional stored MACD settings, with whether each indicator must then have
// a value.
struct ThresholdCase {
    std::string name;
    std::size_t trades;
    std::optional<std::string> macd_parameters;
    bool macd;
    bool obv;
};

class RebuildIndicatorThresholds : public TokenRebuildTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(RebuildIndicatorThresholds, FollowTheStoredPeriods) {
    const auto& c = GetParam();
    store_metadata();
    store_trades(wandering(c.trades));
    // Stored before the rebuild runs, because the rebuild reads the settings itself; without them
    // the defaults apply.
    if (c.macd_parameters) set_custom("macd_parameters", *c.macd_parameters);
    const auto r = rebuilt(inputs());
    EXPECT_EQ(r.macd_dif.has_value(), c.macd);
    // Value and signal must appear together or not at all, and the same goes for OBV and its
    // average.
    EXPECT_EQ(r.macd_signal.has_value(), c.macd);
    EXPECT_EQ(r.obv_value.has_value(), c.obv);
    EXPECT_EQ(r.ma_obv_value.has_value(), c.obv);
    EXPECT_TRUE(r.buy_count_1m);  // the stages after the indicators ran
}

// By default OBV starts at 30 trades and MACD at 35. Settings that name only the fast period raise
// the MACD threshold to 150, so 149 trades are not enough. Three short periods bring it within
// reach of 30 trades, and text that cannot be read leaves it at 35 or below. OBV is not affected
// by these settings.
INSTANTIATE_TEST_SUITE_P(
    Cases, RebuildIndicatorThresholds,
    ::testing::Values(ThresholdCase{"TwentyNine", 29, std::nullopt, false, false},
                      ThresholdCase{"Thirty", 30, std::nullopt, false, true},
                      ThresholdCase{"ThirtyFive", 35, std::nullopt, true, true},
                      ThresholdCase{"CustomFastOnly149", 149, R"({"fast_period": 8})", false, true},
                      ThresholdCase{"CustomFastOnly150", 150, R"({"fast_period": 8})", true, true},
                      ThresholdCase{"CustomShort30", 30, R"({"fast_period":2,"slow_period":3,"signal_period":2})",
                                    true, true},
                      ThresholdCase{"UnreadableSettings35", 35, "not json", true, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(TokenRebuildTest, BollingerAndRsiAreTheStoreQueriesValues) {
    store_metadata();
    store_trades(wandering(80));
    const auto r = rebuilt(inputs());
    // The expected values come from the same pool and the same stored trades, so the test checks
    // that the rebuild passes them on unchanged, not how they are calculated.
    auto rsi = run(pool_->request(database_pool::CalculateRsiDynamic{kMint, 0}));
    auto bands = run(pool_->request(database_pool::CalculateBollingerBandsDynamic{kMint, 0}));
    // Each answer is an optional inside a result, and both layers are checked before the double
    // dereference below.
    ASSERT_TRUE(rsi && *rsi);
    ASSERT_TRUE(bands && *bands);
    EXPECT_EQ(r.rsi_value, **rsi);
    EXPECT_EQ(r.boll_upper, (*bands)->upper);
    EXPECT_EQ(r.boll_middle, (*bands)->middle);
    EXPECT_EQ(r.boll_lower, (*bands)->lower);
}

TEST_F(TokenRebuildTest, FewTradesLeaveBollingerAndRsiUnset) {
    store_metadata();
    // With 14 trades the rebuild still succeeds; values that need more data are left unset and are
    // not reported as an error.
    store_trades(wandering(14));
    const auto r = rebuilt(inputs());
    EXPECT_FALSE(r.rsi_value);
    EXPECT_FALSE(r.boll_upper);
}

TEST_F(TokenRebuildTest, LiveModeKeepsNoCandles) {
    store_metadata();
    // The same trades give 66 closed candles in timeframe mode further down, so it is the mode
    // that leaves the histories empty here, not a lack of data.
    store_trades(wandering(200, 20 * kSecond));
    set_timeframe(Mode::live, 60);
    const auto r = rebuilt(inputs());
    EXPECT_FALSE(r.ohlcv_history);
    EXPECT_FALSE(r.rsi_history);
    EXPECT_FALSE(r.bollinger_history);
}

TEST_F(TokenRebuildTest, TimeframeModeKeepsTheClosedCandles) {
    store_metadata();
    // 40 trades 4 s apart ending now: three one-minute candles, the newest
    // still running.
    store_trades(wandering(40, 4 * kSecond));
    set_timeframe(Mode::timeframe, 60);
    core::LogCapture log;
    // The trades reach back 156 s. With kNow 40 s into its minute, they fall into the running
    // candle, one full minute before it and a part of the minute before that.
    const auto r = rebuilt(inputs());
    ASSERT_TRUE(r.ohlcv_history);
    EXPECT_EQ(r.ohlcv_history->size(), 2u);
    // Integer division rounds kNow down to the start of its minute, so the last stored candle must
    // have begun before the running one.
    EXPECT_LT(r.ohlcv_history->back().timestamp, kNow / 60'000 * 60'000);
    EXPECT_FALSE(r.rsi_history);  // fewer than 15 closed candles
    EXPECT_FALSE(r.bollinger_history);
    // In this mode candles are counted, not trades: 40 trades would be enough for both indicators
    // in live mode, but 3 candles are not.
    EXPECT_FALSE(r.macd_dif);
    EXPECT_FALSE(r.obv_value);
    EXPECT_TRUE(log.contains("[MACD-SKIP] MintRebu - Not enough data points (3 < 35)"));
    EXPECT_TRUE(log.contains(
        "🕐 [CANDLE-SYNC] MintRebu - Stored 2 CLOSED candles (filtered from 3 total including incomplete)"));
}

TEST_F(TokenRebuildTest, TimeframeModeSeriesOverClosedCandles) {
    store_metadata();
    // 200 trades 20 s apart: 67 candles, 66 closed.
    store_trades(wandering(200, 20 * kSecond));
    set_timeframe(Mode::timeframe, 60);
    // The trades reach back 3980 s. The running candle takes those from 0, 20 and 40 s ago, and
    // the rest fill 66 earlier minutes.
    const auto r = rebuilt(inputs());
    ASSERT_TRUE(r.ohlcv_history);
    ASSERT_EQ(r.ohlcv_history->size(), 66u);
    ASSERT_TRUE(r.rsi_history);
    // The first RSI value needs 15 candles and the first Bollinger value 20, so the series are 14
    // and 19 entries shorter than the candle history.
    EXPECT_EQ(r.rsi_history->size(), 66u - 14u);
    ASSERT_TRUE(r.bollinger_history);
    EXPECT_EQ(r.bollinger_history->size(), 66u - 19u);
    // The running candle counts for the indicators although it is left out of the stored history.
    EXPECT_TRUE(r.macd_dif);  // 67 candle closes
    EXPECT_TRUE(r.obv_value);
    // RSI and Bollinger values come from one-minute buckets of the newest trades.
    auto rsi = run(pool_->request(database_pool::CalculateRsiDynamic{kMint, 60}));
    ASSERT_TRUE(rsi);
    EXPECT_EQ(r.rsi_value, *rsi);
}

// The memory cache is shared by the whole process, so an entry left behind would reach other
// tests; it is removed after each test here.
class TokenRebuildCacheTest : public TokenRebuildTest {
protected:
    void TearDown() override {
        remove_from_mem_cache(kMint);
        TokenRebuildTest::TearDown();
    }
};

TEST_F(TokenRebuildCacheTest, SuccessIsCached) {
    // Clears what an earlier test may have cached, so the record found at the end must come from
    // this call.
    remove_from_mem_cache(kMint);
    store_metadata();
    store_trades(wandering(12));
    auto r = run(get_or_calculate_token_mem(kMint, inputs()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(get_cached_token_mem(kMint), *r);
}

TEST_F(TokenRebuildCacheTest, FailureFallsBackToTheCachedRecord) {
    remove_from_mem_cache(kMint);
    // There is no metadata row, so the calculation fails, and with nothing cached the cause is
    // passed on behind a prefix.
    auto r = run(get_or_calculate_token_mem(kMint, inputs()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Token calculation failed: Token metadata not found");

    model::LiveTokenData cached;
    cached.mint = kMint;
    // A score set by hand marks this record as the cached one, since no calculation can succeed
    // without the metadata.
    cached.comprehensive_score = 42.0;
    put_cached_token_mem(kMint, cached);
    // The calculation fails for the same reason as before, but the caller now gets a success
    // holding the cached record, with no sign in the result that it was not freshly calculated.
    r = run(get_or_calculate_token_mem(kMint, inputs()));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, cached);
}

}  // namespace
}  // namespace vexarin::cache::test
