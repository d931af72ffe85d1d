// WebSocketClient: one websocket connection to an outside peer (the live
// feed, the SOL/USD trade stream).
//
//   auto url = net::parse_ws_url("wss://feed.example.com/api/data");
//   auto ws = co_await net::WebSocketClient::connect(*url);
//   if (!ws) ...                                   // ws.error(): why it could not open
//   co_await (*ws)->write_text(R"({"op":"subscribe"})");
//   for (;;) {
//       auto frame = co_await (*ws)->read();
//       if (!frame) break;                         // read error (frame.error())
//       if (!*frame) break;                        // the stream has ended
//       if ((*frame)->type == net::WsFrameType::text) use((*frame)->payload);
//   }
//
// wss:// verifies the peer's certificate against the system trust store and
// checks that it names the host (the host is also sent as SNI). Plain ws:// is
// refused unless the host is a loopback address ("localhost", 127.0.0.0/8,
// ::1): only tests speak unencrypted websocket.
//
// The stream answers every ping with a pong carrying the same payload by
// itself; read() still reports the ping (and any pong or close) so callers
// see every frame. Control frames met while a read waits for a message are
// reported in arrival order, before that message. A close is reported once
// with its code and reason (the stream has already answered it); the read
// after a close, or after an error, reports the end of the stream.
//
// A connection belongs to the executor of the coroutine that opened it: on a
// multi-threaded runtime open it from a strand and use it only from there.
// One read may run while writes are under way; writes (text, ping, pong,
// close) wait their turn and go out in the order they were asked for.
// Error texts name the failing step and never carry the URL's path or query.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::net {

struct WsUrl {
    bool secure = false;  // wss
    std::string host;     // a name or an address, IPv6 without its brackets
    std::uint16_t port = 0;
    std::string target;   // path and query, at least "/"
};

// Reads a ws:// or wss:// URL (scheme without regard to case; default ports
// 80 and 443). Refused: other schemes, user information, an empty or
// malformed host, a port outside 1..65535, a fragment.
core::Result<WsUrl> parse_ws_url(std::string_view url);

// "localhost" (any case), an IPv4 address in 127.0.0.0/8, or ::1.
bool is_loopback_host(std::string_view host);

enum class WsFrameType { text, binary, ping, pong, close };

struct WsFrame {
    WsFrameType type = WsFrameType::text;
    // The message (text or bytes), the ping or pong payload, or the close reason.
    std::string payload;
    // Close frames only: the status code, 0 when the frame carried none.
    std::uint16_t close_code = 0;

    bool operator==(const WsFrame&) const = default;
};

struct WebSocketOptions {
    // Each of connecting, the TLS handshake and the websocket upgrade.
    std::chrono::milliseconds handshake_timeout{15'000};
    // A longer incoming message fails the read.
    std::size_t max_message_bytes = 16 * 1024 * 1024;
    // PEM certificates trusted in addition to the system store, for tests
    // that run their own TLS peer.
    std::string extra_ca_pem;
};

class WebSocketClient {
public:
    // Opens the connection: resolve, connect, TLS for wss, websocket upgrade.
    static core::Task<core::Result<std::shared_ptr<WebSocketClient>>> connect(WsUrl url,
                                                                              WebSocketOptions options = {});

    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // The next frame; nothing once the stream has ended. An error ends the
    // stream (text: what failed, e.g. "End of file" for a dropped connection
    // without a close).
    core::Task<core::Result<std::optional<WsFrame>>> read();

    core::Task<core::Status> write_text(std::string text);
    // Ping and pong payloads are at most 125 bytes.
    core::Task<core::Status> ping(std::string payload = {});
    core::Task<core::Status> pong(std::string payload);
    // Sends a close frame (reason at most 123 bytes) and waits for the
    // peer's; a read under way then reports that close.
    core::Task<core::Status> close(std::uint16_t code = 1000, std::string reason = {});

    struct Impl;

private:
    explicit WebSocketClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexarin::net
