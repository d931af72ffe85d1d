// FeedClient: the connection to the live token-launch and trade feed.
//
//   auto client = std::make_shared<feed::FeedClient>(settings_url, pool, handler);
//   core::Status ended = co_await client->start();   // runs for as long as it can reconnect
//
// Each connection subscribes to the feed's transaction stream, pings the feed
// every 20 s and hands every text message (and every binary message that is
// valid UTF-8) to the message sink, awaiting it before reading the next one.
// The feed's pings are answered with the same payload.
//
// start() returns at once, with success, when a connection is already open.
// Otherwise it waits out what is left of 5 s since the previous accepted call
// (holding the connection manager meanwhile), fills KNOWN_TOKENS from the
// store when that set is empty, and reconnects for ever: at once after a
// connection that lasted 3 s or more and ended cleanly, otherwise after
// 5, 10, 15, 20, 25, 30, 30 … s. It returns only the error of a feed that
// closed with "please keep only one websocket connection"
// ("DUPLICATE_CONNECTION: {reason}"). Each retry is logged once, with the
// feed's scheme and host, the reason and the wait.
//
// The client must outlive the tasks that run its coroutines. The waits and the
// ping period are measured on the clock of the options, so tests can run them
// in virtual time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "feed/message_sink.hpp"
#include "net/websocket_client.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::feed {

// The one frame sent on every connection, before anything else.
inline constexpr std::string_view SUBSCRIBE_MESSAGE = R"({"method":"subscribe","params":["transactions"]})";
// A close reason containing this means the feed refuses a second connection.
inline constexpr std::string_view DUPLICATE_CONNECTION_REASON = "please keep only one websocket connection";
inline constexpr std::string_view DUPLICATE_CONNECTION = "DUPLICATE_CONNECTION";

struct FeedClientOptions {
    core::Clock* clock = &core::system_clock();
    net::WebSocketOptions transport;
};

class FeedClient {
public:
    // `pool` may be empty: KNOWN_TOKENS is then not preloaded.
    FeedClient(std::string url, std::shared_ptr<database_pool::DatabasePool> pool,
               std::shared_ptr<FeedMessageSink> sink, FeedClientOptions options = {});

    core::Task<core::Status> start();

    // One connection, from opening to the end of its read loop. Errors:
    // "Invalid URL: {}", "Failed to connect to WebSocket: {}", "Failed to send
    // subscription message: {}", "WebSocket message error: {}",
    // "DUPLICATE_CONNECTION: {reason}" (kind duplicate_connection). A close without that reason, or the
    // end of the stream, is a success.
    core::Task<core::Status> connect_and_listen();

    // Whether a connection's read loop is running (waits for the manager).
    core::Task<bool> is_connection_active() const;

    const std::string& url() const { return url_; }

private:
    core::Task<void> preload_known_tokens();
    core::Task<core::Status> run_connection(net::WsUrl url);
    core::Task<core::Status> read_loop(std::shared_ptr<net::WebSocketClient> ws);
    core::Task<void> ping_loop(std::shared_ptr<net::WebSocketClient> ws);
    core::Task<void> deliver(std::string text);

    std::string url_;
    std::shared_ptr<database_pool::DatabasePool> pool_;
    std::shared_ptr<FeedMessageSink> sink_;
    FeedClientOptions options_;
};

}  // namespace vexarin::feed
