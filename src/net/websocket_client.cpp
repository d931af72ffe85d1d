#include "net/websocket_client.hpp"

#include <openssl/ssl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/async_mutex.hpp"

namespace vexarin::net {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using core::Result;
using core::Status;
using core::Task;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// RFC 6455: control frame payloads are at most 125 bytes, of which a close
// frame's status code takes two.
constexpr std::size_t kMaxControlPayload = 125;
constexpr std::size_t kMaxCloseReason = 123;

using ReadResult = Result<std::optional<WsFrame>>;

ReadResult end_of_stream() { return ReadResult(std::optional<WsFrame>{}); }

bool is_ip_literal(const std::string& host) {
    boost::system::error_code ec;
    (void)asio::ip::make_address(host, ec);
    return !ec;
}

// What goes into the Host header: the port only when it is not the scheme's own.
std::string host_header(const WsUrl& url) {
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    const std::uint16_t default_port = url.secure ? 443 : 80;
    if (url.port != default_port) host += ":" + std::to_string(url.port);
    return host;
}

enum class Outgoing { text, ping, pong, close };

}  // namespace

struct WebSocketClient::Impl {
    virtual ~Impl() = default;
    virtual Task<ReadResult> read() = 0;
    virtual Task<Status> write(Outgoing kind, std::string payload, std::uint16_t code) = 0;
};

namespace {

// One open websocket over a plain or a TLS stream.
template <typename Ws>
class Stream final : public WebSocketClient::Impl {
public:
    // `tls` must be set for a TLS stream; it outlives the stream it configures.
    template <typename... Args>
    explicit Stream(std::shared_ptr<ssl::context> tls, Args&&... args)
        : tls_(std::move(tls)), ws_(std::forward<Args>(args)...) {}

    Ws& ws() { return ws_; }

    // Called once the upgrade is done: control frames are collected from now on.
    void start_reporting_control_frames() {
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            // Closes are reported from the read's own outcome, with the code.
            if (kind == websocket::frame_type::close) return;
            pending_.push_back(WsFrame{kind == websocket::frame_type::ping ? WsFrameType::ping : WsFrameType::pong,
                                       std::string(payload), 0});
        });
    }

    Task<ReadResult> read() override {
        if (!pending_.empty()) co_return take_pending();
        if (held_) {
            ReadResult outcome = std::move(*held_);
            held_.reset();
            co_return outcome;
        }
        if (ended_) co_return end_of_stream();

        auto [ec, bytes] = co_await ws_.async_read(buffer_, use_tuple);
        (void)bytes;
        ReadResult outcome = message_or_end(ec);
        if (pending_.empty()) co_return outcome;
        // Control frames came first on the wire.
        held_.emplace(std::move(outcome));
        co_return take_pending();
    }

    Task<Status> write(Outgoing kind, std::string payload, std::uint16_t code) override {
        auto turn = co_await write_turn_.lock();
        beast::error_code ec;
        switch (kind) {
            case Outgoing::text: {
                ws_.text(true);
                const auto data = asio::buffer(payload);
                auto [e, n] = co_await ws_.async_write(data, use_tuple);
                (void)n;
                ec = e;
                break;
            }
            case Outgoing::ping:
            case Outgoing::pong: {
                const websocket::ping_data data(payload.data(), payload.size());
                if (kind == Outgoing::ping) {
                    auto [e] = co_await ws_.async_ping(data, use_tuple);
                    ec = e;
                } else {
                    auto [e] = co_await ws_.async_pong(data, use_tuple);
                    ec = e;
                }
                break;
            }
            case Outgoing::close: {
                const websocket::close_reason reason(static_cast<websocket::close_code>(code),
                                                     beast::string_view(payload));
                auto [e] = co_await ws_.async_close(reason, use_tuple);
                ec = e;
                break;
            }
        }
        if (ec) co_return Status::failure(ec.message());
        co_return Status::success();
    }

private:
    ReadResult take_pending() {
        WsFrame frame = std::move(pending_.front());
        pending_.pop_front();
        return ReadResult(std::optional<WsFrame>(std::move(frame)));
    }

    ReadResult message_or_end(const beast::error_code& ec) {
        if (!ec) {
            WsFrame frame{ws_.got_text() ? WsFrameType::text : WsFrameType::binary,
                          beast::buffers_to_string(buffer_.data()), 0};
            buffer_.consume(buffer_.size());
            return ReadResult(std::optional<WsFrame>(std::move(frame)));
        }
        ended_ = true;
        if (ec == websocket::error::closed) {
            const websocket::close_reason& reason = ws_.reason();
            return ReadResult(std::optional<WsFrame>(
                WsFrame{WsFrameType::close, std::string(reason.reason.data(), reason.reason.size()),
                        static_cast<std::uint16_t>(reason.code)}));
        }
        return ReadResult::failure(ec.message());
    }

    std::shared_ptr<ssl::context> tls_;  // declared before the stream that uses it
    Ws ws_;
    beast::flat_buffer buffer_;
    std::deque<WsFrame> pending_;    // control frames not yet reported
    std::optional<ReadResult> held_;  // a read's outcome waiting behind them
    bool ended_ = false;
    core::AsyncMutex write_turn_;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

