// The market session of vexarin_feed_fake: what a subscribing agent receives
// and how its tokens get their names.
#include "support/feed_fake.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/json.hpp"
#include "support/blocking_beast_client.hpp"

namespace vexarin::testing {
namespace {

using core::Json;

TEST(FeedFakeTest, TheScriptIsTheSameForTheSameSeedAndTradesOnlyItsOwnTokens) {
    FeedFakeScript a(8, 42);
    FeedFakeScript b(8, 42);
    FeedFakeScript other(8, 43);
    std::set<std::string> mints;
    for (std::size_t i = 0; i < a.tokens().size(); ++i) {
        EXPECT_EQ(a.creation(i, 1000), b.creation(i, 1000)) << i;
        EXPECT_EQ(a.tokens()[i].mint.size(), 44u);
        mints.insert(a.tokens()[i].mint);
    }
    EXPECT_EQ(mints.size(), 8u) << "every token its own mint";
    EXPECT_NE(a.tokens()[0].mint, other.tokens()[0].mint) << "another seed, other tokens";

    std::map<std::string, int> trades_per_mint;
    for (int k = 0; k < 400; ++k) {
        const std::string trade = a.next_trade(1000 + k);
        ASSERT_EQ(trade, b.next_trade(1000 + k)) << k;
        auto parsed = core::parse_json(trade);
        ASSERT_TRUE(parsed.ok());
        EXPECT_TRUE(mints.contains((*parsed)["mint"].get<std::string>()));
        EXPECT_GT((*parsed)["price"].get<double>(), 0.0);
        EXPECT_EQ((*parsed)["timestamp"], 1000 + k);
        ++trades_per_mint[(*parsed)["mint"]];
    }
    // The first token trades far more often than the last: their scores spread.
    EXPECT_GT(trades_per_mint[a.tokens().front().mint], 3 * trades_per_mint[a.tokens().back().mint]);
}

TEST(FeedFakeTest, ASubscriberGetsEveryCreationThenTradesAndTheTokensHaveNames) {
    FeedFake fake({.tokens = 5, .trades_per_second = 400, .seconds = 0.05, .seed = 3});
    BlockingWebSocket socket;
    const std::string url = fake.feed_url();
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    ASSERT_FALSE(socket.connect(port, "/"));
    ASSERT_FALSE(socket.send(std::string(LoopbackFeed::kSubscription)));

    std::set<std::string> created;
    for (int i = 0; i < 5; ++i) {
        auto message = socket.read();
        ASSERT_FALSE(message.error) << message.error.message();
        auto parsed = core::parse_json(message.text);
        ASSERT_TRUE(parsed.ok());
        ASSERT_EQ((*parsed)["txType"], "create") << "creations come first: " << message.text;
        created.insert((*parsed)["mint"].get<std::string>());
    }
    auto trade = core::parse_json(socket.read().text);
    ASSERT_TRUE(trade.ok());
    EXPECT_TRUE(created.contains((*trade)["mint"].get<std::string>()));
    fake.wait();  // the session's 50 ms are over

    const std::string metadata = fake.metadata_url();
    const auto metadata_port = static_cast<std::uint16_t>(std::stoi(metadata.substr(metadata.rfind(':') + 1)));
    BlockingHttpConnection http(metadata_port);
    const std::string path = metadata.substr(metadata.find('/', 7));
    for (const auto& token : fake.tokens()) {
        auto res = http.send({.method = "POST",
                              .target = path,
                              .headers = {{"Content-Type", "application/json"}},
                              .body = core::dump_json(Json{{"jsonrpc", "2.0"}, {"id", "1"}, {"method", "getAsset"},
                                                           {"params", Json::array({token.mint})}})});
        ASSERT_TRUE(res.ok());
        auto body = core::parse_json(res->body);
        ASSERT_TRUE(body.ok()) << res->body;
        EXPECT_EQ((*body)["result"]["content"]["metadata"]["name"], token.name);
        EXPECT_EQ((*body)["result"]["content"]["metadata"]["symbol"], token.symbol);
    }
}

}  // namespace
}  // namespace vexarin::testing
