// RSI, Bollinger bands and OBV from stored trades (row limits, minimum
// counts, time buckets, unreadable rows) and the RSI and Bollinger series
// over candles.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "database/stored_indicators.hpp"
#include "trade_flow_fixtures.hpp"

namespace vexarin::database::test {
namespace {

using trade_flow::Rows;
using trade_flow::Trade;

constexpr const char* kMint = "MintAAAAAAAAAAAAAAAA";
// A whole minute since the epoch, in seconds, so bucket edges are known.
constexpr std::int64_t kBaseSecond = 1'699'999'980;
static_assert(kBaseSecond % 60 == 0);
constexpr std::int64_t kNewest = (kBaseSecond + 3600) * 1000;

std::vector<double> repeat(double v, std::size_t n) { return std::vector<double>(n, v); }

// `n` values from `start`, each `step` from the previous one.
std::vector<double> ramp(double start, double step, std::size_t n) {
    std::vector<double> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(start + step * static_cast<double>(i));
    return v;
}

std::vector<double> concat(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 1, 3, 1, 3 …: mean 2, population deviation 1.
std::vector<double> alternating(std::size_t n) {
    std::vector<double> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(i % 2 == 0 ? 1.0 : 3.0);
    return v;
}

class StoredIndicatorsTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        db_.emplace(open_ok());
        rows_.emplace(file());
    }
    Database& db() { return *db_; }
    Rows& rows() { return *rows_; }

    void reset() { exec_raw(file(), "DELETE FROM raw_transactions"); }

    // Trades at the given whole seconds after kBaseSecond (plus `ms`), in order.
    void at_seconds(const std::vector<std::int64_t>& seconds, const std::vector<double>& prices, std::int64_t ms = 0) {
        ASSERT_EQ(seconds.size(), prices.size());
        rows().db().exec("BEGIN");
        for (std::size_t i = 0; i < seconds.size(); ++i) {
            rows().trade({.mint = kMint, .timestamp = (kBaseSecond + seconds[i]) * 1000 + ms, .price = prices[i]});
        }
        rows().db().exec("COMMIT");
    }

    std::optional<double> rsi(std::uint64_t bucket) {
        auto r = calculate_rsi_dynamic(db(), kMint, bucket);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : std::nullopt;
    }
    std::optional<BollingerBands> bands(std::uint64_t bucket) {
        auto r = calculate_bollinger_bands_dynamic(db(), kMint, bucket);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : std::nullopt;
    }
    std::optional<indicators::ObvPoint> obv(std::size_t period) {
        auto r = calculate_obv_for_token(db(), kMint, period);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : std::nullopt;
    }

    std::optional<Database> db_;
    std::optional<Rows> rows_;
};

// ------------------------------------------------------------ RSI

TEST_F(StoredIndicatorsTest, RsiOfTheNewestPrices) {
    struct Case {
        std::string name;
        std::vector<double> prices;  // oldest first, one per second
        std::optional<double> expected;
    };
    const std::vector<Case> cases{
        {"FourteenPricesAreTooFew", ramp(1, 1, 14), std::nullopt},
        {"FifteenEqualPrices", repeat(0.5, 15), 100.0},
        {"FifteenRising", ramp(1, 1, 15), 100.0},
        {"FifteenFalling", ramp(20, -1, 15), 0.0},
        // Seven gains of 2 and seven losses of 1: RS 2.
        {"MixedChanges", {10, 12, 11, 13, 12, 14, 13, 15, 14, 16, 15, 17, 16, 18, 17}, 100.0 - 100.0 / 3.0},
        // A plain average of the last 14 changes: the crash before them is gone.
        {"OnlyTheLastFourteenChanges", concat({100}, repeat(1, 15)), 100.0},
        {"OnlyTheLastFourteenChangesFalling", concat(repeat(1, 40), ramp(30, -1, 15)), 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        rows().prices(kMint, c.prices, kNewest);
        const auto got = rsi(0);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 1e-9);
        }
    }
}

TEST_F(StoredIndicatorsTest, RsiBucketsTakeTheNewestPriceOfEachBucket) {
    // Fifteen 10-second buckets, each with an older falling price and a newer
    // rising one.
    std::vector<std::int64_t> seconds;
    std::vector<double> prices;
    for (int k = 0; k < 15; ++k) {
        seconds.push_back(10 * k + 1);
        prices.push_back(100 - k);
        seconds.push_back(10 * k + 5);
        prices.push_back(1 + k);
    }
    at_seconds(seconds, prices);
    EXPECT_EQ(rsi(10), 100.0);
    // Unbucketed, the same rows swing up and down.
    const auto plain = rsi(0);
    ASSERT_TRUE(plain.has_value());
    EXPECT_GT(*plain, 0.0);
    EXPECT_LT(*plain, 100.0);
}

