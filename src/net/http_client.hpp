// HttpClient: the one way the agent speaks HTTP to the outside (RPC, swap
// service, Telegram, AI services, time services). A thin libcurl wrapper with
// the limits every outside request needs: connect and total time-outs, a
// body-size cap, at most three redirects, http/https only, and optionally no
// loopback, private or link-local destinations.
//
//   net::HttpClient client({.total_timeout = 8s, .user_agent = "Vexarin/1.0"});
//   core::Result<net::HttpResponse> r = co_await client.get(url);
//   if (!r) ...                       // transport failure: r.error()
//   else if (!r->success()) ...       // any HTTP status is a response
//
// A request that carries a credential follows a redirect only within its own
// origin (carries_credentials below), so a key never goes to another host or
// over plain http because an answer said so.
//
// Requests run on the blocking pool and are awaited, so a runtime thread never
// blocks. A cancelled await gives up at once; the transfer itself runs on
// until its own time-out, so keep timeouts tight. One client may serve any
// number of concurrent requests; it keeps a few connections warm between them.
// Error texts never contain the URL (URLs may carry API keys), and the
// client's own copies of a request's URL and header values are wiped once the
// request is done.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/asio.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"

namespace vexarin::net {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Redirects are never followed more than this many times in a row.
inline constexpr unsigned kMaxRedirectsLimit = 3;

struct HttpClientOptions {
    std::chrono::milliseconds connect_timeout{5000};
    // Whole request: connecting, sending and reading the entire body.
    std::chrono::milliseconds total_timeout{30000};
    // Without one, no User-Agent header is sent.
    std::optional<std::string> user_agent;
    // Sent with every request, before the request's own headers.
    HttpHeaders default_headers;
    // A longer body fails the request.
    std::size_t max_body_bytes = 8 * 1024 * 1024;
    // 0: a 3xx answer is returned as it is. Values above kMaxRedirectsLimit
    // count as kMaxRedirectsLimit.
    unsigned max_redirects = kMaxRedirectsLimit;
    // Refuse every scheme but http and https, for the first URL and for redirects.
    bool http_only = true;
    // Refuse to connect to loopback, private, link-local and unspecified
    // addresses (checked on the resolved address, so on every redirect too):
    // for URLs that come from outside documents.
    bool public_addresses_only = false;
    // The requests carry a credential of the user's: an API key or token in a
    // header or in the URL (its path included, where no rule can see it). A
    // redirect is then followed only within the request's origin (scheme, host
    // and port: never to another host, never from https to http); any other
    // fails the request with kRedirectRefused before a byte goes there. Only
    // clients of public services and outside documents turn it off, and even
    // then a request whose headers or URL show a credential
    // (carries_credential) keeps to its origin, and a hop to another origin
    // takes none of the request's own headers along.
    bool carries_credentials = true;
};

inline constexpr std::string_view kRedirectRefused = "redirect to another origin refused";

// Whether two absolute URLs share scheme, host and port (the scheme's default
// port when none is written). A URL that cannot be read has no origin and
// shares none.
bool same_origin(std::string_view a, std::string_view b);

// Whether a request shows a credential: user info in the URL, a query
// parameter or header named as one (Authorization, Proxy-Authorization,
// Cookie, or a name that ends in key, token, secret, password or auth, case
// and '-' or '_' aside: "x-api-key", "api-key", "access_token").
bool carries_credential(std::string_view url, const HttpHeaders& headers);

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    // Sent when non-empty (or always for POST/PUT/PATCH).
    std::string body;
    // This request's own limit in place of the client's total_timeout (the
    // connect time-out still applies), for peers whose calls differ in how
    // long they may take while sharing one client's connections.
    std::optional<std::chrono::milliseconds> total_timeout;
};

struct HttpResponse {
    long status = 0;
    // The final response's header fields in arrival order (after redirects).
    HttpHeaders headers;
    std::string body;

    bool success() const { return status >= 200 && status <= 299; }
    // The first value of the named field, compared without case.
    std::optional<std::string> header(std::string_view name) const;
    // The body as one JSON document.
    core::Result<core::Json> json() const;
};

// "404 Not Found": the code and its standard reason phrase (the code alone
// when it has none).
std::string status_text(long status);

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;

    // Any HTTP status is a value; only transport problems (resolution,
    // connection, time-out, protocol, redirect or size limit) are errors.
    core::Task<core::Result<HttpResponse>> request(HttpRequest request) const;
    core::Task<core::Result<HttpResponse>> get(std::string url, HttpHeaders headers = {}) const;
    // Sends the JSON text with Content-Type: application/json.
    core::Task<core::Result<HttpResponse>> post_json(std::string url, const core::Json& body,
                                                    HttpHeaders headers = {}) const;

    // The same request, blocking the calling thread; for code that already
    // runs on the blocking pool.
    core::Result<HttpResponse> request_blocking(const HttpRequest& request) const;

    const HttpClientOptions& options() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace vexarin::net
