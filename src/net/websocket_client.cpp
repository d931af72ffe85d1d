#include "net/websocket_client.hpp"

#include <utility>

#include <fmt/format.h>

#include "net/websocket_connection.hpp"

namespace vexarin::net {
namespace {

using core::Result;
using core::Status;
using core::Task;
using websocket_detail::Outgoing;
using tcp = asio::ip::tcp;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// RFC 6455: control frame payloads are at most 125 bytes, of which a close
// frame's status code takes two.
constexpr std::size_t kMaxControlPayload = 125;
constexpr std::size_t kMaxCloseReason = 123;

}  // namespace

std::string websocket_detail::host_header(const WsUrl& url) {
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    const std::uint16_t default_port = url.secure ? 443 : 80;
    if (url.port != default_port) host += ":" + std::to_string(url.port);
    return host;
}

WebSocketClient::WebSocketClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocketClient::~WebSocketClient() = default;

Task<Result<std::shared_ptr<WebSocketClient>>> WebSocketClient::connect(WsUrl url, WebSocketOptions options) {
    using Connected = Result<std::shared_ptr<WebSocketClient>>;
    if (!url.secure && !is_loopback_host(url.host)) {
        co_return Connected::failure("plain ws:// is only allowed to a loopback host; use wss://");
    }
    const core::Executor executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [resolve_ec, results] = co_await resolver.async_resolve(url.host, std::to_string(url.port), use_tuple);
    if (resolve_ec) co_return Connected::failure(fmt::format("cannot resolve {}: {}", url.host, resolve_ec.message()));
    websocket_detail::Endpoints endpoints;
    for (const auto& entry : results) {
        // A name allowed plain ws:// for being loopback must also lead there.
        if (!url.secure && !entry.endpoint().address().is_loopback()) continue;
        endpoints.push_back(entry.endpoint());
    }
    if (endpoints.empty()) co_return Connected::failure(fmt::format("{} has no usable address", url.host));

    auto opening = url.secure ? websocket_detail::open_tls(executor, url, std::move(endpoints), std::move(options))
                              : websocket_detail::open_plain(executor, url, std::move(endpoints), std::move(options));
    auto opened = co_await std::move(opening);
    if (!opened) co_return opened.take_error();
    co_return Connected(std::shared_ptr<WebSocketClient>(new WebSocketClient(std::move(*opened))));
}

Task<Result<std::optional<WsFrame>>> WebSocketClient::read() { return impl_->read(); }

Task<Status> WebSocketClient::write_text(std::string text) {
    return impl_->write(Outgoing::text, std::move(text), 0);
}

Task<Status> WebSocketClient::ping(std::string payload) {
    if (payload.size() > kMaxControlPayload) {
        co_return Status::failure(fmt::format("ping payload of {} bytes (at most {})", payload.size(), kMaxControlPayload));
    }
    auto sending = impl_->write(Outgoing::ping, std::move(payload), 0);
    co_return co_await std::move(sending);
}

Task<Status> WebSocketClient::pong(std::string payload) {
    if (payload.size() > kMaxControlPayload) {
        co_return Status::failure(fmt::format("pong payload of {} bytes (at most {})", payload.size(), kMaxControlPayload));
    }
    auto sending = impl_->write(Outgoing::pong, std::move(payload), 0);
    co_return co_await std::move(sending);
}

Task<Status> WebSocketClient::close(std::uint16_t code, std::string reason) {
    if (reason.size() > kMaxCloseReason) {
        co_return Status::failure(fmt::format("close reason of {} bytes (at most {})", reason.size(), kMaxCloseReason));
    }
    auto sending = impl_->write(Outgoing::close, std::move(reason), code);
    co_return co_await std::move(sending);
}

}  // namespace vexarin::net
