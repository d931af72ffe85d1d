/*
 * Checks the commands that acknowledge a token subscription and look up stored tokens by mint, and
 * the start-up step that lists cached tokens. The acknowledgement is called directly and also
 * through the fixture's command call, which the lookup uses as well. The start-up step runs with a
 * scripted listing and a virtual clock, so its waits are measured in clock time and its outcome is
 * read from the captured log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.hpp"
#include "manual/settings_fixture.hpp"

namespace vexarin::manual::test {
namespace {

TEST(SubscribeToTokenTest, AcknowledgesWithTheMintsFirstEightCharacters) {
    // The cut counts characters, not bytes: the last case has nine two-byte letters (18 bytes) and
    // keeps eight of them (16 bytes). A shorter or empty mint is echoed whole.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin", "V2: Subscribed to token 9xQeWvG8"},
        {"ABCDE", "V2: Subscribed to token ABCDE"},
        {"", "V2: Subscribed to token "},
        {"ééééééééé", "V2: Subscribed to token éééééééé"},
    };
    for (const auto& [mint, answer] : cases) EXPECT_EQ(subscribe_to_token(mint), answer) << mint;
}

class TokenLookupTest : public SettingsCommandTest {};

TEST_F(TokenLookupTest, AnswersStoredTokensInTheOrderAsked) {
    EXPECT_EQ(call("subscribe_to_token", {{"mint", "MintA-long-mint"}}), "V2: Subscribed to token MintA-lo");
    EXPECT_EQ(call("get_tokens_by_mints", {{"mints", core::Json::array()}}), core::Json::array());

    // The unknown mint leaves no gap or null, and the mint asked twice is answered twice: four
    // asked, three answered.
    const auto answer = call("get_tokens_by_mints", {{"mints", {"MintB", "unknown", "MintA", "MintB"}}});
    ASSERT_TRUE(answer.is_array()) << answer;
    std::vector<std::string> mints;
    for (const auto& token : answer) mints.push_back(token["mint"].get<std::string>());
    EXPECT_EQ(mints, (std::vector<std::string>{"MintB", "MintA", "MintB"}));
    // Computed with the price feed's SOL/USD price.
    EXPECT_EQ(answer[0]["sol_usd_price"], 200.0);
}

TEST_F(TokenLookupTest, AFailingReadLeavesTheTokenOut) {
    side().exec("DROP TABLE tokens_metadata");
    // The failed read gives an empty array, not an error text.
    EXPECT_EQ(call("get_tokens_by_mints", {{"mints", {"MintA"}}}), core::Json::array());
}

// The start-up step: a failed listing is tried once more 3 s later; the
// cache's best tokens, at most 500, are handed on.
TEST(TokenSubscriptionStartupTest, RetriesOnceAndCountsAtMostFiveHundredTokens) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::size_t>> listings;  // nothing: the listing fails
        int calls;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"first try", {600}, 1, "✅ Token subscriptions initialized (500 tokens)"},
        {"retry", {std::nullopt, 3}, 2, "✅ Token subscriptions initialized (3 tokens)"},
        {"both fail", {std::nullopt, std::nullopt}, 2,
         "❌ Token subscriptions failed: Failed to get cached tokens: Database pool not available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::LogCapture log;
        asio::io_context io;
        core::VirtualClock clock;
        std::vector<core::Clock::time_point> asked;
        CachedTokens listing = [&]() -> core::Task<core::Result<std::vector<model::LiveTokenData>>> {
            // Noting the time first makes the size of asked the call's number, so the first call
            // reads listings[0]. A call beyond the scripted ones would throw from at().
            asked.push_back(clock.now());
            const auto size = c.listings.at(asked.size() - 1);
            if (!size) co_return core::make_error("Database pool not available");
            co_return std::vector<model::LiveTokenData>(*size);
        };
        const auto start = clock.now();
        cache::test::drive(io, clock, run_token_subscription_startup(listing, clock));
        ASSERT_EQ(asked.size(), static_cast<std::size_t>(c.calls));
        // The first listing comes 2 s after the start, so a retry falls at 5 s.
        EXPECT_EQ(asked[0] - start, std::chrono::seconds(2));
        if (c.calls == 2) {
            EXPECT_EQ(asked[1] - asked[0], std::chrono::seconds(3));
        }
        EXPECT_TRUE(log.contains(c.log));
    }
}

}  // namespace
}  // namespace vexarin::manual::test
