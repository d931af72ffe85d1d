// The pure helpers of the fee estimates: amounts between base-unit text and
// floats, the provider URL's key and how it is shown, which URLs are the
// provider's, and the priority fee of an estimate per compute unit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "fees/amount_text.hpp"
#include "fees/dynamic_fee_calculator.hpp"
#include "fees/helius_url.hpp"

namespace vexarin::fees {
namespace {

// The warning count reveals the path taken. Text with a dot goes straight to the float parser,
// other text to the integer parser first. Each parser that fails adds one warning: "abc" fails
// both and gives 2, while "1.2.3" skips the integer parser and gives 1.
TEST(AmountTextTest, IntegerTextIsBaseUnitsAndDecimalTextIsAsWritten) {
    struct Case {
        std::string text;
        std::uint8_t decimals;
        double value;
        std::size_t warnings;
    };
    // Base units are divided by ten to the power of the decimals: 1500000 with 6 decimals is 1.5.
    // What the float parser reads is taken as whole tokens, so "1e3" with 2 decimals stays 1000.
    // Blank text is a silent 0.
    const std::vector<Case> cases = {
        {"1500000", 6, 1.5, 0},
        {"1.5", 6, 1.5, 0},
        {" 42 ", 0, 42.0, 0},
        {"+7", 1, 0.7, 0},
        {"", 9, 0.0, 0},
        {"   ", 9, 0.0, 0},
        {"-5", 9, -5.0, 1},            // not an integer: read as a float, not divided
        {"1e3", 2, 1000.0, 1},
        {"abc", 9, 0.0, 2},
        {"1.2.3", 9, 0.0, 1},
        {"340282366920938463463374607431768211455", 0, 3.402823669209385e38, 0},  // 2^128 - 1
        {"340282366920938463463374607431768211456", 0, 3.402823669209385e38, 1},  // beyond 128 bits: the float
        {"1", 40, 1e-40, 0},
    };
    for (const Case& c : cases) {
        // A new capture for each row, so that the count below holds that row's warnings and none
        // from the row before.
        core::LogCapture logs(core::LogLevel::Warn);
        EXPECT_DOUBLE_EQ(amount_from_string(c.text, c.decimals), c.value) << '"' << c.text << '"';
        EXPECT_EQ(logs.records().size(), c.warnings) << '"' << c.text << '"';
    }
    core::LogCapture logs(core::LogLevel::Warn);
    // The text is passed with spaces around it and the messages quote it without them, which shows
    // that trimming comes before parsing.
    amount_from_string(" abc ", 9);
    EXPECT_TRUE(logs.contains("⚠️ [JUPITER-SIM] Failed to parse integer amount 'abc' (invalid digit found in string), "
                              "falling back to float parser"));
    EXPECT_TRUE(logs.contains("⚠️ [JUPITER-SIM] Failed to parse float amount 'abc' (invalid float literal), returning 0"));
}

// Halves move away from zero: 2.5 gives 3 where rounding to even would give 2. NaN gives 0 units
// rather than an error. -0.0 is refused although it compares equal to 0, so the sign itself
// decides.
TEST(AmountTextTest, BaseUnitsRoundHalvesAwayFromZeroAndRefuseWhatDoesNotFit) {
    struct Case {
        double amount;
        std::uint8_t decimals;
        std::optional<std::uint64_t> units;
        std::string error;
    };
    // The upper limit is compared as a double, where the largest 64-bit count becomes exactly
    // 2^64. That value is still accepted and yields the largest count. 2e10 tokens with 9 decimals
    // are 2e19 units, above about 1.84e19, and are refused.
    const std::vector<Case> cases = {
        {1.5, 6, 1'500'000, ""},
        {2.5, 0, 3, ""},
        {0.5, 0, 1, ""},
        {0.0, 9, 0, ""},
        {std::nan(""), 9, 0, ""},
        {18446744073709551616.0, 0, std::numeric_limits<std::uint64_t>::max(), ""},  // exactly 2^64
        {-0.0, 9, std::nullopt, "Amount cannot be negative"},
        {-1.0, 9, std::nullopt, "Amount cannot be negative"},
        {2e10, 9, std::nullopt, "Amount 20000000000 exceeds maximum representable base units"},
        {INFINITY, 0, std::nullopt, "Amount inf exceeds maximum representable base units"},
    };
    for (const Case& c : cases) {
        auto units = amount_to_base_units(c.amount, c.decimals);
        if (c.units) {
            // Stops this test before the result is dereferenced, which is allowed only when it
            // holds a value.
            ASSERT_TRUE(units) << c.amount << ": " << units.error();
            EXPECT_EQ(*units, *c.units) << c.amount;
        } else {
            ASSERT_FALSE(units) << c.amount;
            EXPECT_EQ(units.error(), c.error);
        }
    }
}

// The key runs from the first marker to the next marker or the end of the URL, so an ampersand
// does not end it: K&cluster=m is returned whole and A& keeps its ampersand. A marker with nothing
// behind it gives an empty key, which differs from the missing value of a URL without a marker.
TEST(HeliusUrlTest, TheKeyIsEverythingAfterTheFirstKeyParameter) {
    struct Case {
        std::string url;
        std::optional<std::string> key;
    };
    const std::vector<Case> cases = {
        {"https://mainnet.helius-rpc.com/?api-key=K", "K"},
        {"https://x.helius-rpc.com/?api-key=K&cluster=m", "K&cluster=m"},
        {"https://x.helius-rpc.com/?api-key=", ""},
        {"https://x.helius-rpc.com/?api-key=A&api-key=B", "A&"},
        {"https://rpc.example.org/path", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(helius_api_key(c.url), c.key) << c.url;
}

// Only the host decides. Letter case, port and user part are ignored, so port 8899 matches a
// mainnet setting on port 9000. The domain must end the host: helius-rpc.com.example.org does not
// count, nor does the name inside a query.
TEST(HeliusUrlTest, TheProvidersUrlsAreThoseOfTheMainnetHostOrItsDomain) {
    struct Case {
        std::string url;
        std::string mainnet;
        bool provider;
    };
    const std::vector<Case> cases = {
        {"https://mainnet.helius-rpc.com/?api-key=K", DEFAULT_HELIUS_MAINNET_URL, true},
        {"https://MAINNET.Helius-RPC.com/?api-key=K", DEFAULT_HELIUS_MAINNET_URL, true},
        {"https://staked.helius-rpc.com:443/?api-key=K", "https://other.example", true},
        {"https://user@devnet.helius-rpc.com/x", DEFAULT_HELIUS_MAINNET_URL, true},
        {"http://127.0.0.1:8899/?api-key=K", "http://127.0.0.1:9000", true},  // the mainnet setting's host
        {"http://127.0.0.2:8899/?api-key=K", "http://127.0.0.1:9000", false},
        {"https://helius-rpc.com.example.org/?api-key=K", DEFAULT_HELIUS_MAINNET_URL, false},
        {"https://rpc.example.org/?x=helius-rpc.com", DEFAULT_HELIUS_MAINNET_URL, false},
        {"", DEFAULT_HELIUS_MAINNET_URL, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_helius_url(c.url, c.mainnet), c.provider) << c.url;
}

// Estimate times units gives micro-lamports: 120000 times 200000 is 2.4e10, or 24,000 lamports, or
// 0.000024 SOL. Results are held between 0.00001 and 0.001 SOL, so an estimate of 1 (0.2 lamports)
// rises to the floor and 1e9 (0.2 SOL) falls to the ceiling. NaN takes 0.00005, not a clamp edge.
TEST(PriorityFeeTest, AnEstimateIsMicroLamportsPerComputeUnitWithinTheClamps) {
    struct Case {
        double estimate;
        std::uint64_t units;
        double sol;
    };
    const std::vector<Case> cases = {
        {120000, 200000, 0.000024},   // 24,000 lamports
        {250000, 200000, 0.00005},
        {120000, 1'400'000, 0.000168},
        {0, 200000, 0.00001},
        {1, 200000, 0.00001},
        {1e9, 200000, 0.001},
        {1e7, 100000, 0.001},         // exactly the ceiling
        {std::nan(""), 200000, 0.00005},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(priority_fee_sol(c.estimate, c.units), c.sol) << c.estimate;
}

}  // namespace
}  // namespace vexarin::fees
