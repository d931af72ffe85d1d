#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manual/settings_fixture.hpp"

namespace vexarin::manual::test {
namespace {

TEST(SubscribeToTokenTest, AcknowledgesWithTheMintsFirstEightCharacters) {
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
    EXPECT_EQ(call("get_tokens_by_mints", {{"mints", {"MintA"}}}), core::Json::array());
}

}  // namespace
}  // namespace vexarin::manual::test
