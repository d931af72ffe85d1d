// The one pass over a token's trades: volumes, times, prices, the per-trader
// picture, and the four-decimal amount identity behind repeated trades.
#include "cache/comprehensive_score_measure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cache/comprehensive_score_fixtures.hpp"
#include "core/number_text.hpp"

namespace vexarin::cache::scoring {
namespace {

using score_fixtures::NOW;
using score_fixtures::raw_trade;

bool same_text(double a, double b) { return core::format_fixed(a, 4) == core::format_fixed(b, 4); }

TEST(AmountKey, EqualExactlyWhenTheFourDecimalTextsAreEqual) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double a, b;
        bool same;
    };
    const Row rows[] = {
        {1.00001, 1.00004, true},    // both "1.0000"
        {1.00004, 1.00006, false},   // "1.0000" / "1.0001"
        {0.03125, 0.0312, true},     // an exact tie rounds to even: "0.0312"
        {0.03125, 0.0313, false},
        {0.09375, 0.0938, true},     // a tie rounding up to even: "0.0938"
        {0.00005, 0.0001, true},     // 0.00005 lies just above the tie
        {-0.00001, 0.0, false},      // "-0.0000" / "0.0000"
        {-0.0, 0.0, false},
        {-0.0, -0.00004, true},
        {-1.5, 1.5, false},
        {-2.00001, -2.0, true},
        {nan, -nan, true},           // "NaN"
        {nan, 0.0, false},
        {inf, inf, true},
        {inf, -inf, false},
        {5e-324, 0.0, true},
        {562949953421311.9375, 562949953421312.0, false},  // across 2^49
        {1e15, 1e15 + 0.125, false},
        {1e300, 1e300, true},
        {123456789.12344, 123456789.12341, true},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(same_text(r.a, r.b), r.same) << "fixture: " << r.a << " " << r.b;
        EXPECT_EQ(amount_key(r.a) == amount_key(r.b), r.same)
            << core::format_fixed(r.a, 4) << " vs " << core::format_fixed(r.b, 4);
    }
}

