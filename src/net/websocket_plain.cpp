// ws:// connections (loopback only, see WebSocketClient::connect), and the
// TCP connect that the TLS stream runs over too.
#include <utility>

#include <fmt/format.h>

#include "net/websocket_stream.hpp"

namespace vexarin::net::websocket_detail {

using PlainWs = websocket::stream<beast::tcp_stream>;

core::Task<core::Status> connect_tcp(beast::tcp_stream& stream, const WsUrl& url, Endpoints endpoints,
                                     std::chrono::milliseconds timeout) {
    stream.expires_after(timeout);
    auto [ec, endpoint] = co_await stream.async_connect(endpoints, use_tuple);
    (void)endpoint;
    stream.expires_never();
    if (ec) {
        co_return core::Status::failure(
            fmt::format("cannot connect to {}:{}: {}", url.host, url.port, ec.message()));
    }
    // Pings and small frames must not wait out Nagle's algorithm.
    beast::error_code ignored;
    stream.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    co_return core::Status::success();
}

core::Task<Opened> open_plain(core::Executor executor, WsUrl url, Endpoints endpoints, WebSocketOptions options) {
    auto stream = std::make_unique<Stream<PlainWs>>(nullptr, executor);
    auto connected = co_await connect_tcp(beast::get_lowest_layer(stream->ws()), url, std::move(endpoints),
                                          options.handshake_timeout);
    if (!connected) co_return connected.take_error();
    auto upgraded = co_await upgrade(stream->ws(), url, options);
    if (!upgraded) co_return upgraded.take_error();
    stream->start_reporting_control_frames();
    co_return Opened(std::move(stream));
}

}  // namespace vexarin::net::websocket_detail
