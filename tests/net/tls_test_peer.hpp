// A TLS websocket peer on 127.0.0.1 for the transport's tests: a fresh
// self-signed certificate naming the given subject alternative names
// ("DNS:localhost", "IP:127.0.0.1"), and an echo of every text message
// ("echo: {text}"). It records the server name each client sent (SNI; empty
// when none) and each upgrade target.
#pragma once

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/asio.hpp"
#include "core/log.hpp"
#include "support/loopback_loop.hpp"

namespace vexarin::net {

class TlsTestPeer {
public:
    explicit TlsTestPeer(const std::vector<std::string>& subject_alt_names) {
        make_certificate(subject_alt_names);
        tls_.use_certificate_chain(asio::buffer(certificate_pem_));
        tls_.use_private_key(asio::buffer(key_pem_), asio::ssl::context::pem);
        port_ = testing::listen_on_loopback(acceptor_);
        asio::co_spawn(io_, accept_loop(), failure_);
        thread_ = testing::run_on_thread(io_, log_, "TLS test peer thread");
    }

    ~TlsTestPeer() { testing::stop_and_join(io_, thread_); }

    TlsTestPeer(const TlsTestPeer&) = delete;
    TlsTestPeer& operator=(const TlsTestPeer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& certificate_pem() const { return certificate_pem_; }

    std::vector<std::string> server_names() const {
        std::lock_guard lock(mutex_);
        return server_names_;
    }
    std::vector<std::string> targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }

private:
    using Ws = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

    template <typename T, void (*Free)(T*)>
    struct Owned {
        T* p;
        explicit Owned(T* raw) : p(raw) {
            if (p == nullptr) throw std::runtime_error("OpenSSL allocation failed");
        }
        ~Owned() { Free(p); }
        Owned(const Owned&) = delete;
        Owned& operator=(const Owned&) = delete;
    };

    static std::string drain(BIO* bio) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        return std::string(data, static_cast<std::size_t>(size));
    }

    void make_certificate(const std::vector<std::string>& names) {
        Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
        Owned<X509, X509_free> cert(X509_new());
        X509_set_version(cert.p, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.p), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert.p), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.p), 24 * 3600);
        X509_set_pubkey(cert.p, key.p);
        X509_NAME* subject = X509_get_subject_name(cert.p);
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Vexarin test peer"), -1, -1, 0);
        X509_set_issuer_name(cert.p, subject);

        std::string alt_names;
        for (const auto& name : names) alt_names += (alt_names.empty() ? "" : ",") + name;
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert.p, cert.p, nullptr, nullptr, 0);
        const std::vector<std::pair<int, std::string>> extensions = {
            {NID_basic_constraints, "critical,CA:TRUE"},
            {NID_key_usage, "critical,keyCertSign,digitalSignature"},
            {NID_subject_key_identifier, "hash"},
            {NID_subject_alt_name, alt_names},
        };
        for (const auto& [nid, value] : extensions) {
            Owned<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
            X509_add_ext(cert.p, ext.p, -1);
        }
        if (X509_sign(cert.p, key.p, EVP_sha256()) == 0) throw std::runtime_error("cannot sign the test certificate");

        Owned<BIO, BIO_free_all> cert_out(BIO_new(BIO_s_mem()));
        PEM_write_bio_X509(cert_out.p, cert.p);
        certificate_pem_ = drain(cert_out.p);
        Owned<BIO, BIO_free_all> key_out(BIO_new(BIO_s_mem()));
        PEM_write_bio_PrivateKey(key_out.p, key.p, nullptr, nullptr, 0, nullptr, nullptr);
        key_pem_ = drain(key_out.p);
    }

    core::Task<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            asio::co_spawn(io_, serve(std::move(socket)), failure_);
        }
    }

    core::Task<void> serve(asio::ip::tcp::socket socket) {
        namespace beast = boost::beast;
        constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
        auto ws = std::make_unique<Ws>(std::move(socket), tls_);
        auto [handshake_ec] = co_await ws->next_layer().async_handshake(asio::ssl::stream_base::server, tuple);
        if (handshake_ec) co_return;  // the client refused the certificate
        const char* sni = SSL_get_servername(ws->next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
        beast::flat_buffer buffer;
        beast::http::request<beast::http::string_body> upgrade;
        auto [read_ec, read_n] = co_await beast::http::async_read(ws->next_layer(), buffer, upgrade, tuple);
        if (read_ec) co_return;
        {
            std::lock_guard lock(mutex_);
            server_names_.push_back(sni ? sni : "");
            targets_.emplace_back(upgrade.target());
        }
        auto [accept_ec] = co_await ws->async_accept(upgrade, tuple);
        if (accept_ec) co_return;
        for (;;) {
            beast::flat_buffer incoming;
            auto [ec, n] = co_await ws->async_read(incoming, tuple);
            if (ec) co_return;
            const std::string echo = "echo: " + beast::buffers_to_string(incoming.data());
            auto [write_ec, written] = co_await ws->async_write(asio::buffer(echo), tuple);
            if (write_ec) co_return;
        }
    }

    const core::Logger log_{"vexarin::testing::tls_peer"};
    const testing::LogTaskFailure failure_{&log_, "TLS test peer task failed"};
    std::string certificate_pem_;
    std::string key_pem_;
    // Before the io_context: the sessions it still holds when destroyed use it.
    asio::ssl::context tls_{asio::ssl::context::tls_server};
    asio::io_context io_{1};
    asio::ip::tcp::acceptor acceptor_{io_};
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> server_names_;
    std::vector<std::string> targets_;
};

}  // namespace vexarin::net
