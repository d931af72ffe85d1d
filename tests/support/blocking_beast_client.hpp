// Blocking HTTP and WebSocket clients for tests that talk to a server of ours
// on 127.0.0.1. Every call runs on the client's own io_context in the calling
// thread and is bounded: when it has not finished in time the socket is
// closed and the call fails with "timed out", so a broken server fails its
// test instead of hanging the suite.
//
//   BlockingHttpConnection http(port);
//   auto res = http.send({.method = "POST", .target = "/ipc/x",
//                         .headers = {{"Content-Type", "application/json"}}, .body = "{}"});
//
//   BlockingWebSocket ws;
//   ws.connect(port, "/events");
//   ws.send(R"({"type":"hello"})");
//   auto message = ws.read();
#pragma once

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "support/loopback_headers.hpp"

namespace vexarin::testing {

// Far beyond anything a passing run waits for.
inline constexpr std::chrono::milliseconds kBlockingClientLimit{30'000};

struct ClientRequest {
    std::string method = "GET";
    std::string target = "/";
    // The Host field: "127.0.0.1:<port>" when unset, no Host field at all when empty.
    std::optional<std::string> host;
    // Sent as given, after Host.
    HeaderList headers;
    std::string body;
};

struct ClientResponse {
    unsigned status = 0;
    HeaderList headers;  // in the order received
    std::string body;    // empty for a HEAD request
    bool keep_alive = false;

    std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

// One TCP connection carrying HTTP/1.1 requests. It opens on first use and is
// never reopened, so several requests that succeed prove the server kept it alive.
class BlockingHttpConnection {
public:
    explicit BlockingHttpConnection(std::uint16_t port, std::chrono::milliseconds limit = kBlockingClientLimit);
    ~BlockingHttpConnection();
    BlockingHttpConnection(const BlockingHttpConnection&) = delete;
    BlockingHttpConnection& operator=(const BlockingHttpConnection&) = delete;

    // write() then read().
    core::Result<ClientResponse> send(const ClientRequest& request);
    // Sends a request without waiting for its answer (answers come in request order).
    core::Status write(const ClientRequest& request);
    // The answer to the oldest request not read yet.
    core::Result<ClientResponse> read();

    // The local port of the connection; 0 before it opened.
    std::uint16_t local_port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One WebSocket client connection.
class BlockingWebSocket {
public:
    struct Message {
        boost::system::error_code error;  // websocket::error::closed after a close frame
        std::string text;
    };

    explicit BlockingWebSocket(std::chrono::milliseconds limit = kBlockingClientLimit);
    ~BlockingWebSocket();
    BlockingWebSocket(const BlockingWebSocket&) = delete;
    BlockingWebSocket& operator=(const BlockingWebSocket&) = delete;

    // Connects to 127.0.0.1:<port> and upgrades on `target`. Host is
    // "127.0.0.1:<port>"; `headers` are added to the upgrade request and
    // replace a field of the same name (Host included).
    boost::system::error_code connect(std::uint16_t port, std::string_view target, HeaderList headers = {});
    // The status of the server's answer to the upgrade (101 when accepted).
    unsigned upgrade_status() const;

    boost::system::error_code send(std::string text);
    Message read();
    // The code of the server's close frame; 0 when none arrived.
    std::uint16_t close_code() const;
    boost::system::error_code close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexarin::testing
