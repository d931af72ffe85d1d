// A fake of the live token feed on 127.0.0.1 (plain ws, a free port) for
// tests and benchmarks of the feed client.
//
//   LoopbackFeed feed;
//   FeedClient client(feed.url(), pool, sink, options);
//   ... start the client ...
//   ASSERT_TRUE(feed.expect_subscribed(0));          // first frame, byte for byte
//   feed.play(0, {FeedFrame::text(R"({"txType":"buy"})"), FeedFrame::binary("\xff")});
//   ASSERT_TRUE(feed.ping_and_expect_pong(0, "hi")); // the client echoes the payload
//   feed.close_duplicate(0);                          // "please keep only one websocket connection"
//
// Connections are numbered from 0 in the order they were accepted. Frames go
// out in the order they were asked for. refused_url() names a port where
// nothing listens, for a feed that refuses every connection.
//
// The waits block the calling thread until the feed has seen what they wait
// for. When the client runs on that same thread, give the feed a pump (one
// step of the client's io_context): the waits then run it instead of blocking.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_ws_server.hpp"

namespace vexarin::testing {

// One frame of a script the feed plays to a connection.
struct FeedFrame {
    enum class Kind { text, binary, ping };
    Kind kind = Kind::text;
    std::string payload;

    // Text frames carry the bytes as given, valid UTF-8 or not.
    static FeedFrame text(std::string payload) { return {Kind::text, std::move(payload)}; }
    static FeedFrame binary(std::string payload) { return {Kind::binary, std::move(payload)}; }
    static FeedFrame ping(std::string payload = {}) { return {Kind::ping, std::move(payload)}; }
};

class LoopbackFeed {
public:
    using ConnectionId = LoopbackWsServer::ConnectionId;
    static constexpr std::string_view kSubscription = R"({"method":"subscribe","params":["transactions"]})";
    static constexpr std::string_view kDuplicateReason = "please keep only one websocket connection";
    static constexpr std::chrono::milliseconds kWait{20'000};

    LoopbackFeed();

    // "ws://127.0.0.1:<port>/"
    std::string url() const;
    // A ws:// URL on 127.0.0.1 whose port has just been released: connections
    // to it are refused.
    static std::string refused_url();

    LoopbackWsServer& server() { return server_; }

    // Called repeatedly while a wait is under way, instead of blocking; it
    // should itself wait briefly for work (io.run_one_for(5ms)).
    void set_pump(std::function<void()> pump) { pump_ = std::move(pump); }

    std::size_t connection_count() const { return server_.connection_count(); }
    bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout = kWait) const;
    bool wait_for_close(ConnectionId id, std::chrono::milliseconds timeout = kWait) const;
    bool is_open(ConnectionId id) const { return server_.is_open(id); }

    // Waits for the connection's first frame and checks that it is exactly
    // the subscription, byte for byte.
    ::testing::AssertionResult expect_subscribed(ConnectionId id, std::chrono::milliseconds timeout = kWait) const;
    // Everything the connection sent that was not a ping or a pong, in order.
    std::vector<std::string> received(ConnectionId id) const { return server_.messages(id); }
    bool wait_for_received(ConnectionId id, std::size_t count, std::chrono::milliseconds timeout = kWait) const;
    // Payloads of the pings the client sent on the connection, and of its pongs.
    std::vector<std::string> pings_received(ConnectionId id) const;
    std::vector<std::string> pongs_received(ConnectionId id) const;
    bool wait_for_pings(ConnectionId id, std::size_t count, std::chrono::milliseconds timeout = kWait) const;

    void send_text(ConnectionId id, std::string text) { server_.send(id, std::move(text)); }
    // Many text frames at once (long replays).
    void send_texts(ConnectionId id, std::vector<std::string> texts) { server_.send_all(id, std::move(texts)); }
    void send_binary(ConnectionId id, std::string bytes) { server_.send_binary(id, std::move(bytes)); }
    void play(ConnectionId id, std::vector<FeedFrame> script);

    // Sends a ping and waits for the first pong that follows it; checks that
    // the pong carries the same payload.
    ::testing::AssertionResult ping_and_expect_pong(ConnectionId id, std::string payload,
                                                    std::chrono::milliseconds timeout = kWait);

    // A close handshake: 1000 without a reason; a close frame without any
    // status; 1008 with the duplicate-connection reason; any code and reason.
    void close_normally(ConnectionId id) { server_.close(id, 1000); }
    void close_without_status(ConnectionId id) { server_.close(id, 0); }
    void close_duplicate(ConnectionId id) { server_.close(id, 1008, std::string(kDuplicateReason)); }
    void close_with(ConnectionId id, std::uint16_t code, std::string reason) {
        server_.close(id, code, std::move(reason));
    }
    // Closes the TCP connection without a close frame.
    void drop(ConnectionId id) { server_.drop(id); }
    // Answers the next upgrade with this HTTP status instead of accepting it.
    void refuse_next_upgrade(unsigned status) { server_.refuse_next_upgrade(status); }

    // Called on the feed's thread when a connection's first frame is exactly
    // the subscription; it may send at once (a replay).
    void set_on_subscribed(std::function<void(ConnectionId)> handler);

private:
    // Waits on `done` with the pump when there is one, else with `block`
    // (one of the server's own blocking waits).
    bool wait(const std::function<bool()>& done, const std::function<bool()>& block,
              std::chrono::milliseconds timeout) const;

    LoopbackWsServer server_;
    std::function<void()> pump_;
};

}  // namespace vexarin::testing
