// The market session of vexarin_feed_fake: what a subscribing agent receives
// and how its tokens get their names.
#include "support/feed_fake.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "solana/base58.hpp"
#include "support/blocking_beast_client.hpp"

namespace vexarin::testing {
namespace {

using core::Json;

// A Unix time in milliseconds, late in 2025.
constexpr std::int64_t kNowMs = 1'765'000'000'000;

std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(FeedFakeTest, TheScriptIsTheSameForTheSameSeedAndTradesOnlyItsOwnTokens) {
    FeedFakeScript a(8, 42);
    FeedFakeScript b(8, 42);
    FeedFakeScript other(8, 43);
    std::set<std::string> mints;
    for (std::size_t i = 0; i < a.tokens().size(); ++i) {
        EXPECT_EQ(a.creation(i, kNowMs), b.creation(i, kNowMs)) << i;
        EXPECT_EQ(a.tokens()[i].mint.size(), 44u);
        mints.insert(a.tokens()[i].mint);
    }
    EXPECT_EQ(mints.size(), 8u) << "every token its own mint";
    EXPECT_NE(a.tokens()[0].mint, other.tokens()[0].mint) << "another seed, other tokens";

    std::map<std::string, int> trades_per_mint;
    for (int k = 0; k < 400; ++k) {
        const std::string trade = a.next_trade(kNowMs + k);
        ASSERT_EQ(trade, b.next_trade(kNowMs + k)) << k;
        auto parsed = core::parse_json(trade);
        ASSERT_TRUE(parsed.ok());
        EXPECT_TRUE(mints.contains((*parsed)["mint"].get<std::string>()));
        EXPECT_GT((*parsed)["price"].get<double>(), 0.0);
        EXPECT_EQ((*parsed)["timestamp"], kNowMs + k);
        ++trades_per_mint[(*parsed)["mint"]];
    }
    // The first token trades far more often than the last: their scores spread.
    EXPECT_GT(trades_per_mint[a.tokens().front().mint], 3 * trades_per_mint[a.tokens().back().mint]);
}

// An agent prices and swaps only mints that are addresses: each is 32 bytes
// in base58, and looks like the launchpad's (44 characters ending in "pump").
TEST(FeedFakeTest, MintsAreAddressesEndingInPump) {
    for (std::uint64_t seed = 1; seed <= 50; ++seed) {
        FeedFakeScript script(20, seed);
        for (const FakeToken& token : script.tokens()) {
            ASSERT_EQ(token.mint.size(), 44u) << token.mint;
            EXPECT_TRUE(token.mint.ends_with("pump")) << token.mint;
            auto bytes = solana::decode_base58(token.mint);
            ASSERT_TRUE(bytes.ok()) << token.mint;
            EXPECT_EQ(bytes->size(), 32u) << token.mint;
        }
    }
}

// Stamps in milliseconds, one trade per token and millisecond: a token's
// newest stamp names one trade, and a token trading faster than the clock
// runs ahead of it rather than repeating a stamp.
TEST(FeedFakeTest, TradesAreStampedInMillisecondsNeverTwiceForOneToken) {
    FeedFakeScript one(1, 5);
    std::vector<std::int64_t> stamps;
    for (std::int64_t now : {kNowMs, kNowMs, kNowMs, kNowMs + 1, kNowMs + 10, kNowMs + 10}) {
        const FakeTrade trade = one.next(now);
        stamps.push_back(trade.timestamp_ms);
        auto parsed = core::parse_json(trade.text);
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ((*parsed)["timestamp"], trade.timestamp_ms);
        EXPECT_EQ((*parsed)["signature"], trade.signature);
        EXPECT_EQ((*parsed)["price"].get<double>(), trade.price);
    }
    EXPECT_EQ(stamps, (std::vector<std::int64_t>{kNowMs, kNowMs + 1, kNowMs + 2, kNowMs + 3, kNowMs + 10,
                                                 kNowMs + 11}));

    // Tokens apart keep their own stamps: many tokens may trade in one millisecond.
    FeedFakeScript many(3, 5);
    EXPECT_EQ(many.trade_of(0, kNowMs).timestamp_ms, kNowMs);
    EXPECT_EQ(many.trade_of(1, kNowMs).timestamp_ms, kNowMs);
    EXPECT_EQ(many.trade_of(0, kNowMs).timestamp_ms, kNowMs + 1);
}

// Signatures are base58 of 64 bytes, each its own, their beginnings (the
// store's order among equal times) spread, and the same for the same seed.
TEST(FeedFakeTest, EveryTradeHasARandomSignatureOfItsOwn) {
    FeedFakeScript a(3, 11);
    FeedFakeScript b(3, 11);
    FeedFakeScript other(3, 12);
    std::set<std::string> signatures;
    std::set<std::string> beginnings;
    constexpr int kTrades = 3000;
    for (int k = 0; k < kTrades; ++k) {
        const FakeTrade trade = a.next(kNowMs);
        ASSERT_EQ(trade.signature, b.next(kNowMs).signature) << k;
        if (k == 0) {
            EXPECT_NE(trade.signature, other.next(kNowMs).signature);
        }
        auto bytes = solana::decode_base58(trade.signature);
        ASSERT_TRUE(bytes.ok()) << trade.signature;
        EXPECT_EQ(bytes->size(), 64u) << trade.signature;
        signatures.insert(trade.signature);
        beginnings.insert(trade.signature.substr(0, 4));
    }
    EXPECT_EQ(signatures.size(), static_cast<std::size_t>(kTrades));
    EXPECT_GT(beginnings.size(), static_cast<std::size_t>(kTrades * 9 / 10));
}

// The busiest token's price stays finite, positive and within bounds however
// long the session runs (a walk that only compounded overflowed after about
// 24,000 of its trades), and still moves.
TEST(FeedFakeTest, PricesStayFiniteAndPositiveOverALongSession) {
    FeedFakeScript script(1, 9);
    double lowest = 1.0;
    double highest = 0.0;
    for (int k = 0; k < 30'000; ++k) {
        const FakeTrade trade = script.next(kNowMs + k);
        ASSERT_TRUE(std::isfinite(trade.price) && trade.price > 0.0) << "trade " << k << ": " << trade.price;
        lowest = std::min(lowest, trade.price);
        highest = std::max(highest, trade.price);
    }
    EXPECT_GE(lowest, 1e-12);
    EXPECT_LE(highest, 1e-2);
    EXPECT_GT(highest, 2.0 * lowest) << "the price wanders";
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
    const std::int64_t before_ms = wall_ms();
    auto trade = core::parse_json(socket.read().text);
    ASSERT_TRUE(trade.ok());
    EXPECT_TRUE(created.contains((*trade)["mint"].get<std::string>()));
    // Stamped in milliseconds by the clock (the token's first trade cannot run ahead of it).
    const std::int64_t stamp = (*trade)["timestamp"].get<std::int64_t>();
    EXPECT_GE(stamp, before_ms - 1'000);
    EXPECT_LE(stamp, wall_ms());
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

// A test's scripted path: each trade_at reaches the subscribed agent at the
// price asked, and the market prices at it from then on; the tokens it names
// have 9 decimals.
TEST(FeedFakeTest, AScriptedTradeReachesTheSubscriberAtItsPriceAndTheMarketFollows) {
    EXPECT_EQ(every_kth_token(7, 3), (std::vector<std::size_t>{2, 5}));
    EXPECT_TRUE(every_kth_token(7, 0).empty());
    FeedFake fake({.tokens = 3, .trades_per_second = 0, .seed = 3, .nine_decimal_tokens = {1}});
    EXPECT_EQ(fake.decimals_of(fake.tokens()[0].mint), 6);
    EXPECT_EQ(fake.decimals_of(fake.tokens()[1].mint), 9);
    EXPECT_EQ(fake.tokens()[1].decimals, 9);
    EXPECT_FALSE(fake.decimals_of("7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr"));

    std::size_t sent_to = 9;
    fake.trade_at(0, 1e-7, &sent_to);
    EXPECT_EQ(sent_to, 0u) << "nobody subscribed yet";
    BlockingWebSocket socket;
    const std::string url = fake.feed_url();
    ASSERT_FALSE(socket.connect(static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))), "/"));
    ASSERT_FALSE(socket.send(std::string(LoopbackFeed::kSubscription)));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(core::parse_json(socket.read().text)->value("txType", ""), "create");

