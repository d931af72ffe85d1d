// A whole market session on loopback for the browser tests and the browser
// benchmark: a feed that, to every agent that subscribes, announces a set of
// made-up tokens and then plays trades on them at a steady rate, and the
// getAsset endpoint that names those tokens (the agent's metadata lookup).
//
//   FeedFake fake({.tokens = 12, .trades_per_second = 20, .seed = 7});
//   ... WEBSOCKET_URL=fake.feed_url(), HELIUS_URL=fake.metadata_url() ...
//   fake.wait();  // until the session's seconds are up (or forever)
//
// The script is deterministic by seed: the same tokens (mint, name, symbol)
// and the same trades in the same order, only the timestamps follow the
// clock. Tokens differ in how often they trade and where their price heads,
// so their scores spread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_feed.hpp"
#include "support/loopback_http_server.hpp"

namespace vexarin::testing {

struct FeedFakeOptions {
    int tokens = 10;
    double trades_per_second = 5;
    // How long trades are played after the creations; none: until stopped.
    std::optional<double> seconds;
    std::uint64_t seed = 1;
};

struct FakeToken {
    std::string mint;
    std::string name;
    std::string symbol;
};

// The session one connection receives, frame by frame.
class FeedFakeScript {
public:
    FeedFakeScript(int tokens, std::uint64_t seed);

    const std::vector<FakeToken>& tokens() const { return tokens_; }
    // The creation of token i at this time.
    std::string creation(std::size_t i, std::int64_t timestamp_secs) const;
    // The next trade of the session.
    std::string next_trade(std::int64_t timestamp_secs);

private:
    std::vector<FakeToken> tokens_;
    std::vector<double> weights_;  // how often each token trades
    std::vector<double> prices_;   // each token's current price
    std::vector<double> drifts_;   // where each token's price heads per trade
    std::discrete_distribution<std::size_t> pick_;
    std::mt19937_64 random_;
    std::uint64_t trades_ = 0;
};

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

    // Blocks until every session that started has played its seconds; never
    // returns for an endless session.
    void wait();
    void stop();

private:
    void play(LoopbackFeed::ConnectionId id);

    FeedFakeOptions options_;
    std::vector<FakeToken> tokens_;
    LoopbackFeed feed_;
    LoopbackHttpServer metadata_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<std::thread> players_;
    std::atomic<int> playing_{0};
    std::atomic<bool> started_{false};
};

}  // namespace vexarin::testing
