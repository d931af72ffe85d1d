// A small websocket server on 127.0.0.1 (a free port) for tests: the base of
// every fake outside websocket peer (live feed, trade stream, price stream).
//
//   LoopbackWsServer server;
//   server.set_on_message([&](auto id, const std::string& text) {
//       if (text.find("subscribe") != std::string::npos) server.send(id, R"({"ok":true})");
//   });
//   client.connect(server.url("/stream"));
//   ASSERT_TRUE(server.wait_for_connections(1));
//
// Upgrades are accepted on any path. Connections are numbered from 0 in the
// order their upgrade was accepted; each one's upgrade target, headers and
// received messages are kept after it closes. Commands (send, close, drop)
// are carried out on the server's thread in the order given; messages to a
// connection that is not open are dropped. Callbacks run on the server's
// thread and must not block; they may call back into the server. The
// destructor drops every connection and returns promptly.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_headers.hpp"

namespace vexarin::testing {

struct WsConnectionRecord {
    std::string target;  // the upgrade request's target: path and query
    HeaderList headers;  // the upgrade request's headers
    std::vector<std::string> messages;  // text and binary messages, in order
    std::vector<std::string> pings;     // payloads of the pings received
    std::vector<std::string> pongs;     // payloads of the pongs received
    bool open = false;

    std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

class LoopbackWsServer {
public:
    using ConnectionId = std::size_t;
    using MessageHandler = std::function<void(ConnectionId, const std::string&)>;
    using OpenHandler = std::function<void(ConnectionId)>;
    static constexpr std::chrono::milliseconds kDefaultWait = std::chrono::seconds(5);

    // Binds and starts serving at once; throws when the socket cannot be bound.
    LoopbackWsServer();
    ~LoopbackWsServer();
    LoopbackWsServer(const LoopbackWsServer&) = delete;
    LoopbackWsServer& operator=(const LoopbackWsServer&) = delete;

    std::uint16_t port() const;
    // "ws://127.0.0.1:<port>/<path>"; a missing leading '/' is added.
    std::string url(std::string_view path = "/") const;

    // Upgrades accepted so far, and how many of them are still open.
    std::size_t connection_count() const;
    std::size_t open_connection_count() const;
    bool is_open(ConnectionId id) const;  // false for an unknown id
    // A copy of what is known of one connection; throws std::out_of_range for an unknown id.
    WsConnectionRecord connection(ConnectionId id) const;
    std::vector<std::string> messages(ConnectionId id) const;  // empty for an unknown id
    std::size_t message_count() const;                          // over all connections

    // Each returns true once the condition holds, false when the time-out passes first.
    bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout = kDefaultWait) const;
    bool wait_for_messages(ConnectionId id, std::size_t count,
                           std::chrono::milliseconds timeout = kDefaultWait) const;
    bool wait_for_total_messages(std::size_t count, std::chrono::milliseconds timeout = kDefaultWait) const;
    bool wait_for_close(ConnectionId id, std::chrono::milliseconds timeout = kDefaultWait) const;
    bool wait_for_pings(ConnectionId id, std::size_t count, std::chrono::milliseconds timeout = kDefaultWait) const;
    bool wait_for_pongs(ConnectionId id, std::size_t count, std::chrono::milliseconds timeout = kDefaultWait) const;

    // Text frames, queued behind what was sent before. The bytes go out as
    // given, even when they are not valid UTF-8.
    void send(ConnectionId id, std::string text);
    // Many text frames in one command: cheap enough for long replays.
    void send_all(ConnectionId id, std::vector<std::string> texts);
    void send_binary(ConnectionId id, std::string bytes);
    // A ping frame (payload at most 125 bytes; longer is cut).
    void ping(ConnectionId id, std::string payload = {});
    void broadcast(std::string text);  // to every connection open when it is carried out
    // A close handshake with the given code, after the queued messages; code 0
    // sends a close frame without a status.
    void close(ConnectionId id, std::uint16_t code = 1000, std::string reason = {});
    // Closes the TCP connection at once, without a close frame.
    void drop(ConnectionId id);
    void drop_all();

    // The next upgrade attempt is answered with this HTTP status and body and
    // the connection closed. Each call refuses one more attempt.
    void refuse_next_upgrade(unsigned status, std::string body = {});

    // Called for every message received (after it is recorded).
    void set_on_message(MessageHandler handler);
    // Called once a connection is upgraded, before its first message is read.
    void set_on_open(OpenHandler handler);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexarin::testing