    std::set<std::string> signatures;
    for (const double price : {4.2e-8, 6.3e-8, 2.1e-8}) {
        const FakeTrade sent = fake.trade_at(1, price, &sent_to);
        EXPECT_EQ(sent_to, 1u);
        auto trade = core::parse_json(socket.read().text);
        ASSERT_TRUE(trade.ok());
        EXPECT_EQ((*trade)["mint"], fake.tokens()[1].mint);
        EXPECT_EQ((*trade)["price"].get<double>(), price);
        EXPECT_EQ((*trade)["signature"], sent.signature);
        signatures.insert(sent.signature);
        EXPECT_EQ(*fake.price_of(fake.tokens()[1].mint), price);
    }
    EXPECT_EQ(signatures.size(), 3u);
}

// As the real feed, a market that announces its tokens once: an agent that
// connects again (a restart) gets the trades alone.
TEST(FeedFakeTest, WithCreationsOnceALaterSessionGetsTradesWithoutTheCreations) {
    FeedFake fake({.tokens = 2, .trades_per_second = 0, .seed = 3, .creations_once = true});
    const std::string url = fake.feed_url();
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    BlockingWebSocket first;
    ASSERT_FALSE(first.connect(port, "/"));
    ASSERT_FALSE(first.send(std::string(LoopbackFeed::kSubscription)));
    for (int i = 0; i < 2; ++i) ASSERT_EQ(core::parse_json(first.read().text)->value("txType", ""), "create");

    BlockingWebSocket again;
    ASSERT_FALSE(again.connect(port, "/"));
    ASSERT_FALSE(again.send(std::string(LoopbackFeed::kSubscription)));
    // Trades go to a session once it is past its (here: no) creations.
    std::size_t sent_to = 0;
    FakeTrade sent;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sent_to < 2 && std::chrono::steady_clock::now() < give_up) sent = fake.trade_at(0, 1e-7, &sent_to);
    ASSERT_EQ(sent_to, 2u);
    auto trade = core::parse_json(again.read().text);
    ASSERT_TRUE(trade.ok());
    EXPECT_NE((*trade)["txType"], "create") << trade->dump();
    EXPECT_EQ((*trade)["signature"], sent.signature);
}

