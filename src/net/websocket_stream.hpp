// The open connection over either stream type, as a template that
// websocket_plain.cpp and websocket_tls.cpp each instantiate for their own
// stream (and nothing else does), plus the steps both ways of opening share.
// Internal to net/.
#pragma once

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/async_mutex.hpp"
#include "net/websocket_connection.hpp"

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace vexarin::net::websocket_detail {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Connects the TCP layer to the first endpoint that answers within `timeout`.
core::Task<core::Status> connect_tcp(beast::tcp_stream& stream, const WsUrl& url, Endpoints endpoints,
                                     std::chrono::milliseconds timeout);

// One open websocket over a plain or a TLS stream.
template <typename Ws>
class Stream final : public WebSocketClient::Impl {
public:
    // `tls` must be set for a TLS stream; it outlives the stream it configures.
    template <typename... Args>
    explicit Stream(std::shared_ptr<asio::ssl::context> tls, Args&&... args)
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

    core::Task<ReadResult> read() override {
        if (!pending_.empty()) co_return take_pending();
        if (held_) {
            ReadResult outcome = std::move(*held_);
            held_.reset();
            co_return outcome;
        }
        if (ended_) co_return ReadResult(std::optional<WsFrame>{});

        auto [ec, bytes] = co_await ws_.async_read(buffer_, use_tuple);
        (void)bytes;
        ReadResult outcome = message_or_end(ec);
        if (pending_.empty()) co_return outcome;
        // Control frames came first on the wire.
        held_.emplace(std::move(outcome));
        co_return take_pending();
    }

    core::Task<core::Status> write(Outgoing kind, std::string payload, std::uint16_t code) override {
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
        if (ec) co_return core::Status::failure(ec.message());
        co_return core::Status::success();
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

    std::shared_ptr<asio::ssl::context> tls_;  // declared before the stream that uses it
    Ws ws_;
    beast::flat_buffer buffer_;
    std::deque<WsFrame> pending_;    // control frames not yet reported
    std::optional<ReadResult> held_;  // a read's outcome waiting behind them
    bool ended_ = false;
    core::AsyncMutex write_turn_;
};

// The websocket upgrade on a connected (and, for wss, TLS-secured) stream.
template <typename Ws>
core::Task<core::Status> upgrade(Ws& ws, const WsUrl& url, const WebSocketOptions& options) {
    ws.set_option(websocket::stream_base::timeout{options.handshake_timeout, websocket::stream_base::none(), false});
    ws.read_message_max(options.max_message_bytes);
    websocket::response_type response;
    const std::string host = host_header(url);
    auto [ec] = co_await ws.async_handshake(response, host, url.target, use_tuple);
    if (!ec) co_return core::Status::success();
    if (ec == websocket::error::upgrade_declined && response.result_int() != 0) {
        co_return core::Status::failure(fmt::format("websocket upgrade refused with HTTP {}", response.result_int()));
    }
    co_return core::Status::failure(fmt::format("websocket upgrade failed: {}", ec.message()));
}

}  // namespace vexarin::net::websocket_detail