TEST(AmountKey, AgreesWithTheTextOnNeighbouringValues) {
    std::mt19937_64 rng(20240613);
    std::uniform_int_distribution<std::int64_t> ten_thousandths(0, 5'000'000'000);
    std::uniform_int_distribution<int> exponent(-8, 16);
    std::uniform_real_distribution<double> unit(1.0, 10.0);
    for (int i = 0; i < 20'000; ++i) {
        // Near a four-decimal tie, and at a random magnitude.
        const double tie = (static_cast<double>(ten_thousandths(rng)) + 0.5) / 10'000.0;
        const double any = unit(rng) * std::pow(10.0, exponent(rng)) * (i % 2 ? -1.0 : 1.0);
        for (const double x : {tie, any}) {
            const double neighbours[] = {std::nextafter(x, 0.0), std::nextafter(x, x * 2), x + 0.00005, x - 0.00005,
                                         x + 0.0001};
            for (const double y : neighbours) {
                ASSERT_EQ(amount_key(x) == amount_key(y), same_text(x, y))
                    << core::format_float(x) << " vs " << core::format_float(y);
            }
        }
    }
}

TEST(AmountKey, HoldsTheDigitsOfTheText) {
    // The key's number is the four-decimal text's digits: amounts of every
    // size below 2^49, exact ties, and the doubles right beside a tie.
    std::mt19937_64 rng(20240614);
    std::uniform_int_distribution<std::int64_t> ten_thousandths(0, 5'000'000'000);
    std::uniform_int_distribution<int> exponent(-9, 14);
    std::uniform_real_distribution<double> unit(1.0, 10.0);
    std::vector<double> amounts = {0.0, 5e-324, 0.00005, 0.03125, 0.09375, 1099511627775.99, 1099511627776.0,
                                   562949953421311.9375};
    for (int i = 0; i < 20'000; ++i) {
        const double tie = (static_cast<double>(ten_thousandths(rng)) + 0.5) / 10'000.0;
        amounts.insert(amounts.end(), {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e300),
                                       unit(rng) * std::pow(10.0, exponent(rng))});
    }
    for (const double x : amounts) {
        if (x >= 562949953421312.0) continue;  // 2^49 on: keyed by the bits (see above)
        std::string digits = core::format_fixed(x, 4);
        digits.erase(digits.find('.'), 1);
        EXPECT_EQ(amount_key(x).value, std::stoll(digits)) << core::format_float(x);
        EXPECT_EQ(amount_key(-x).value, std::stoll(digits)) << core::format_float(x);
    }
}

TEST(MeasureTrades, EveryQuantityOfASmallList) {
    // Listed newest first, but not strictly: the oldest trade by time sits in
    // the middle, and the list's last entry is not the oldest.
    const std::vector<model::RawTransaction> trades = {
        raw_trade("A", "buy", 10, 2.0, 3.0, NOW - 10'000),
        raw_trade("B", "sell", 10, 1.0, 2.5, NOW - 70'000),
        raw_trade("A", "Buy", 10, 4.0, 1.0, NOW - 400'000),  // neither buy nor sell volume
        raw_trade("A", "buy", 10, 2.0, 1.5, NOW - 65'000),
        raw_trade("B", "sell", 10, 0.5, 2.0, NOW - 300'000),
    };
    const TradeQuantities q = measure_trades(trades, NOW);
    EXPECT_EQ(q.trades, 5u);
    EXPECT_DOUBLE_EQ(q.buy_volume, 4.0);
    EXPECT_DOUBLE_EQ(q.sell_volume, 1.5);
    EXPECT_DOUBLE_EQ(q.total_volume, 5.5);
    EXPECT_EQ(q.first_timestamp, NOW - 400'000);
    EXPECT_EQ(q.last_timestamp, NOW - 10'000);
    EXPECT_EQ(q.age_ms, 400'000);
    EXPECT_DOUBLE_EQ(q.age_minutes, 6);
    EXPECT_EQ(q.ms_since_last_trade, 10'000);
    EXPECT_DOUBLE_EQ(q.minutes_since_last_trade, 0);
    EXPECT_DOUBLE_EQ(q.volume_ratio, 4.0 / 1.5);
    EXPECT_DOUBLE_EQ(q.price_change, 50.0);  // list ends: 3.0 against 2.0
    EXPECT_DOUBLE_EQ(q.trades_per_minute, 5.0 / 6.0);
    EXPECT_EQ(q.unique_traders, 2u);
    EXPECT_DOUBLE_EQ(q.top_wallet_ratio, 8.0 / 9.5 * 100.0);  // A's 8 SOL (the "Buy" counts here) of 9.5
    EXPECT_EQ(q.repeated_trades, 0u);
    EXPECT_EQ(q.active_traders, 0u);
    EXPECT_EQ(q.heavy_traders, 0u);
    EXPECT_DOUBLE_EQ(q.trades_per_trader, 2.5);
    EXPECT_DOUBLE_EQ(q.avg_price, 2.0);
    EXPECT_DOUBLE_EQ(q.max_price, 3.0);
    EXPECT_DOUBLE_EQ(q.min_price, 1.0);
}

TEST(MeasureTrades, RepeatedTradesAndBusyTraders) {
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, double>> wallet_and_sol;
        std::size_t repeated, active, heavy;
    };
    const std::vector<Row> rows = {
        {"three amounts with the same four-decimal text", {{"A", 1.00001}, {"A", 1.00004}, {"A", 1.00002}}, 3, 0, 0},
        {"texts 1.0000, 1.0000, 1.0001", {{"A", 1.00004}, {"A", 1.00004}, {"A", 1.00006}}, 0, 0, 0},
        {"same amount across two wallets", {{"A", 1}, {"B", 1}, {"A", 1}, {"B", 1}}, 0, 0, 0},
        {"three of one wallet among two of others",
         {{"B", 1}, {"A", 1}, {"C", 1}, {"B", 1}, {"A", 1}, {"C", 1}, {"A", 1}},
         3,
         0,
         0},
        {"four equal, one other", {{"A", 1}, {"A", 1}, {"A", 1}, {"A", 1}, {"A", 2}}, 4, 1, 0},
        {"eight trades, two groups of four",
         {{"A", 1}, {"A", 2}, {"A", 1}, {"A", 2}, {"A", 1}, {"A", 2}, {"A", 1}, {"A", 2}},
         8,
         1,
         1},
        {"negative zero is its own text", {{"A", 0.0}, {"A", -0.0}, {"A", 0.0}, {"A", -0.0}}, 0, 1, 0},
    };
    for (const Row& row : rows) {
        std::vector<model::RawTransaction> trades;
        for (const auto& [wallet, sol] : row.wallet_and_sol) {
            trades.push_back(raw_trade(wallet, "buy", 1, sol, 1, NOW - static_cast<std::int64_t>(trades.size())));
        }
        const TradeQuantities q = measure_trades(trades, NOW);
        EXPECT_EQ(q.repeated_trades, row.repeated) << row.name;
        EXPECT_EQ(q.active_traders, row.active) << row.name;
        EXPECT_EQ(q.heavy_traders, row.heavy) << row.name;
    }
}

TEST(MeasureTrades, TimesInSecondsAndOutOfRangeTimes) {
    // An oldest time below 10^12 is seconds; the time since the last trade is
    // never converted.
    const std::vector<model::RawTransaction> mixed = {
        raw_trade("A", "buy", 1, 1, 1, NOW - 5'000),
        raw_trade("B", "buy", 1, 1, 1, NOW / 1000 - 600),
    };
    const TradeQuantities q = measure_trades(mixed, NOW);
    EXPECT_EQ(q.age_ms, 600'000);
    EXPECT_DOUBLE_EQ(q.age_minutes, 10);
    EXPECT_EQ(q.ms_since_last_trade, 5'000);

    const std::vector<model::RawTransaction> seconds_only = {raw_trade("A", "buy", 1, 1, 1, NOW / 1000 - 60)};
    const TradeQuantities s = measure_trades(seconds_only, NOW);
    EXPECT_EQ(s.age_ms, 60'000);
    EXPECT_EQ(s.ms_since_last_trade, NOW - (NOW / 1000 - 60));

    // Times that cannot be told apart from now without overflow saturate.
    constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
    constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
    const std::vector<model::RawTransaction> extreme = {raw_trade("A", "buy", 1, 1, 1, MAX),
                                                           raw_trade("B", "buy", 1, 1, 1, MIN)};
    const TradeQuantities e = measure_trades(extreme, NOW);
    EXPECT_EQ(e.age_ms, MAX);
    EXPECT_EQ(e.ms_since_last_trade, NOW - MAX);
    EXPECT_DOUBLE_EQ(e.age_minutes, static_cast<double>(MAX / 60'000));
}

TEST(MeasureTrades, NegativeValuesKeepTheirGuards) {
    const std::vector<model::RawTransaction> trades = {
        raw_trade("A", "buy", 1, -1.0, -1.0, NOW),
        raw_trade("B", "buy", 1, -2.0, -2.0, NOW - 1),
    };
    const TradeQuantities q = measure_trades(trades, NOW);
    EXPECT_DOUBLE_EQ(q.max_price, 0.0);  // starts from 0
    EXPECT_DOUBLE_EQ(q.min_price, -2.0);
    EXPECT_DOUBLE_EQ(q.top_wallet_ratio, 0.0);  // no positive total
    EXPECT_DOUBLE_EQ(q.price_change, 0.0);      // oldest price not positive
    EXPECT_DOUBLE_EQ(q.volume_ratio, 1.0);      // no sells, no positive buys
}

TEST(MeasureTrades, ScratchFromALargerTokenDoesNotLeakIntoTheNext) {
    // The per-thread tables outlive a run; a big token followed by a small
    // one must count only the small one's wallets and amounts.
    std::vector<model::RawTransaction> big;
    for (int i = 0; i < 3000; ++i) big.push_back(raw_trade("w" + std::to_string(i % 700), "buy", 1, 1.0, 1, NOW - i));
    const TradeQuantities b = measure_trades(big, NOW);
    EXPECT_EQ(b.unique_traders, 700u);
    EXPECT_EQ(b.repeated_trades, 3000u);  // each wallet repeats 1.0 four or five times

    const std::vector<model::RawTransaction> small = {raw_trade("w1", "buy", 1, 1.0, 1, NOW),
                                                         raw_trade("w2", "buy", 1, 1.0, 1, NOW)};
    const TradeQuantities s = measure_trades(small, NOW);
    EXPECT_EQ(s.unique_traders, 2u);
    EXPECT_EQ(s.repeated_trades, 0u);
    EXPECT_DOUBLE_EQ(s.top_wallet_ratio, 50.0);
}

}  // namespace
}  // namespace vexarin::cache::scoring
