/*
 * Pins down the JSON that create_debug_snapshot builds from a token's candles, Bollinger bands,
 * RSI, MACD and OBV. The helpers build histories whose values reveal their own index, so a test
 * can tell which entries were picked. Long histories are cut to two values while the total still
 * counts the whole history, and band or RSI histories that are too short give way to the token's
 * current values.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "strategy/buy_debug_snapshot.hpp"
#include "strategy/strategy_fixture.hpp"

namespace vexarin::strategy::test {
namespace {

// JSON has no NaN, so a dumped snapshot must show null in its place.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Candle i opens at i + 1 and is stamped 1000 * i, so its contents give away its position: candle
// 9 opens at 10.0, closes at 10.25 and has timestamp 9000.
std::vector<model::OHLCVData> candles(std::size_t n) {
    std::vector<model::OHLCVData> out;
    for (std::size_t i = 0; i < n; ++i) {
        const double p = 1.0 + static_cast<double>(i);
        out.push_back({static_cast<std::int64_t>(1000 * i), p, p + 0.5, p - 0.5, p + 0.25, 10.0, std::nullopt, std::nullopt});
    }
    return out;
}

// The middle band equals the entry's index and the upper band lies 1.0 above it, which lets a test
// name the expected entries by their middles alone.
std::vector<model::BollingerEntry> bands(std::size_t n) {
    std::vector<model::BollingerEntry> out;
    for (std::size_t i = 0; i < n; ++i) {
        const double m = static_cast<double>(i);
        out.push_back({m - 1.0, m, m + 1.0});
    }
    return out;
}

// Compares the whole text, so missing data must still produce every section, with empty arrays,
// zero totals and null names rather than absent keys.
TEST(BuyDebugSnapshotTest, ATokenWithoutHistoriesOrIndicators) {
    const auto snapshot = create_debug_snapshot(token("m"));
    EXPECT_EQ(core::dump_json(snapshot),
              R"({"indicators":{"bollinger_bands":{"total":0,"values":[]},"macd":{"signal_name":null,"values":[]},)"
              R"("obv":{"ma_obv":null,"values":[]},"rsi":{"total":0,"values":[]}},"ohlcv":[],"total":0})");
}

TEST(BuyDebugSnapshotTest, TakesTheLastTwoCandles) {
    struct Case {
        std::size_t n;
        std::vector<std::size_t> indexes;
    };
    // From two candles up the indexes are n - 2 and n - 1, as 1498 and 1499 for 1500. One candle
    // gives index 0 alone, and none gives an empty array.
    for (const auto& c : {Case{1500, {1498, 1499}}, Case{10, {8, 9}}, Case{3, {1, 2}}, Case{2, {0, 1}}, Case{1, {0}},
                          Case{0, {}}}) {
        auto t = token("m");
        t.ohlcv_history = candles(c.n);
        const auto snapshot = create_debug_snapshot(t);
        // The total is the length of the full history, not the number of candles copied.
        EXPECT_EQ(snapshot["total"], c.n);
        // A wrong size has to end the test here, because the loop below indexes into the array.
        ASSERT_EQ(snapshot["ohlcv"].size(), c.indexes.size()) << c.n;
        for (std::size_t k = 0; k < c.indexes.size(); ++k) {
            EXPECT_EQ(snapshot["ohlcv"][k]["index"], c.indexes[k]);
        }
    }
    auto t = token("m");
    t.ohlcv_history = candles(10);
    EXPECT_EQ(core::dump_json(create_debug_snapshot(t)["ohlcv"][1]),
              R"({"close":10.25,"high":10.5,"index":9,"low":9.5,"open":10.0,"timestamp":9000,"volume":10.0})");
}

// With n entries the picks are n - 3 and n - 2, so five entries give 2 and 3, and the newest entry
// is left out. Two entries leave only entry 0, and with one entry nothing precedes the last, so
// the current bands step in if they are set.
TEST(BuyDebugSnapshotTest, TakesTheTwoBandsBeforeTheLastOrFallsBackToTheCurrentBands) {
    struct Case {
        const char* name;
        std::optional<std::size_t> history;  // entries in bollinger_history
        bool current_bands;
        std::vector<double> middles;
    };
    const Case cases[] = {
        {"1,500 entries: entries 1497 and 1498", 1500, true, {1497.0, 1498.0}},
        {"five entries: entries 2 and 3", 5, true, {2.0, 3.0}},
        {"four entries: entries 1 and 2", 4, true, {1.0, 2.0}},
        {"three entries: entries 0 and 1", 3, true, {0.0, 1.0}},
        {"two entries: entry 0 only", 2, true, {0.0}},
        {"one entry: the current bands", 1, true, {7.0}},
        {"no history: the current bands", std::nullopt, true, {7.0}},
        {"one entry, no current bands", 1, false, {}},
    };
    for (const auto& c : cases) {
        auto t = token("m");
        if (c.history) t.bollinger_history = bands(*c.history);
        if (c.current_bands) {
            // The current bands keep the same spacing as bands(), so the check of upper against
            // middle + 1.0 holds for the fallback too.
            t.boll_lower = 6.0;
            t.boll_middle = 7.0;
            t.boll_upper = 8.0;
        }
        const auto section = create_debug_snapshot(t)["indicators"]["bollinger_bands"];
        // The total describes the history even when the value comes from the fallback: one entry
        // gives 1, no history gives 0 beside one value.
        EXPECT_EQ(section["total"], c.history.value_or(0)) << c.name;
        ASSERT_EQ(section["values"].size(), c.middles.size()) << c.name;
        for (std::size_t k = 0; k < c.middles.size(); ++k) {
            EXPECT_EQ(section["values"][k]["middle"], c.middles[k]) << c.name;
            EXPECT_EQ(section["values"][k]["upper"], c.middles[k] + 1.0) << c.name;
        }
    }
}

TEST(BuyDebugSnapshotTest, RsiMacdAndObv) {
    auto t = token("m");
    t.rsi_history = std::vector<double>{10.0, 20.0, NaN};
    // Differs from the whole history, so it would show up in the output if the current value were
    // preferred to a history that has entries.
    t.rsi_value = 99.0;
    t.macd_dif = 1.0;
    t.macd_dea = 2.0;
    t.macd_signal = "bullish";
    t.obv_value = 5.0;
    t.ma_obv_value = 4.0;
    auto snapshot = create_debug_snapshot(t)["indicators"];
    EXPECT_EQ(core::dump_json(snapshot["rsi"]), R"({"total":3,"values":[20.0,null]})");
    // The histogram is missing: no MACD values, but the signal's name.
    EXPECT_EQ(core::dump_json(snapshot["macd"]), R"({"signal_name":"bullish","values":[]})");
    EXPECT_EQ(core::dump_json(snapshot["obv"]), R"({"ma_obv":4.0,"values":[5.0]})");

    std::vector<double> long_rsi(1500);
    for (std::size_t i = 0; i < long_rsi.size(); ++i) long_rsi[i] = static_cast<double>(i);
    t.rsi_history = long_rsi;
    EXPECT_EQ(core::dump_json(create_debug_snapshot(t)["indicators"]["rsi"]),
              R"({"total":1500,"values":[1498.0,1499.0]})");

    // An empty history is treated like a missing one: the total is 0 and the current value 99.0 is
    // the only entry.
    t.rsi_history = std::vector<double>{};
    // Completes the MACD triple, so the values now appear, with macd_dif written as "macd" and
    // macd_dea as "signal".
    t.macd_histogram = -1.0;
    snapshot = create_debug_snapshot(t)["indicators"];
    EXPECT_EQ(core::dump_json(snapshot["rsi"]), R"({"total":0,"values":[99.0]})");
    EXPECT_EQ(core::dump_json(snapshot["macd"]["values"]), R"([{"histogram":-1.0,"macd":1.0,"signal":2.0}])");
}

TEST(BuyDebugSnapshotTest, BandObject) {
    EXPECT_FALSE(bollinger_band_object(std::nullopt));
    // Infinity has no JSON form either, so that one field becomes null while the rest of the band
    // is kept.
    const auto band = bollinger_band_object(model::BollingerEntry{1.0, 2.0, std::numeric_limits<double>::infinity()});
    ASSERT_TRUE(band);
    EXPECT_EQ(core::dump_json(*band), R"({"lower":1.0,"middle":2.0,"upper":null})");
}

}  // namespace
}  // namespace vexarin::strategy::test
