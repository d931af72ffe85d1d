// wss:// connections: the system trust store (plus any extra certificate a
// test trusts), TLS 1.2 or later, the host name checked against the
// certificate and sent as SNI.
#include <openssl/ssl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <utility>

#include <fmt/format.h>

#include "net/websocket_stream.hpp"

namespace vexarin::net::websocket_detail {
namespace {

namespace ssl = asio::ssl;

using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

bool is_ip_literal(const std::string& host) {
    boost::system::error_code ec;
    (void)asio::ip::make_address(host, ec);
    return !ec;
}

// Builds a fresh client context on each call. A failure from either certificate step comes back as
// the Result's error text, so open_tls can pass it on before a socket is touched.
core::Result<std::shared_ptr<ssl::context>> tls_context(const WebSocketOptions& options) {
    using Made = core::Result<std::shared_ptr<ssl::context>>;
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    context->set_verify_mode(ssl::verify_peer);
    beast::error_code ec;
    context->set_default_verify_paths(ec);
    if (ec) return Made::failure("cannot load the system trust store: " + ec.message());
    // Extra certificates join the system store rather than replace it, so public hosts still
    // verify when one is given.
    if (!options.extra_ca_pem.empty()) {
        context->add_certificate_authority(asio::buffer(options.extra_ca_pem), ec);
        if (ec) return Made::failure("cannot add a trusted certificate: " + ec.message());
    }
    return context;
}

}  // namespace

// The layers come up from the bottom: TCP, then TLS, then the websocket upgrade. The first failure
// ends the coroutine with its error. The arguments are taken by value, so they live in the
// coroutine frame across every suspension.
core::Task<Opened> open_tls(core::Executor executor, WsUrl url, Endpoints endpoints, WebSocketOptions options) {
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
    // verify_peer alone proves only that the chain leads to a trusted root; this callback also
    // ties the certificate to the requested host. It too must be in place before the handshake.
    tls.set_verify_callback(ssl::host_name_verification(url.host));
    // The handshake gets its own full timeout, whatever the TCP connect used up.
    tcp_layer.expires_after(options.handshake_timeout);
    auto [ec] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
    // The deadline would otherwise stay armed on the TCP layer and cut off later reads and writes
    // on a healthy connection.
    tcp_layer.expires_never();
    if (ec) co_return core::make_error(fmt::format("TLS handshake with {} failed: {}", url.host, ec.message()));

    auto upgraded = co_await upgrade(stream->ws(), url, options);
    if (!upgraded) co_return upgraded.take_error();
    stream->start_reporting_control_frames();
    co_return Opened(std::move(stream));
}

}  // namespace vexarin::net::websocket_detail
