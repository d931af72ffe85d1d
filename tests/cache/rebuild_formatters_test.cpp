// Display texts of the live record and the record a token starts from.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/wall_clock.hpp"
#include "cache/rebuild_start_record.hpp"
#include "cache/token_formatters.hpp"

namespace vexarin::cache {
namespace {

// Used by both the price and the money tests: an input and the exact text expected for it.
struct NumberTextCase {
    double value;
    std::string text;
};

class PriceText : public ::testing::TestWithParam<NumberTextCase> {};
TEST_P(PriceText, Formats) { EXPECT_EQ(format_price(GetParam().value), GetParam().text); }
// The number of decimals grows as the price shrinks: four from 1 up, six for 0.5 and 0.0001, eight
// for 0.00009. Zero and negatives match neither of the larger ranges and get eight as well, with
// the minus sign after the dollar sign. 0.000000028 rounds up in its eighth decimal to 0.00000003.
INSTANTIATE_TEST_SUITE_P(Cases, PriceText,
                         ::testing::Values(NumberTextCase{1.0, "$1.0000"}, NumberTextCase{1.23454, "$1.2345"},
                                           NumberTextCase{12345.678912, "$12345.6789"},
                                           NumberTextCase{0.5, "$0.500000"}, NumberTextCase{0.0001, "$0.000100"},
                                           NumberTextCase{0.00009, "$0.00009000"},
                                           NumberTextCase{0.000000028, "$0.00000003"},
                                           NumberTextCase{0.0, "$0.00000000"}, NumberTextCase{-2.0, "$-2.00000000"}));

class MoneyText : public ::testing::TestWithParam<NumberTextCase> {};
TEST_P(MoneyText, FormatsTheSameUnderEveryName) {
    // volume, market cap and liquidity share one rule.
    for (const auto& f : std::vector<std::function<std::string(double)>>{format_volume, format_market_cap,
                                                                         format_liquidity}) {
        EXPECT_EQ(f(GetParam().value), GetParam().text);
    }
}
// The unit is chosen before rounding: 999'999 is below a million, so it becomes 999.999 thousand
// and prints as "$1000.0K", and 999.6 stays without a unit and prints as "$1000". A negative
// amount is below every limit, so it is printed whole, without K or M.
INSTANTIATE_TEST_SUITE_P(Cases, MoneyText,
                         ::testing::Values(NumberTextCase{2'500'000, "$2.5M"}, NumberTextCase{1'000'000, "$1.0M"},
                                           NumberTextCase{999'999, "$1000.0K"}, NumberTextCase{1'500, "$1.5K"},
                                           NumberTextCase{1'000, "$1.0K"}, NumberTextCase{999, "$999"},
                                           NumberTextCase{999.6, "$1000"}, NumberTextCase{0, "$0"},
                                           NumberTextCase{-2'000'000, "$-2000000"}));

// A positive age lies in the past, a negative one in the future. The name goes into the test's
// name unchanged, so it may hold no spaces.
struct AgeCase {
    std::string name;
    std::int64_t age_ms;
    std::string text;
};

class AgeText : public ::testing::TestWithParam<AgeCase> {};
TEST_P(AgeText, CountsWholeMinutes) {
    // A fixed present, passed in as the second argument, keeps these cases independent of the
    // machine's clock.
    const std::int64_t now = 1'700'000'000'000;
    EXPECT_EQ(format_token_age(now - GetParam().age_ms, now), GetParam().text);
}
// One minute in milliseconds.
constexpr std::int64_t kMin = 60'000;
// Milliseconds are cut to whole minutes first, toward zero: 59 minutes 59 seconds gives "59m", and
// 30 seconds ahead gives "0m" and not "-1m". Below 60 minutes the text is in minutes, which takes
// in all negative ages; below 1440 it is in hours, and from there in days.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgeText,
    ::testing::Values(AgeCase{"Zero", 0, "0m"}, AgeCase{"JustUnderAnHour", 59 * kMin + 59'000, "59m"},
                      AgeCase{"ExactlyAnHour", 60 * kMin, "1.0h"}, AgeCase{"NinetyMinutes", 90 * kMin, "1.5h"},
                      // hours from whole minutes: 1439 / 60 = 23.98 rounds up
                      AgeCase{"JustUnderADay", 23 * 60 * kMin + 59 * kMin, "24.0h"},
                      AgeCase{"ExactlyADay", 24 * 60 * kMin, "1.0d"},
                      AgeCase{"ThirtySixHours", 36 * 60 * kMin, "1.5d"},
                      AgeCase{"ThirtySecondsAhead", -30'000, "0m"}, AgeCase{"TwoMinutesAhead", -2 * kMin, "-2m"}),
    [](const auto& info) { return info.param.name; });

// The difference between these two times does not fit in 64 signed bits, and signed overflow is
// undefined, so a plain subtraction would not do. Only the unit and the sign are checked, not the
// figure.
TEST(AgeText, ExtremeTimesDoNotWrap) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kLow = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(format_token_age(kLow, kMax).back(), 'd');
    // A creation time far in the future gives a huge negative age, which lies below the one-hour
    // limit and so stays in minutes.
    EXPECT_EQ(format_token_age(kMax, kLow).back(), 'm');
    EXPECT_EQ(format_token_age(kMax, kLow).front(), '-');
}

// Without a given time the age is measured from now_millis: the machine's
// clock corrected by the synchronised offset, not the raw clock.
TEST(AgeText, MeasuresFromTheCorrectedClock) {
    // The offset is shared by the whole process. The destructor sets it back to 0 at the end of
    // each block, before the next guard is made and before other tests read the corrected clock.
    struct OffsetGuard {
        explicit OffsetGuard(std::int64_t ms) { core::time_offset().store(ms); }
        ~OffsetGuard() { core::time_offset().store(0); }
    };
    {
        // With the corrected clock ten days ahead, a token created at the raw present looks 14'400
        // minutes old. The few milliseconds between the two clock reads vanish when the age is cut
        // to whole minutes.
        const OffsetGuard ahead(10 * 24 * 60 * kMin);
        EXPECT_EQ(format_token_age(core::raw_now_millis()), "10.0d");
    }
    {
        // Half a minute of margin keeps the whole minutes steady however
        // long the two clock reads are apart.
        const OffsetGuard behind(-(120 * kMin + 30'000));
        // The age is about -120.5 minutes, cut toward zero to -120. At exactly -120 minutes, one
        // millisecond passing between the reads would already give -119.
        EXPECT_EQ(format_token_age(core::raw_now_millis()), "-120m");
    }
}

struct CountCase {
    std::int64_t count;
    std::string text;
};
class CountText : public ::testing::TestWithParam<CountCase> {};
TEST_P(CountText, Formats) { EXPECT_EQ(format_transaction_count(GetParam().count), GetParam().text); }
// Counts know only thousands: 2'500'000 is "2500.0K", where the money texts would switch to M. A
// negative count is below 1'000 and is printed as it is.
INSTANTIATE_TEST_SUITE_P(Cases, CountText,
                         ::testing::Values(CountCase{0, "0"}, CountCase{999, "999"}, CountCase{1'000, "1.0K"},
                                           CountCase{1'500, "1.5K"}, CountCase{5'000, "5.0K"},
                                           CountCase{1'000'000, "1000.0K"}, CountCase{2'500'000, "2500.0K"},
                                           CountCase{-5, "-5"}));

TEST(StartRecord, CopiesIdentityAndFixesThePlaceholders) {
    model::TokenMetadata m;
    // Differs from the mint passed to the function on purpose, so that a mint taken from the row
    // would show.
    m.mint = "OtherMint";
    m.name = "Cat";
    m.symbol = "CAT";
    m.image = "https://img.example/cat.png";
    m.twitter = "@cat";
    m.website = "https://cat.example";
    // This and the supply are filled in so that the comparison with a zeroed record at the end
    // would notice if either leaked into a field of the result.
    m.description = "not copied";
    m.total_supply = 1e9;
    const auto r = create_default_live_token_data("MintCat", m);

    EXPECT_EQ(r.mint, "MintCat");  // the given mint, not the row's
    EXPECT_EQ(r.name, m.name);
    EXPECT_EQ(r.symbol, m.symbol);
    EXPECT_EQ(r.image, m.image);
    EXPECT_EQ(r.twitter, m.twitter);
    // The row has no telegram, so this checks that an absent link stays absent and does not turn
    // into an empty text.
    EXPECT_EQ(r.telegram, std::nullopt);
    EXPECT_EQ(r.website, m.website);
    // These are fixed texts, not formatter output: for 0 the formatters tested above give
    // "$0.00000000" for a price, "$0" for a volume and "0m" for an age. Code that compares texts
    // has to expect both forms.
    EXPECT_EQ(r.price_formatted, "$0.00");
    EXPECT_EQ(r.volume_formatted, "$0.00");
    EXPECT_EQ(r.market_cap_formatted, "$0.00");
    EXPECT_EQ(r.liquidity_formatted, "$0.00");
    EXPECT_EQ(r.change24h_formatted, "0%");
    EXPECT_EQ(r.transactions_formatted, "0");
    EXPECT_EQ(r.zone_category, "SAFE");
    EXPECT_EQ(r.age_formatted, "0s");
    EXPECT_EQ(r.last_activity_formatted, "0s");

    // Everything else is what a zeroed record holds: numbers 0, optionals absent.
    auto rest = r;
    // The copied fields were checked one by one above; clearing them leaves only what the function
    // fills in by itself.
    rest.name = rest.symbol = rest.image = rest.twitter = rest.website = std::nullopt;
    // The braces matter: they set plain number fields to 0, where a bare declaration could leave
    // them undefined.
    model::LiveTokenData zero{};
    zero.mint = "MintCat";
    zero.price_formatted = zero.volume_formatted = zero.market_cap_formatted = zero.liquidity_formatted = "$0.00";
    zero.change24h_formatted = "0%";
    zero.transactions_formatted = "0";
    zero.zone_category = "SAFE";
    zero.age_formatted = zero.last_activity_formatted = "0s";
    // Comparing whole records also covers fields not named in this test, such as one added later
    // whose start value is not zero.
    EXPECT_EQ(rest, zero);
    EXPECT_EQ(r.comprehensive_score, 0.0);
    EXPECT_FALSE(r.holder_count);
    EXPECT_FALSE(r.ohlcv_history);
}

}  // namespace
}  // namespace vexarin::cache
