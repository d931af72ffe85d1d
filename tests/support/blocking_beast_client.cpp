#include "support/blocking_beast_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include <deque>

#include "core/asio.hpp"

namespace vexarin::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Starts one operation and runs the context until it completes or the limit
// passes; then the socket is closed, which ends the operation.
template <typename Start>
boost::system::error_code run_bounded(asio::io_context& ioc, tcp::socket& socket, std::chrono::milliseconds limit,
                                      Start start) {
    boost::system::error_code result;
    bool finished = false;
    bool expired = false;
    asio::steady_timer deadline(ioc, limit);
    deadline.async_wait([&](const boost::system::error_code& ec) {
        if (ec || finished) return;
        expired = true;
        boost::system::error_code ignored;
        socket.close(ignored);
    });
    start([&](boost::system::error_code ec, auto&&...) {
        result = ec;
        finished = true;
        deadline.cancel();
    });
    ioc.restart();
    ioc.run();
    return expired ? make_error_code(asio::error::timed_out) : result;
}

tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::address_v4::loopback(), port}; }

}  // namespace

// ---------------------------------------------------------------- HTTP

struct BlockingHttpConnection::Impl {
    std::uint16_t port;
    std::chrono::milliseconds limit;
    asio::io_context ioc;
    beast::tcp_stream stream{ioc};
    beast::flat_buffer buffer;
    bool opened = false;
    std::deque<bool> unread_is_head;  // one entry per request written and not read yet

    template <typename Start>
    boost::system::error_code bounded(Start start) {
        return run_bounded(ioc, stream.socket(), limit, std::move(start));
    }
};

BlockingHttpConnection::BlockingHttpConnection(std::uint16_t port, std::chrono::milliseconds limit)
    : impl_(std::make_unique<Impl>()) {
    impl_->port = port;
    impl_->limit = limit;
}

BlockingHttpConnection::~BlockingHttpConnection() = default;

core::Status BlockingHttpConnection::write(const ClientRequest& request) {
    Impl& d = *impl_;
    if (!d.opened) {
        d.opened = true;
        if (auto ec = d.bounded([&](auto done) { d.stream.async_connect(loopback(d.port), done); })) {
            return core::Status::failure("connect: " + ec.message());
        }
        boost::system::error_code ignored;
        d.stream.socket().set_option(tcp::no_delay(true), ignored);
    }

    http::request<http::string_body> req;
    req.version(11);
    const http::verb verb = http::string_to_verb(request.method);
    if (verb == http::verb::unknown) {
        req.method_string(request.method);
    } else {
        req.method(verb);
    }
    req.target(request.target);
    const std::string host = request.host.value_or(fmt::format("127.0.0.1:{}", d.port));
    if (!host.empty()) req.set(http::field::host, host);
    for (const auto& [name, value] : request.headers) req.insert(name, value);
    req.body() = request.body;
    req.prepare_payload();

    if (auto ec = d.bounded([&](auto done) { http::async_write(d.stream, req, done); })) {
        return core::Status::failure("write: " + ec.message());
    }
    d.unread_is_head.push_back(verb == http::verb::head);
    return core::Status::success();
}

core::Result<ClientResponse> BlockingHttpConnection::read() {
    Impl& d = *impl_;
    if (d.unread_is_head.empty()) return core::make_error("read: no request is waiting for its answer");
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    // The answer to HEAD announces a length but carries no body.
    if (d.unread_is_head.front()) parser.skip(true);
    d.unread_is_head.pop_front();
    if (auto ec = d.bounded([&](auto done) { http::async_read(d.stream, d.buffer, parser, done); })) {
        return core::make_error("read: " + ec.message());
    }
    auto res = parser.release();
    ClientResponse out;
    out.status = res.result_int();
    for (const auto& field : res) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    out.body = std::move(res.body());
    out.keep_alive = res.keep_alive();
    return out;
}

core::Result<ClientResponse> BlockingHttpConnection::send(const ClientRequest& request) {
    if (auto s = write(request); !s) return s.take_error();
    return read();
}

std::uint16_t BlockingHttpConnection::local_port() const {
    boost::system::error_code ec;
    const auto endpoint = impl_->stream.socket().local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

// ---------------------------------------------------------------- WebSocket

struct BlockingWebSocket::Impl {
    std::chrono::milliseconds limit;
    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    websocket::response_type response;
    beast::flat_buffer buffer;

    template <typename Start>
    boost::system::error_code bounded(Start start) {
        return run_bounded(ioc, beast::get_lowest_layer(ws).socket(), limit, std::move(start));
    }
};

BlockingWebSocket::BlockingWebSocket(std::chrono::milliseconds limit) : impl_(std::make_unique<Impl>()) {
    impl_->limit = limit;
}

BlockingWebSocket::~BlockingWebSocket() = default;

boost::system::error_code BlockingWebSocket::connect(std::uint16_t port, std::string_view target, HeaderList headers) {
    Impl& d = *impl_;
    if (auto ec = d.bounded([&](auto done) { beast::get_lowest_layer(d.ws).async_connect(loopback(port), done); })) {
        return ec;
    }
    boost::system::error_code ignored;
    beast::get_lowest_layer(d.ws).socket().set_option(tcp::no_delay(true), ignored);
    d.ws.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::request_type& req) {
        for (const auto& [name, value] : headers) req.set(name, value);
    }));
    const std::string host = fmt::format("127.0.0.1:{}", port);
    return d.bounded([&](auto done) { d.ws.async_handshake(d.response, host, target, done); });
}

unsigned BlockingWebSocket::upgrade_status() const { return impl_->response.result_int(); }

boost::system::error_code BlockingWebSocket::send(std::string text) {
    Impl& d = *impl_;
    d.ws.text(true);
    return d.bounded([&](auto done) { d.ws.async_write(asio::buffer(text), done); });
}

BlockingWebSocket::Message BlockingWebSocket::read() {
    Impl& d = *impl_;
    Message out;
    out.error = d.bounded([&](auto done) { d.ws.async_read(d.buffer, done); });
    out.text = beast::buffers_to_string(d.buffer.data());
    d.buffer.consume(d.buffer.size());
    return out;
}

std::uint16_t BlockingWebSocket::close_code() const { return impl_->ws.reason().code; }

boost::system::error_code BlockingWebSocket::close() {
    Impl& d = *impl_;
    return d.bounded([&](auto done) { d.ws.async_close(websocket::close_code::normal, done); });
}

}  // namespace vexarin::testing
