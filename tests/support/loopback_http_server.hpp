// A small HTTP/1.1 server on 127.0.0.1 (a free port) for tests: the base of
// every fake outside HTTP peer.
//
//   LoopbackHttpServer server;
//   server.route("POST", "/rpc", [](const HttpRequest& req) {
//       return HttpResponse::json({{"id", req.json()["id"]}, {"result", 42}});
//   });
//   client.set_url(server.base_url() + "/rpc");
//
// Handlers run on the server's own thread, one request at a time; they must
// not block (use HttpResponse::after() to answer late, or until() to hold an
// answer until the test lets it go). Every request is
// recorded before its handler runs. Routes match method and exact path (the
// query is ignored); anything else goes to the fallback, 404 by default.
// Connections are kept alive when the client asks for it. The destructor
// drops every connection and returns promptly.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_headers.hpp"

namespace vexarin::testing {

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // as sent: path and query
    std::string path;    // target up to '?'
    std::string query;   // after '?', empty when there is none
    HeaderList headers;
    std::string body;
    // Which TCP connection carried the request, numbered from 0 in accept order.
    std::size_t connection = 0;

    std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
    // A query parameter, percent-decoded ('+' as space).
    std::optional<std::string> query_param(std::string_view name) const;
    // The body parsed as JSON; a discarded value when it is not JSON.
    nlohmann::json json() const;
};

// Holds back the answers given it (HttpResponse::until) until it is opened;
// once open, it holds nothing. Other connections are served meanwhile. Open
// it from any thread while the server that holds answers lives.
class AnswerGate {
public:
    void open();
    bool is_open() const;

    // For the server: `wake` is called (under the gate's lock) when the gate
    // opens, unless it is open already (false) or the returned token was
    // released first.
    using WakeToken = std::shared_ptr<void>;
    std::optional<WakeToken> on_open(std::function<void()> wake);

private:
    struct Waiters;
    std::shared_ptr<Waiters> waiters_ = make_waiters();
    static std::shared_ptr<Waiters> make_waiters();
};

struct HttpResponse {
    enum class Kind {
        Answer,              // a normal HTTP response
        CloseWithoutAnswer,  // close the connection (FIN) without a byte of answer
        Reset,               // close with a TCP reset
        Raw,                 // write `raw` as-is, then close
    };

    Kind kind = Kind::Answer;
    unsigned status = 200;
    HeaderList headers;
    std::string body;
    std::string raw;
    // Time to wait before acting; other connections are served meanwhile.
    std::chrono::steady_clock::duration delay{};
    // When set, the answer waits (after `delay`) until the gate opens.
    std::shared_ptr<AnswerGate> gate;

    static HttpResponse text(std::string body, unsigned status = 200, std::string content_type = "text/plain");
    static HttpResponse json(const nlohmann::json& body, unsigned status = 200);
    static HttpResponse close_without_answer();
    static HttpResponse reset();
    static HttpResponse raw_bytes(std::string bytes);

    // A header of the same name set later (or by text()/json()) is replaced.
    HttpResponse& with_header(std::string name, std::string value);
    HttpResponse& after(std::chrono::steady_clock::duration wait);
    HttpResponse& until(std::shared_ptr<AnswerGate> held_by);
};

class LoopbackHttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    // Binds and starts serving at once; throws when the socket cannot be bound.
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>"
    // base_url() + path; a missing leading '/' is added.
    std::string url(std::string_view path) const;

    // Installs or replaces the handler of one method and exact path. Safe
    // while requests are being served, also from inside a handler.
    void route(std::string method, std::string path, Handler handler);
    void remove_route(const std::string& method, const std::string& path);
    // Answers every request without a route; an empty handler restores 404.
    void set_fallback(Handler handler);

    std::vector<HttpRequest> requests() const;
    std::size_t request_count() const;
    // True once at least `count` requests have arrived; false on time-out.
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // TCP connections accepted so far.
    std::size_t connection_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexarin::testing
