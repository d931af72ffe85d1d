// Where the aggregator is reached, how query values are encoded, and which
// address texts may go into a request.
#include "swap/aggregator_address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexarin::swap {
namespace {

TEST(AggregatorAddress, TheSettingElseThePublicAddress) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        std::string base;
    };
    const std::vector<Case> cases = {
        {"absent", {}, std::string(PUBLIC_AGGREGATOR_URL)},
        {"blank", {{"JUPITER_API_URL", "  "}}, std::string(PUBLIC_AGGREGATOR_URL)},
        {"the retired default", {{"JUPITER_API_URL", "https://quote-api.jup.ag/v6"}}, std::string(PUBLIC_AGGREGATOR_URL)},
        {"a loopback fake", {{"JUPITER_API_URL", "http://127.0.0.1:4567"}}, "http://127.0.0.1:4567"},
        {"trimmed, without trailing slashes", {{"JUPITER_API_URL", " https://api.example.com/jup// "}},
         "https://api.example.com/jup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(aggregator_base_url(c.settings), c.base);
    }
}

// The user's key travels in its header alone; without one, or refused, the
// user is told what to set.
TEST(AggregatorAddress, TheApiKeyIsTheSettingsAndGoesInAHeader) {
    EXPECT_EQ(aggregator_api_key({}), "");
    EXPECT_EQ(aggregator_api_key({{"JUPITER_API_KEY", "  k-123 "}}), "k-123");
    EXPECT_TRUE(aggregator_headers("").empty());
    EXPECT_EQ(aggregator_headers("k-123"), (net::HttpHeaders{{"x-api-key", "k-123"}}));

    EXPECT_FALSE(aggregator_key_refusal(200, ""));
    EXPECT_FALSE(aggregator_key_refusal(429, "k-123"));
    const auto without = aggregator_key_refusal(401, "");
    ASSERT_TRUE(without);
    EXPECT_EQ(*without, "The swap service answers only requests with an API key (HTTP 401): set JUPITER_API_KEY in "
                        "the settings (a key is free from portal.jup.ag)");
    const auto refused = aggregator_key_refusal(403, "k-123");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->find("k-123"), std::string::npos) << "the key itself is never shown";
    EXPECT_NE(refused->find("JUPITER_API_KEY"), std::string::npos);
}

TEST(AggregatorAddress, QueryValuesArePercentEncoded) {
    EXPECT_EQ(percent_encode("So11111111111111111111111111111111111111112"), "So11111111111111111111111111111111111111112");
    EXPECT_EQ(percent_encode("a-b.c_d~e"), "a-b.c_d~e");
    EXPECT_EQ(percent_encode("x&amount=1 #/?+%"), "x%26amount%3D1%20%23%2F%3F%2B%25");
    EXPECT_EQ(percent_encode("é\n"), "%C3%A9%0A");
}

TEST(AggregatorAddress, OnlyBase58OfThirtyTwoBytesIsAnAddress) {
    EXPECT_TRUE(check_address("7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr", "token mint"));
    EXPECT_TRUE(check_address("11111111111111111111111111111111", "token mint"));
    struct Case {
        const char* text;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"", "invalid length: expected 32 bytes, got 0"},
        {"1111111111111111111111111111111", "invalid length: expected 32 bytes, got 31"},
        {"7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr&x=1", "position"},
        {"0OIl", "position"},
        {"5VERv8NMvzbJMEkV8xnrLkEaWRtSz9CosKDYjCJjBRnbJLgp8uirBgmQpjKhoR4tjF3ZpRzrFmBV6UjKdiSZkQUW",
         "expected 32 bytes, got a 88-character text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto checked = check_address(c.text, "token mint");
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().rfind("Invalid token mint: ", 0), 0u) << checked.error();
        EXPECT_NE(checked.error().find(c.reason), std::string::npos) << checked.error();
        if (std::string(c.text).size() > 4) {
            EXPECT_EQ(checked.error().find(c.text), std::string::npos) << "the text itself never enters the error";
        }
    }
}

}  // namespace
}  // namespace vexarin::swap
