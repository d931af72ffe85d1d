// The chart answers as the front end reads them: key order, integers where
// the records hold counts and times, null for absent and non-finite numbers.
#include "cache/chart_json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "cache/chart_data_processor.hpp"
#include "cache/rebuild_test_trades.hpp"
#include "core/json.hpp"

namespace vexarin::cache::charts {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// These values are exact in binary, so their JSON text is short and predictable. A change here
// needs the same change in kSampleStatsText. The counts need not add up: 7 records with 4 buys and
// 2 sells leave one of another kind.
TokenStats sample_stats() {
    TokenStats s;
    s.current_price = 0.25;
    s.market_cap = 31.5;
    s.price_change_1h = -12.5;
    s.price_change_total = 200.0;
    s.volume_24h = 3.75;
    s.total_transactions = 7;
    s.buy_count = 4;
    s.sell_count = 2;
    return s;
}

// Doubles keep a decimal part even when whole (200.0), while counts are written as plain integers
// (7).
constexpr const char* kSampleStatsText =
    R"({"current_price":0.25,"market_cap":31.5,"price_change_1h":-12.5,"price_change_total":200.0,)"
    R"("volume_24h":3.75,"total_transactions":7,"buy_count":4,"sell_count":2})";

TEST(ChartJson, TokenStatsInDeclaredOrder) {
    EXPECT_EQ(to_json_text(sample_stats()), kSampleStatsText);
    EXPECT_EQ(to_json_text(TokenStats{}),
              R"({"current_price":0.0,"market_cap":0.0,"price_change_1h":0.0,"price_change_total":0.0,)"
              R"("volume_24h":0.0,"total_transactions":0,"buy_count":0,"sell_count":0})");
}

TEST(ChartJson, NonFiniteFiguresAreNull) {
    // Covers positive infinity, NaN and negative infinity, none of which JSON can write as a
    // number. The finite fields beside them must come out unchanged.
    auto s = sample_stats();
    s.price_change_1h = kInf;
    s.price_change_total = kNaN;
    s.current_price = -kInf;
    EXPECT_EQ(to_json_text(s),
              R"({"current_price":null,"market_cap":31.5,"price_change_1h":null,"price_change_total":null,)"
              R"("volume_24h":3.75,"total_transactions":7,"buy_count":4,"sell_count":2})");
    EXPECT_EQ(to_json_text(LiveChartPoint{5, kNaN, kInf}), R"({"timestamp":5,"price":null,"volume":null})");
}

TEST(ChartJson, ZeroReferencePriceReachesTheFrontEndAsNull) {
    // The change from 0.0 to 4.0 divides by zero and is infinite. The statistics keep that value,
    // and only writing them as JSON turns it into null. Both trades lie within the hour and the
    // day before 3'000, so both changes are affected.
    const auto trades = test::make_trades({{1'000, 0.0}, {2'000, 4.0}});
    const auto stats = ChartDataProcessor::get_token_stats(trades, 3'000);
    const auto j = core::parse_json(to_json_text(stats));
    // Stops the test here if the text does not parse, as j is dereferenced below.
    ASSERT_TRUE(j);
    EXPECT_TRUE((*j)["price_change_1h"].is_null());
    EXPECT_TRUE((*j)["price_change_total"].is_null());
    EXPECT_EQ((*j)["current_price"], 4.0);
}

TEST(ChartJson, LiveChartAnswer) {
    LiveChartDataResponse r;
    r.mint = "MintLive";
    // The first time does not fit in 32 bits and must appear as a full integer, without an
    // exponent or decimal part; the second shows that the sign is kept.
    r.data = {LiveChartPoint{1'700'000'000'123, 0.001, 0.5}, LiveChartPoint{-5, 2.0, 0.0}};
    r.stats = sample_stats();
    EXPECT_EQ(to_json_text(r), std::string(R"({"mint":"MintLive","data":[)") +
                                   R"({"timestamp":1700000000123,"price":0.001,"volume":0.5},)" +
                                   R"({"timestamp":-5,"price":2.0,"volume":0.0}],"stats":)" + kSampleStatsText +
                                   "}");

    // Without points, data is still written as an empty array and stats as a full object of zeros,
    // so neither key goes missing.
    LiveChartDataResponse empty;
    empty.mint = "M";
    EXPECT_EQ(to_json_text(empty), std::string(R"({"mint":"M","data":[],"stats":)") +
                                       to_json_text(TokenStats{}) + "}");
}

TEST(ChartJson, CandleChartAnswerUsesTheCandleForm) {
    ChartDataResponse r;
    r.mint = "MintCandle";
    r.timeframe = "300s";
    // The second candle mixes NaN, infinity and empty optionals, which all become null, while its
    // high of 0.0 stays a number. A candle built only from NaN prices has this same high of 0,
    // infinite low and NaN open and close.
    r.data = {model::OHLCVData{300'000, 1.0, 2.0, 0.5, 1.5, 4.0, 77.0, 55.5},
              model::OHLCVData{600'000, kNaN, 0.0, kInf, kNaN, 0.0, std::nullopt, std::nullopt}};
    r.stats = sample_stats();
    EXPECT_EQ(to_json_text(r),
              std::string(R"({"mint":"MintCandle","timeframe":"300s","data":[)") +
                  R"({"timestamp":300000,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":4.0,)" +
                  R"("comprehensive_score":77.0,"rsi_value":55.5},)" +
                  R"({"timestamp":600000,"open":null,"high":0.0,"low":null,"close":null,"volume":0.0,)" +
                  R"("comprehensive_score":null,"rsi_value":null}],"stats":)" + kSampleStatsText + "}");

    // The object form the router answers keeps the same order.
    core::OrderedJson j = r;
    // Collects the keys in iteration order. An object that sorted its keys would give data, mint,
    // stats, timeframe and fail.
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"mint", "timeframe", "data", "stats"}));
}

TEST(ChartJson, InvalidUtf8InTheMintDoesNotThrow) {
    LiveChartDataResponse r;
    // The byte 0xFF never occurs in valid UTF-8.
    r.mint = "Mint\xff";
    // The bad byte is replaced by U+FFFD, which takes three bytes. The prefix is 17 bytes long: 13
    // up to the end of Mint, 3 for the replacement and 1 for the closing quote.
    EXPECT_EQ(to_json_text(r).substr(0, 17), "{\"mint\":\"Mint\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace vexarin::cache::charts