TEST_F(StoredIndicatorsTest, BucketCountDecides) {
    struct Case {
        std::string name;
        std::vector<std::int64_t> seconds;
        std::uint64_t bucket;
        bool has_value;
    };
    std::vector<std::int64_t> ten_minutes;  // 64 trades spread over ten minutes
    for (int i = 0; i < 64; ++i) ten_minutes.push_back(i * 600 / 64);
    // Pairs at :59 and :61 of 14 minutes: buckets start at whole minutes since
    // the epoch, so they fill 15 buckets (14 if they started at the first trade).
    std::vector<std::int64_t> straddling;
    for (int k = 0; k < 14; ++k) {
        straddling.push_back(60 * k + 59);
        straddling.push_back(60 * k + 61);
    }
    // 15 older trades a minute apart, then `n` trades within one minute: only
    // the newest 64 rows are read.
    auto old_then_burst = [](int n) {
        std::vector<std::int64_t> s;
        for (int k = 0; k < 15; ++k) s.push_back(60 * k);
        for (int i = 0; i < n; ++i) s.push_back(60 * 20 + i % 60);
        return s;
    };
    const std::vector<Case> cases{
        {"TenMinutesInMinuteBuckets", ten_minutes, 60, false},
        {"TenMinutesUnbucketed", ten_minutes, 0, true},
        {"BucketsAlignedToTheEpoch", straddling, 60, true},
        {"NewestRowsLeaveFifteenBuckets", old_then_burst(50), 60, true},
        {"NewestRowsLeaveFourteenBuckets", old_then_burst(51), 60, false},
        // A bucket longer than any time span: one bucket.
        {"HugeBucket", ten_minutes, UINT64_MAX, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        at_seconds(c.seconds, ramp(1, 0.5, c.seconds.size()));
        EXPECT_EQ(rsi(c.bucket).has_value(), c.has_value);
    }
}

// ------------------------------------------------------------ Bollinger

TEST_F(StoredIndicatorsTest, BollingerBandsOfTheNewestPrices) {
    struct Case {
        std::string name;
        std::vector<double> prices;
        std::optional<BollingerBands> expected;
    };
    const std::vector<Case> cases{
        {"NineteenPricesAreTooFew", alternating(19), std::nullopt},
        {"TwentyEqualPrices", repeat(0.37, 20), BollingerBands{0.37, 0.37, 0.37}},
        // Population deviation (divisor 20): 1, so the bands are 2 ± 2.
        {"UpperMiddleLower", alternating(20), BollingerBands{4.0, 2.0, 0.0}},
        {"OnlyTheLastTwenty", concat(repeat(1000, 5), alternating(20)), BollingerBands{4.0, 2.0, 0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        rows().prices(kMint, c.prices, kNewest);
        const auto got = bands(0);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_NEAR(got->upper, c.expected->upper, 1e-12);
        EXPECT_NEAR(got->middle, c.expected->middle, 1e-12);
        EXPECT_NEAR(got->lower, c.expected->lower, 1e-12);
    }
}

TEST_F(StoredIndicatorsTest, BollingerReadsTheNewestSeventyRows) {
    // 20 older trades a minute apart, then a burst inside one minute.
    for (auto [burst, has_value] : {std::pair{51, true}, std::pair{52, false}}) {
        SCOPED_TRACE(burst);
        reset();
        std::vector<std::int64_t> s;
        for (int k = 0; k < 20; ++k) s.push_back(60 * k);
        for (int i = 0; i < burst; ++i) s.push_back(60 * 30 + i % 60);
        at_seconds(s, ramp(1, 0.25, s.size()));
        EXPECT_EQ(bands(60).has_value(), has_value);
        EXPECT_TRUE(bands(0).has_value());
    }
}

// ------------------------------------------------------------ unreadable rows

TEST_F(StoredIndicatorsTest, UnreadableRowGivesNoValueAndNoError) {
    struct Case {
        std::string name;
        std::size_t rows;
        std::size_t corrupt_age;  // 0 = the newest row
        bool has_value;
    };
    const std::vector<Case> cases{
        {"AmongTheNewest", 80, 3, false},
        {"OldestRead", 80, 63, false},
        // Beyond the 64 (RSI) and 70 (Bollinger, OBV of period 20) rows read: no effect.
        {"BeyondTheRowsRead", 80, 75, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        rows().prices(kMint, ramp(1, 0.1, c.rows), kNewest);
        exec_raw(file(), "UPDATE raw_transactions SET price = 'n/a', sol_amount = 'n/a' WHERE timestamp = " +
                             std::to_string(kNewest - static_cast<std::int64_t>(c.corrupt_age) * 1000));
        EXPECT_EQ(rsi(0).has_value(), c.has_value);
        EXPECT_EQ(bands(0).has_value(), c.has_value);
        EXPECT_EQ(obv(20).has_value(), c.has_value);  // reads 70 rows
    }
}

TEST_F(StoredIndicatorsTest, StatementFailuresAreErrors) {
    db().connection().exec("DROP TABLE raw_transactions");
    auto r = calculate_rsi_dynamic(db(), kMint, 0);
    auto b = calculate_bollinger_bands_dynamic(db(), kMint, 60);
    auto o = calculate_obv_for_token(db(), kMint, 10);
    for (const std::string& error : {r.ok() ? std::string() : r.error(), b.ok() ? std::string() : b.error(),
                                     o.ok() ? std::string() : o.error()}) {
        EXPECT_NE(error.find("no such table: raw_transactions"), std::string::npos) << error;
    }
}

// ------------------------------------------------------------ OBV

struct ObvTrade {
    std::int64_t ms;  // after kBaseSecond
    double price;
    double sol;
    std::string tx_type = "buy";
};

TEST_F(StoredIndicatorsTest, ObvOfTheNewestTrades) {
    struct Case {
        std::string name;
        std::vector<ObvTrade> trades;
        std::size_t period;
        std::optional<indicators::ObvPoint> expected;
    };
    std::vector<ObvTrade> ten;
    std::vector<ObvTrade> eleven;
    for (int i = 0; i < 11; ++i) {
        (i < 10 ? ten : eleven).push_back({i * 1000, 1.0 + i, 1.0, i % 2 ? "buy" : "sell"});
    }
    eleven.insert(eleven.begin(), ten.begin(), ten.end());
    // 51 flat trades newest; older rising ones with large volumes lie beyond
    // the P + 50 rows read.
    std::vector<ObvTrade> beyond_limit;
    for (int i = 0; i < 9; ++i) beyond_limit.push_back({i * 1000, 2.0 + i, 1000.0});
    for (int i = 0; i < 51; ++i) beyond_limit.push_back({(100 + i) * 1000, 1.0, 1.0});

    const std::vector<Case> cases{
        {"TenRowsForPeriodTen", ten, 10, std::nullopt},
        {"ElevenRowsForPeriodTen", eleven, 10, indicators::ObvPoint{10.0, 5.5}},
        {"UpSameDown",
         {{0, 1, 10}, {1000, 2, 20}, {2000, 2, 30}, {3000, 1, 40}},
         3,
         indicators::ObvPoint{-20.0, 20.0 / 3.0}},
        // One second is one point: its newest price and the summed absolute
        // SOL amounts (0.5 < 1, so the OBV falls by 6).
        {"TradesOfOneSecondAreOnePoint", {{0, 1, 5}, {1100, 3, -2}, {1900, 0.5, 4}}, 1, indicators::ObvPoint{-6.0, -6.0}},
        // Only buys and sells count, as rows and as points.
        {"OtherSidesIgnored",
         {{0, 1, 1}, {1000, 0.1, 50, "transfer"}, {2000, 2, 1}, {3000, 0.1, 50, "BUY"}, {4000, 3, 1, "sell"}},
         2,
         indicators::ObvPoint{2.0, 1.5}},
        {"TooFewOnceOthersAreIgnored", {{0, 1, 1}, {1000, 2, 1, "Sell"}, {2000, 3, 1, "mint"}}, 1, std::nullopt},
        {"OnlyThePlusFiftyNewestRows", beyond_limit, 1, indicators::ObvPoint{0.0, 0.0}},
        // Seconds run toward the past before 1970 as after it.
        {"SecondsBeforeTheEpoch",
         {{-kBaseSecond * 1000 - 1500, 1, 1}, {-kBaseSecond * 1000 - 500, 3, 10}, {-kBaseSecond * 1000 + 500, 2, 100}},
         1,
         indicators::ObvPoint{-90.0, -90.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        for (const auto& t : c.trades) {
            rows().trade({.mint = kMint, .tx_type = t.tx_type, .timestamp = kBaseSecond * 1000 + t.ms,
                          .price = t.price, .sol_amount = t.sol});
        }
        const auto got = obv(c.period);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_DOUBLE_EQ(got->obv, c.expected->obv);
        ASSERT_EQ(got->moving_average.has_value(), c.expected->moving_average.has_value());
        if (got->moving_average) {
            EXPECT_DOUBLE_EQ(*got->moving_average, *c.expected->moving_average);
        }
    }
}

TEST_F(StoredIndicatorsTest, ObvMovingAverageNeedsPeriodPoints) {
    // Eleven rows in two seconds: enough rows for P = 10, too few points.
    for (int i = 0; i < 11; ++i) {
        rows().trade({.mint = kMint, .timestamp = kNewest + (i < 6 ? 0 : 1000) + i, .price = i < 6 ? 1.0 : 2.0,
                      .sol_amount = 1.0});
    }
    const auto got = obv(10);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->obv, 5.0);
    EXPECT_FALSE(got->moving_average.has_value());
}

// ------------------------------------------------------------ candle series

std::vector<model::OHLCVData> candles(const std::vector<double>& closes) {
    std::vector<model::OHLCVData> out;
    std::int64_t t = 1'700'000'000'000;
    for (double c : closes) out.push_back({.timestamp = t += 60'000, .open = c, .high = c, .low = c, .close = c});
    return out;
}

TEST(CandleSeriesTest, RsiSeriesHasOneValuePerCandleFromTheFifteenth) {
    EXPECT_FALSE(calculate_rsi_from_ohlcv(candles(ramp(1, 1, 14))).has_value());
    EXPECT_EQ(calculate_rsi_from_ohlcv(candles(ramp(1, 1, 15))), std::vector<double>{100.0});

    // Up 1 … 15, then down to 1: the k-th value is the window ending at candle k + 14.
    const auto closes = concat(ramp(1, 1, 15), ramp(14, -1, 14));
    const auto series = calculate_rsi_from_ohlcv(candles(closes));
    ASSERT_TRUE(series.has_value());
    ASSERT_EQ(series->size(), closes.size() - 14);
    EXPECT_DOUBLE_EQ(series->front(), 100.0);
    EXPECT_NEAR((*series)[1], 100.0 - 100.0 / 14.0, 1e-9);  // 13 gains of 1, 1 loss of 1
    EXPECT_NEAR((*series)[7], 50.0, 1e-9);                  // 7 and 7
    EXPECT_DOUBLE_EQ(series->back(), 0.0);
    EXPECT_FALSE(calculate_rsi_from_ohlcv({}).has_value());
}

TEST(CandleSeriesTest, BollingerSeriesHasOneTriplePerCandleFromTheTwentieth) {
    EXPECT_FALSE(calculate_bollinger_from_ohlcv(candles(alternating(19))).has_value());

    const auto one = calculate_bollinger_from_ohlcv(candles(alternating(20)));
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(one->size(), 1u);
    // Lower band first here, unlike the stored-price bands.
    EXPECT_NEAR((*one)[0][0], 0.0, 1e-12);
    EXPECT_NEAR((*one)[0][1], 2.0, 1e-12);
    EXPECT_NEAR((*one)[0][2], 4.0, 1e-12);

    const auto two = calculate_bollinger_from_ohlcv(candles(concat({100}, alternating(20))));
    ASSERT_TRUE(two.has_value());
    ASSERT_EQ(two->size(), 2u);
    EXPECT_DOUBLE_EQ((*two)[0][1], (100.0 + 10 * 1.0 + 9 * 3.0) / 20.0);
    EXPECT_LT((*two)[0][0], (*two)[0][1]);
    EXPECT_GT((*two)[0][2], (*two)[0][1]);
    EXPECT_NEAR((*two)[1][0], 0.0, 1e-12);
    EXPECT_NEAR((*two)[1][1], 2.0, 1e-12);
    EXPECT_NEAR((*two)[1][2], 4.0, 1e-12);
}

// The stored-price and candle forms agree on the same closes.
TEST_F(StoredIndicatorsTest, StoredAndCandleFormsAgree) {
    std::vector<double> closes;
    double p = 0.00002;
    for (int i = 0; i < 40; ++i) closes.push_back(p *= (i * 37 % 11 < 5 ? 1.013 : 0.991));
    rows().prices(kMint, closes, kNewest);

    const auto from_candles = calculate_rsi_from_ohlcv(candles(closes));
    ASSERT_TRUE(from_candles.has_value());
    ASSERT_TRUE(rsi(0).has_value());
    EXPECT_DOUBLE_EQ(*rsi(0), from_candles->back());

    const auto band_series = calculate_bollinger_from_ohlcv(candles(closes));
    const auto stored = bands(0);
    ASSERT_TRUE(band_series.has_value() && stored.has_value());
    EXPECT_DOUBLE_EQ(stored->lower, band_series->back()[0]);
    EXPECT_DOUBLE_EQ(stored->middle, band_series->back()[1]);
    EXPECT_DOUBLE_EQ(stored->upper, band_series->back()[2]);
}

}  // namespace
}  // namespace vexarin::database::test