// A session on the fake's feed, past its creations: the creation prices by mint.
struct Session {
    BlockingWebSocket socket;
    std::map<std::string, double> created;
};

void subscribe(Session& session, const FeedFake& fake) {
    const std::string url = fake.feed_url();
    ASSERT_FALSE(session.socket.connect(static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))), "/"));
    ASSERT_FALSE(session.socket.send(std::string(LoopbackFeed::kSubscription)));
    for (std::size_t i = 0; i < fake.tokens().size(); ++i) {
        auto creation = core::parse_json(session.socket.read().text);
        ASSERT_TRUE(creation.ok());
        ASSERT_EQ((*creation)["txType"], "create") << i << ": " << creation->dump();
        session.created[(*creation)["mint"].get<std::string>()] = (*creation)["price"].get<double>();
    }
}

// The next trade of the session: its signature and price.
std::pair<std::string, double> next_trade(Session& session) {
    auto message = session.socket.read();
    if (message.error) return {"(read failed: " + message.error.message() + ")", 0.0};
    auto trade = core::parse_json(message.text);
    if (!trade.ok() || !trade->contains("signature")) return {"(not a trade: " + message.text + ")", 0.0};
    return {(*trade)["signature"].get<std::string>(), (*trade)["price"].get<double>()};
}

