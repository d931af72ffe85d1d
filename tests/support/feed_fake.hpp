// A whole market session on loopback for the browser tests and the browser
// benchmark: a feed that, to every agent that subscribes, announces a set of
// made-up tokens and then plays trades on them at a steady rate, and the
// getAsset endpoint that names those tokens (the agent's metadata lookup).
//
//   FeedFake fake({.tokens = 12, .trades_per_second = 20, .seed = 7});
//   ... WEBSOCKET_URL=fake.feed_url(), HELIUS_URL=fake.metadata_url() ...
//   fake.wait();  // until the market's seconds are up (or forever)
//
// There is one market for every session: each trade goes to every agent
// subscribed at the time, and an agent that connects again (a restart) finds
// the market where it left it, its creations priced at the tokens' current
// prices. The market stands still while no agent is subscribed, so its seconds
// are trading time.
//
// The script is deterministic by seed: the same tokens (mint, name, symbol)
// and the same trades in the same order, only the timestamps follow the
// clock. A mint is an address (32 bytes) whose base58 text ends in "pump",
// as the launchpad's do. Tokens differ in how often they trade and where their price heads,
// so their scores spread.
//
// Trades are stamped in Unix milliseconds, as the real feed stamps them; a
// token never has two trades in one millisecond (a token trading faster than
// 1,000 times a second has its stamps run ahead of the clock by the excess),
// so the newest stamp a page sees of a token names one trade exactly. Each
// trade has a signature of its own: base58 of 64 bytes, random from the seed
// but for a counter in the last eight. A token's price wanders around a level
// of its own (in log space, pulled back towards it), so it stays finite and
// positive however long the session runs.
//
// Tokens have 6 decimals, as the launchpad's do, but for those that
// FeedFakeOptions::nine_decimal_tokens names. A test can move a token's price
// itself, as a scripted path: trade_at(i, price) sends every agent that
// subscribed a trade of token i at that price (with trades_per_second 0 the
// session then plays nothing else).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/loopback_feed.hpp"
#include "support/loopback_http_server.hpp"

namespace vexarin::testing {

struct FeedFakeOptions {
    int tokens = 10;
    double trades_per_second = 5;
    // How long the market trades, counting only the time an agent is
    // subscribed; none: until stopped.
    std::optional<double> seconds;
    std::uint64_t seed = 1;
    // The tokens (indexes into tokens()) that have 9 decimals; the others have 6.
    std::vector<std::size_t> nine_decimal_tokens = {};
    // Only the first session hears of the creations, as the real feed
    // announces a token once: an agent that connects again (a restart) gets
    // the trades alone and must follow the tokens it stored before.
    bool creations_once = false;
};

// Every k-th token (the k-th, the 2k-th, ...) of `tokens`, for a market
// where those have 9 decimals; none for k = 0.
std::vector<std::size_t> every_kth_token(int tokens, std::size_t k);

struct FakeToken {
    std::string mint;
    std::string name;
    std::string symbol;
    int decimals = 6;
};

// One trade of the market: its frame and what a page can tell it by.
struct FakeTrade {
    std::size_t token = 0;  // index into the script's tokens()
    std::int64_t timestamp_ms = 0;
    std::string signature;
    double price = 0.0;
    std::string text;  // the frame
};

// The market's script, frame by frame.
class FeedFakeScript {
public:
    FeedFakeScript(int tokens, std::uint64_t seed);

    const std::vector<FakeToken>& tokens() const { return tokens_; }
    // Token i's current price: its creation price until it trades, then its
    // newest trade's.
    double price(std::size_t i) const;
    // The creation of token i at this time (Unix ms).
    std::string creation(std::size_t i, std::int64_t timestamp_ms) const;
    // The next trade of the market, at `now_ms` or, when its token traded
    // at or after that already, a millisecond after the token's last trade.
    FakeTrade next(std::int64_t now_ms);
    std::string next_trade(std::int64_t now_ms) { return next(now_ms).text; }
    // A trade of token i outside the market's order (the same stamps,
    // signatures and prices), e.g. to see that an agent follows the token.
    FakeTrade trade_of(std::size_t i, std::int64_t now_ms);
    // A trade of token i at `price` (finite, positive), from where the
    // market's random walk of the token then goes on. Its signature counts
    // in a range of its own, apart from the market's and the creations'.
    FakeTrade trade_at(std::size_t i, double price, std::int64_t now_ms);

private:
    FakeTrade trade(std::size_t i, std::int64_t now_ms, std::optional<double> price = std::nullopt);
    std::string signature(std::uint64_t counter);

    std::vector<FakeToken> tokens_;
    std::vector<std::string> creation_signatures_;
    std::vector<double> weights_;       // how often each token trades
    std::vector<double> log_prices_;    // each token's current price, in log space
    std::vector<double> log_levels_;    // where each token's price heads
    std::vector<std::int64_t> last_ms_;  // each token's newest stamp
    std::discrete_distribution<std::size_t> pick_;
    std::mt19937_64 random_;
    std::uint64_t trades_ = 0;
    std::uint64_t scripted_trades_ = 0;
};

// The getAsset endpoint that names these tokens, served by `server` at "/asset-rpc".
void serve_fake_assets(LoopbackHttpServer& server, std::vector<FakeToken> tokens);

class FeedFake {
public:
    explicit FeedFake(FeedFakeOptions options);
    ~FeedFake();
    FeedFake(const FeedFake&) = delete;
    FeedFake& operator=(const FeedFake&) = delete;

    std::string feed_url() const { return feed_.url(); }
    // The getAsset endpoint, for HELIUS_URL.
    std::string metadata_url() const { return metadata_.url("/asset-rpc"); }
    const std::vector<FakeToken>& tokens() const { return tokens_; }
    LoopbackFeed& feed() { return feed_; }
    // What a token costs in the market now, in SOL per whole token: the price
    // of its newest trade sent to any agent, its creation price before that;
    // nothing for a mint the market does not list.
    std::optional<double> price_of(std::string_view mint) const;
    // The token's decimals; nothing for a mint the market does not list.
    std::optional<int> decimals_of(std::string_view mint) const;

    // Token i trades at `price` now: the trade goes to every agent whose
    // session has had the creations, and price_of follows it. The trade as
    // sent (to how many: `sent_to`).
    FakeTrade trade_at(std::size_t i, double price, std::size_t* sent_to = nullptr);

    // Blocks until the market has traded its seconds; never returns for an
    // endless market.
    void wait();
    void stop();

private:
    // The market's own thread: plays the script while an agent listens.
    void run_market();
    // Sends the newly subscribed sessions their creations and forgets those
    // whose connection closed; whether a session is left.
    bool update_sessions();

    FeedFakeOptions options_;
    std::vector<FakeToken> tokens_;
    mutable std::mutex prices_mutex_;
    std::vector<double> prices_;  // by token, see price_of
    std::mutex mutex_;  // everything below but the feed and the server
    std::unique_ptr<FeedFakeScript> market_;            // the trades of every session and of trade_at
    std::vector<LoopbackFeed::ConnectionId> subscribed_;  // sessions waiting for their creations
    std::vector<LoopbackFeed::ConnectionId> created_;     // open sessions past their creations
    bool creations_sent_ = false;
    bool stopping_ = false;
    bool finished_ = false;  // the seconds are traded
    std::condition_variable changed_;
    LoopbackFeed feed_;
    LoopbackHttpServer metadata_;
    std::thread market_thread_;
};

}  // namespace vexarin::testing
