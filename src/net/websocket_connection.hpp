// What the websocket client's translation units share: the interface an open
// connection offers to WebSocketClient, and the two ways of opening one. The
// plain and the TLS stream are compiled apart (websocket_plain.cpp,
// websocket_tls.cpp): each instantiates all of Beast's websocket machinery for
// its own stream type, and together in one file they were the slowest and
// largest compile of the build. Internal to net/.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "net/websocket_client.hpp"

namespace vexarin::net {

namespace websocket_detail {

using ReadResult = core::Result<std::optional<WsFrame>>;

enum class Outgoing { text, ping, pong, close };

}  // namespace websocket_detail

struct WebSocketClient::Impl {
    virtual ~Impl() = default;
    virtual core::Task<websocket_detail::ReadResult> read() = 0;
    virtual core::Task<core::Status> write(websocket_detail::Outgoing kind, std::string payload,
                                           std::uint16_t code) = 0;
};

namespace websocket_detail {

using Opened = core::Result<std::unique_ptr<WebSocketClient::Impl>>;
using Endpoints = std::vector<asio::ip::tcp::endpoint>;

// Connect, upgrade and start reporting control frames; `endpoints` are the
// resolved addresses of url.host, tried in order.
core::Task<Opened> open_plain(core::Executor executor, WsUrl url, Endpoints endpoints, WebSocketOptions options);
// The same with certificate and host name checks and SNI in between.
core::Task<Opened> open_tls(core::Executor executor, WsUrl url, Endpoints endpoints, WebSocketOptions options);

// What goes into the Host header: the port only when it is not the scheme's own.
std::string host_header(const WsUrl& url);

}  // namespace websocket_detail
}  // namespace vexarin::net