// Moves `market` (the script of the fake's seed: its trades in order) on to
// the trade with `signature`, within `limit` trades; the prices by mint just
// before that trade, or nothing when it is not there.
std::optional<std::map<std::string, double>> follow_to(FeedFakeScript& market, const std::string& signature,
                                                       int limit) {
    for (int k = 0; k < limit; ++k) {
        std::map<std::string, double> before;
        for (std::size_t i = 0; i < market.tokens().size(); ++i) before[market.tokens()[i].mint] = market.price(i);
        if (market.next(kNowMs).signature == signature) return before;
    }
    return std::nullopt;
}

// One market for every session: an agent that connects again (a restart)
// finds the prices where it left them, so its open trades are priced on, not
// against a market begun anew.
TEST(FeedFakeTest, AReconnectingAgentFindsTheMarketWhereItLeftIt) {
    FeedFake fake({.tokens = 4, .trades_per_second = 500, .seed = 17});
    FeedFakeScript market(4, 17);
    {
        Session first;
        ASSERT_NO_FATAL_FAILURE(subscribe(first, fake));
        for (int k = 0; k < 30; ++k) {
            const FakeTrade expected = market.next(kNowMs);
            const auto [signature, price] = next_trade(first);
            ASSERT_EQ(signature, expected.signature) << k;
            EXPECT_EQ(price, expected.price) << k;
        }
        ASSERT_FALSE(first.socket.close());
    }
    ASSERT_TRUE(fake.feed().wait_for_close(0));

    Session again;
    ASSERT_NO_FATAL_FAILURE(subscribe(again, fake));
    // Trades played while the first session was closing are lost to it; the
    // new session's first trade is the market's next after them, and its
    // creations name the prices the market had reached.
    const auto [signature, price] = next_trade(again);
    const auto prices = follow_to(market, signature, 100'000);
    ASSERT_TRUE(prices.has_value()) << "the new session's first trade " << signature << " does not go on from the first's";
    EXPECT_EQ(again.created, *prices);
    for (int k = 0; k < 20; ++k) {
        const FakeTrade expected = market.next(kNowMs);
        const auto [next_signature, next_price] = next_trade(again);
        ASSERT_EQ(next_signature, expected.signature) << k;
        EXPECT_EQ(next_price, expected.price) << k;
    }
}

// --seconds is the market's trading time, over every session: a session that
// reconnects plays what is left of it, and the fake is done when it is spent.
TEST(FeedFakeTest, TheSecondsAreTheMarketsTradingTimeOverEverySession) {
    // 1,000 trades a second for 1.0005 s of trading: 1,000 trades in all.
    FeedFake fake({.tokens = 3, .trades_per_second = 1000, .seconds = 1.0005, .seed = 21});
    FeedFakeScript market(3, 21);
    {
        Session first;
        ASSERT_NO_FATAL_FAILURE(subscribe(first, fake));
        for (int k = 0; k < 20; ++k) ASSERT_EQ(next_trade(first).first, market.next(kNowMs).signature) << k;
        ASSERT_FALSE(first.socket.close());
    }
    ASSERT_TRUE(fake.feed().wait_for_close(0));

    Session again;
    ASSERT_NO_FATAL_FAILURE(subscribe(again, fake));
    std::string signature = next_trade(again).first;
    ASSERT_TRUE(follow_to(market, signature, 1000 - 20).has_value()) << "the new session does not go on from the first's";
    // Each trade the market's next, up to its thousandth.
    FeedFakeScript whole(3, 21);
    std::string last;
    for (int k = 0; k < 1000; ++k) last = whole.next(kNowMs).signature;
    while (signature != last) {
        signature = next_trade(again).first;
        ASSERT_EQ(signature, market.next(kNowMs).signature);
    }
    fake.wait();  // the thousand trades were the market's time: it is over
    for (std::size_t i = 0; i < market.tokens().size(); ++i) {
        EXPECT_EQ(fake.price_of(market.tokens()[i].mint).value_or(-1.0), market.price(i)) << i;
    }
}

}  // namespace
}  // namespace vexarin::testing