Status no_error() { return Status::success(); }

Task<Status> connect_tcp(beast::tcp_stream& stream, const WsUrl& url, std::vector<tcp::endpoint> endpoints,
                         std::chrono::milliseconds timeout) {
    stream.expires_after(timeout);
    auto [ec, endpoint] = co_await stream.async_connect(endpoints, use_tuple);
    (void)endpoint;
    stream.expires_never();
    if (ec) co_return Status::failure(fmt::format("cannot connect to {}:{}: {}", url.host, url.port, ec.message()));
    // Pings and small frames must not wait out Nagle's algorithm.
    beast::error_code ignored;
    stream.socket().set_option(tcp::no_delay(true), ignored);
    co_return no_error();
}

template <typename Ws>
Task<Status> upgrade(Ws& ws, const WsUrl& url, const WebSocketOptions& options) {
    ws.set_option(websocket::stream_base::timeout{options.handshake_timeout, websocket::stream_base::none(), false});
    ws.read_message_max(options.max_message_bytes);
    websocket::response_type response;
    const std::string host = host_header(url);
    auto [ec] = co_await ws.async_handshake(response, host, url.target, use_tuple);
    if (!ec) co_return no_error();
    if (ec == websocket::error::upgrade_declined && response.result_int() != 0) {
        co_return Status::failure(fmt::format("websocket upgrade refused with HTTP {}", response.result_int()));
    }
    co_return Status::failure(fmt::format("websocket upgrade failed: {}", ec.message()));
}

Result<std::shared_ptr<ssl::context>> tls_context(const WebSocketOptions& options) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    context->set_verify_mode(ssl::verify_peer);
    beast::error_code ec;
    context->set_default_verify_paths(ec);
    if (ec) return Result<std::shared_ptr<ssl::context>>::failure("cannot load the system trust store: " + ec.message());
    if (!options.extra_ca_pem.empty()) {
        context->add_certificate_authority(asio::buffer(options.extra_ca_pem), ec);
        if (ec) return Result<std::shared_ptr<ssl::context>>::failure("cannot add a trusted certificate: " + ec.message());
    }
    return context;
}

using Opened = Result<std::unique_ptr<WebSocketClient::Impl>>;

Task<Opened> open_plain(core::Executor executor, WsUrl url, std::vector<tcp::endpoint> endpoints,
                        WebSocketOptions options) {
    auto stream = std::make_unique<Stream<PlainWs>>(nullptr, executor);
    auto connected = co_await connect_tcp(beast::get_lowest_layer(stream->ws()), url, std::move(endpoints),
                                          options.handshake_timeout);
    if (!connected) co_return connected.take_error();
    auto upgraded = co_await upgrade(stream->ws(), url, options);
    if (!upgraded) co_return upgraded.take_error();
    stream->start_reporting_control_frames();
    co_return Opened(std::move(stream));
}

Task<Opened> open_tls(core::Executor executor, WsUrl url, std::vector<tcp::endpoint> endpoints,
                      WebSocketOptions options) {
    auto context = tls_context(options);
    if (!context) co_return context.take_error();
    auto stream = std::make_unique<Stream<TlsWs>>(*context, executor, **context);
    auto& tcp_layer = beast::get_lowest_layer(stream->ws());
    auto connected = co_await connect_tcp(tcp_layer, url, std::move(endpoints), options.handshake_timeout);
    if (!connected) co_return connected.take_error();

    auto& tls = stream->ws().next_layer();
    // SNI carries names only, never addresses.
    if (!is_ip_literal(url.host) && SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()) != 1) {
        co_return core::make_error("cannot set the TLS server name");
    }
    tls.set_verify_callback(ssl::host_name_verification(url.host));
    tcp_layer.expires_after(options.handshake_timeout);
    auto [ec] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
    tcp_layer.expires_never();
    if (ec) co_return core::make_error(fmt::format("TLS handshake with {} failed: {}", url.host, ec.message()));

    auto upgraded = co_await upgrade(stream->ws(), url, options);
    if (!upgraded) co_return upgraded.take_error();
    stream->start_reporting_control_frames();
    co_return Opened(std::move(stream));
}

}  // namespace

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
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : results) {
        // A name allowed plain ws:// for being loopback must also lead there.
        if (!url.secure && !entry.endpoint().address().is_loopback()) continue;
        endpoints.push_back(entry.endpoint());
    }
    if (endpoints.empty()) co_return Connected::failure(fmt::format("{} has no usable address", url.host));

    auto opening = url.secure ? open_tls(executor, url, std::move(endpoints), std::move(options))
                              : open_plain(executor, url, std::move(endpoints), std::move(options));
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
