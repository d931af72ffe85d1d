// The compact radar record: its conversion from a live record (blank texts,
// positive-only values, liquidity texts, score colours, NaN), its twenty-key
// JSON form, and the snapshot list of the best-scored cached tokens.

#include "radar/radar_snapshot.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "cache/cache_test_support.hpp"
#include "cache/mem_cache.hpp"
#include "core/async_test_util.hpp"
#include "support/registry_runtime.hpp"

namespace vexarin::radar {
namespace {

using cache::test::CleanCache;
using cache::test::token_with_score;
using core::OrderedJson;
using model::LiveTokenData;

// Checks the parts from which the snapshot list is built: the colour and liquidity text helpers,
// the conversion of one live record, and the coroutine that ranks and cuts the cached records.
// Conversion tests mostly start from full_token() and spoil some of its fields, and they compare
// ordered JSON text where the key order matters. List tests fill the cache first, then spawn the
// coroutine and run io_ until it ends. Their SetUp clears the global pool, so an empty cache is an
// error there and not a reload.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Gives each field that the snapshot reads a value of its own, so two swapped fields would show in
// the output. The name is set as well, to prove that it does not leak into the snapshot.
LiveTokenData full_token() {
    LiveTokenData t;
    t.mint = "Mint111";
    t.symbol = "PEPE";
    t.price_formatted = "$0.0012";
    t.price_change_total = -12.5;
    t.comprehensive_score = 66.0;
    t.image = "https://img.example/pepe.png";
    t.market_cap_formatted = "$12.3K";
    t.tx_velocity_per_minute = 4.25;
    t.age_formatted = "5m";
    t.current_price = 0.0012;
    t.current_market_cap = 12'300.0;
    t.liquidity_usd = 45'600.0;
    t.holder_count = 321;
    t.top_10_holders_ratio = 0.42;
    t.dev_percentage = 3.5;
    t.website = "https://pepe.example";
    t.twitter = "https://x.example/pepe";
    t.telegram = "https://t.example/pepe";
    t.name = "Pepe";  // not part of the snapshot
    return t;
}

TEST(MiniTokenSnapshot, WritesAllTwentyKeysInOrder) {
    const OrderedJson j = to_mini_token_snapshot(full_token());
    // Two values have no source field and are worked out: 45600 is divided by 1000 to give
    // "$45.60K", and a score of 66 lies between 65 and 80 and takes "#84cc16".
    EXPECT_EQ(core::dump_json(j),
              R"({"mint":"Mint111","symbol":"PEPE","price_formatted":"$0.0012","price_change_total":-12.5,)"
              R"("comprehensive_score":66.0,"image":"https://img.example/pepe.png","market_cap_formatted":"$12.3K",)"
              R"("tx_per_min":4.25,"age_formatted":"5m","price_value":0.0012,"market_cap_value":12300.0,)"
              R"("liquidity_usd":45600.0,"liquidity_formatted":"$45.60K","score_color":"#84cc16",)"
              R"("holder_count":321,"top_10_holders_ratio":0.42,"dev_percentage":3.5,)"
              R"("website":"https://pepe.example","twitter":"https://x.example/pepe",)"
              R"("telegram":"https://t.example/pepe"})");
}

TEST(MiniTokenSnapshot, AbsentValuesAreNullNeverMissing) {
    LiveTokenData bare;  // every optional absent, every text empty, every number 0
    bare.mint = "Bare";
    const OrderedJson j = to_mini_token_snapshot(bare);
    ASSERT_EQ(j.size(), 20u);
    // Zeros are not treated alike. Price and market cap turn into null, while score, price change
    // and rate stay 0.0. The colour is present even for a bare record, here the lowest one.
    EXPECT_EQ(core::dump_json(j),
              R"({"mint":"Bare","symbol":null,"price_formatted":null,"price_change_total":0.0,)"
              R"("comprehensive_score":0.0,"image":null,"market_cap_formatted":null,"tx_per_min":0.0,)"
              R"("age_formatted":null,"price_value":null,"market_cap_value":null,"liquidity_usd":null,)"
              R"("liquidity_formatted":null,"score_color":"#ef4444","holder_count":null,)"
              R"("top_10_holders_ratio":null,"dev_percentage":null,"website":null,"twitter":null,"telegram":null})");
}

// Blank means made up of white space only, and that includes Unicode spaces outside ASCII. One
// other character is enough to keep the whole text, with its outer spaces and even with a byte
// that is not valid UTF-8.
TEST(MiniTokenSnapshot, BlankTextsAreAbsentOthersKeepTheirSpaces) {
    auto t = full_token();
    t.symbol = "   ";
    t.price_formatted = "\t\n";
    t.image = "";
    t.market_cap_formatted = "\xC2\xA0";     // a no-break space
    t.age_formatted = "\xE3\x80\x80 ";       // an ideographic space
    t.website = " x ";
    t.twitter = "\xC2\xA0@pepe";
    t.telegram = "\xFF";                     // not UTF-8, not blank
    const auto s = to_mini_token_snapshot(t);
    EXPECT_EQ(s.symbol, std::nullopt);
    EXPECT_EQ(s.price_formatted, std::nullopt);
    EXPECT_EQ(s.image, std::nullopt);
    EXPECT_EQ(s.market_cap_formatted, std::nullopt);
    EXPECT_EQ(s.age_formatted, std::nullopt);
    EXPECT_EQ(s.website, " x ");
    EXPECT_EQ(s.twitter, "\xC2\xA0@pepe");
    EXPECT_EQ(s.telegram, "\xFF");
}

TEST(MiniTokenSnapshot, PriceAndMarketCapOnlyWhenPositive) {
    // NaN belongs in this list because it compares false with any number, so a test for "greater
    // than zero" leaves it out as well.
    for (double value : {0.0, -1.0, kNaN}) {
        auto t = full_token();
        t.current_price = value;
        t.current_market_cap = value;
        const auto s = to_mini_token_snapshot(t);
        EXPECT_EQ(s.price_value, std::nullopt) << value;
        EXPECT_EQ(s.market_cap_value, std::nullopt) << value;
    }
}

// JSON has no notation for NaN or infinity. The keys stay in the record and hold null.
TEST(MiniTokenSnapshot, NonFiniteNumbersAreWrittenAsNull) {
    auto t = full_token();
    t.comprehensive_score = kNaN;
    t.price_change_total = kInf;
    t.tx_velocity_per_minute = -kInf;
    t.liquidity_usd = kNaN;
    const OrderedJson j = to_mini_token_snapshot(t);
    EXPECT_TRUE(j["comprehensive_score"].is_null());
    EXPECT_TRUE(j["price_change_total"].is_null());
    EXPECT_TRUE(j["tx_per_min"].is_null());
    EXPECT_TRUE(j["liquidity_usd"].is_null());
    // The liquidity is present though not a number, so its text is still made while the numeric
    // key becomes null.
    EXPECT_EQ(j["liquidity_formatted"], "$NaN");
    // NaN reaches none of the thresholds and falls through to the lowest colour.
    EXPECT_EQ(j["score_color"], "#ef4444");
}

TEST(ScoreColor, Thresholds) {
    // The lower bounds are inclusive: 80, 65, 50 and 35 take the better colour, and a value just
    // below, such as 79.99, takes the next one down.
    const std::vector<std::pair<double, const char*>> cases = {
        {100, "#22c55e"}, {80, "#22c55e"},   {79.99, "#84cc16"}, {65, "#84cc16"},  {64.99, "#eab308"},
        {50, "#eab308"},  {49.9, "#f97316"}, {35, "#f97316"},    {34.9, "#ef4444"}, {0, "#ef4444"},
        {-3, "#ef4444"},  {kNaN, "#ef4444"}, {kInf, "#22c55e"},  {-kInf, "#ef4444"},
    };
    for (const auto& [score, colour] : cases) EXPECT_EQ(score_color(score), colour) << score;
}

TEST(FormatLiquidity, Texts) {
    // The unit is chosen before rounding. 999'999.999 is below a million, so it is divided by 1000
    // and rounds to "$1000.00K"; 999.999 is below a thousand and rounds to "$1000.00". Negative
    // amounts lie below both limits, so -2'500 gets no unit.
    const std::vector<std::pair<double, const char*>> cases = {
        {1'234'567, "$1.23M"}, {1'000'000, "$1.00M"}, {999'999.999, "$1000.00K"}, {45'600, "$45.60K"},
        {1'000, "$1.00K"},     {999.5, "$999.50"},    {999.999, "$1000.00"},     {0, "$0.00"},
        {-2'500, "$-2500.00"}, {kNaN, "$NaN"},
    };
    for (const auto& [usd, text] : cases) EXPECT_EQ(format_liquidity(usd), text) << usd;
    auto t = full_token();
    // An absent liquidity has no text at all, unlike zero, which reads "$0.00".
    t.liquidity_usd = std::nullopt;
    EXPECT_EQ(to_mini_token_snapshot(t).liquidity_formatted, std::nullopt);
}

// ---- the snapshot list -------------------------------------------------------

class SnapshotListTest : public ::testing::Test {
protected:
    void SetUp() override {
        app::state::set_db_pool_global(nullptr);
        app::state::set_app(nullptr);
    }

    // Runs the coroutine to its end and hands out its result. An empty limit asks for the default
    // cut of 500. A stored exception is thrown again, so it surfaces in the calling test; the
    // value is read only after that check.
    core::Result<std::vector<MiniTokenSnapshot>> snapshot(std::optional<std::uint64_t> limit) {
        auto outcome = core::test::spawn(io_, get_radar_mini_snapshot(vexarin::testing::registry_runtime(), limit));
        // A context that ran out of work stays stopped. Without the restart, the second call
        // within one test would return from run() before the coroutine had done anything.
        io_.restart();
        io_.run();
        if (outcome->error) std::rethrow_exception(outcome->error);
        return std::move(*outcome->value);
    }

    CleanCache clean_;
    asio::io_context io_;
};

TEST_F(SnapshotListTest, TheBestFiveHundredHighestFirstNaNLast) {
    for (int i = 0; i < 600; ++i) {
        const std::string mint = "T" + std::to_string(i);
        // Multiples of seven get NaN: 0 to 595, 86 of the 600. That leaves 514 real scores, enough
        // to fill the default cut of 500 without a NaN.
        cache::insert_cached_token_mem(mint, token_with_score(mint, i % 7 == 0 ? kNaN : i));
    }
    auto all = snapshot(std::nullopt);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 500u);
    EXPECT_EQ(all->front().mint, "T599");
    for (std::size_t i = 1; i < all->size(); ++i) {
        // Strictly greater, as the scores differ. A NaN inside the cut would fail here too,
        // because it compares false.
        EXPECT_GT(*(*all)[i - 1].comprehensive_score, *(*all)[i].comprehensive_score) << i;
    }

    auto few = snapshot(3);
    ASSERT_TRUE(few);
    ASSERT_EQ(few->size(), 3u);
    // 599, 598 and 597 are not multiples of seven, so they hold the first three places.
    EXPECT_EQ((*few)[2].mint, "T597");
    // Zero is a limit like others and gives an empty list; it does not mean "no limit".
    auto none = snapshot(0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // A limit above 500 widens the cut. 1'000 exceeds the 600 tokens, so the NaN scores appear
    // too, at the end.
    auto whole = snapshot(1'000);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->size(), 600u);
    EXPECT_TRUE(std::isnan(*whole->back().comprehensive_score));
}

TEST_F(SnapshotListTest, AnUnreadableCacheIsTheSnapshotsError) {
    auto failed = snapshot(std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to get cached tokens: Database pool not available");
}

}  // namespace
}  // namespace vexarin::radar
