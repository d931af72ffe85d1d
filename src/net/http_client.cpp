#include "net/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>

#include "core/blocking_pool.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "net/address_policy.hpp"

namespace vexarin::net {
namespace {

// Warm handles kept per client: each one keeps its connections open between
// requests, so a client that talks to one host keeps reusing them.
constexpr std::size_t kIdleHandles = 8;

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw std::runtime_error("curl_global_init failed");
        }
    });
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

struct CurlList {
    curl_slist* list = nullptr;
    ~CurlList() { curl_slist_free_all(list); }
    bool append(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next == nullptr) return false;
        list = next;
        return true;
    }
};

// What the callbacks of one transfer fill in.
struct Transfer {
    std::size_t max_body = 0;
    bool public_only = false;
    bool body_too_large = false;
    bool address_refused = false;
    HttpHeaders headers;
    std::string body;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (n > t->max_body - t->body.size()) {
        t->body_too_large = true;
        return 0;  // aborts the transfer
    }
    t->body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        t->headers.clear();  // a new response: a redirect or an interim answer came before
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        t->headers.emplace_back(std::string(core::trim(line.substr(0, colon))),
                                std::string(core::trim(line.substr(colon + 1))));
    }
    return n;
}

curl_socket_t open_checked_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    if (t->public_only && purpose == CURLSOCKTYPE_IPCXN && !is_public_address(&address->addr)) {
        t->address_refused = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::string describe_failure(CURLcode code, const char* detail) {
    const std::string text = detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return "request timed out: " + text;
        case CURLE_COULDNT_RESOLVE_HOST: return "could not resolve host: " + text;
        case CURLE_COULDNT_CONNECT: return "connection failed: " + text;
        case CURLE_UNSUPPORTED_PROTOCOL: return "unsupported protocol: " + text;
        default: return text;
    }
}

}  // namespace

struct HttpClient::Impl {
    explicit Impl(HttpClientOptions o) : options(std::move(o)) {
        options.max_redirects = std::min(options.max_redirects, kMaxRedirectsLimit);
        global_init_once();
    }
    ~Impl() {
        for (CURL* h : idle) curl_easy_cleanup(h);
    }

    CURL* acquire() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                CURL* h = idle.back();
                idle.pop_back();
                curl_easy_reset(h);  // forgets the options, keeps the open connections
                return h;
            }
        }
        return curl_easy_init();
    }

    void release(CURL* h) {
        {
            std::lock_guard lock(mutex);
            if (idle.size() < kIdleHandles) {
                idle.push_back(h);
                return;
            }
        }
        curl_easy_cleanup(h);
    }

    core::Result<HttpResponse> perform(const HttpRequest& request);

    HttpClientOptions options;
    std::mutex mutex;
    std::vector<CURL*> idle;
};

core::Result<HttpResponse> HttpClient::Impl::perform(const HttpRequest& request) {
    CURL* h = acquire();
    if (h == nullptr) return core::Error{"could not create a transfer handle"};
    struct Release {
        Impl& impl;
        CURL* h;
        ~Release() { impl.release(h); }
    } release{*this, h};

    Transfer t;
    t.max_body = options.max_body_bytes;
    t.public_only = options.public_addresses_only;
    char detail[CURL_ERROR_SIZE] = {};

    CurlList headers;
    bool headers_ok = headers.append("Expect:");  // no 100-continue round trip before a body
    for (const HttpHeaders* list : {static_cast<const HttpHeaders*>(&options.default_headers), &request.headers}) {
        for (const auto& [name, value] : *list) {
            if (core::trim(value).empty()) {
                headers_ok = headers_ok && headers.append(name + ";");  // a header with an empty value
            } else {
                headers_ok = headers_ok && headers.append(name + ": " + value);
            }
        }
    }
    if (!headers_ok) return core::Error{"could not build the request headers"};

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(request.total_timeout.value_or(options.total_timeout).count()));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every encoding this libcurl can decode
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    if (options.max_redirects > 0) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
    }
    if (options.http_only) {
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    if (options.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent->c_str());
    if (options.public_addresses_only) {
        // Through a proxy the socket would go to the proxy, and the check
        // would say nothing about the destination.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_checked_socket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
    }

    const bool sends_body = !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                            request.method == "PATCH";
    if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (sends_body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }

    const CURLcode code = curl_easy_perform(h);
    if (t.body_too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return core::Error{fmt::format("response body exceeds {} bytes", options.max_body_bytes)};
    }
    if (t.address_refused) return core::Error{"destination address not allowed"};
    if (code == CURLE_TOO_MANY_REDIRECTS) {
        return core::Error{fmt::format("too many redirects (at most {})", options.max_redirects)};
    }
    if (code != CURLE_OK) return core::Error{describe_failure(code, detail)};

    HttpResponse response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.headers = std::move(t.headers);
    response.body = std::move(t.body);
    return response;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

core::Result<core::Json> HttpResponse::json() const { return core::parse_json(body); }

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

const HttpClientOptions& HttpClient::options() const { return impl_->options; }

core::Result<HttpResponse> HttpClient::request_blocking(const HttpRequest& request) const {
    return impl_->perform(request);
}

core::Task<core::Result<HttpResponse>> HttpClient::request(HttpRequest request) const {
    // Not a coroutine: the job takes its own share of the client and the
    // request right away, so an abandoned await leaves it running safely.
    return core::blocking_pool().run(
        [impl = impl_, request = std::move(request)] { return impl->perform(request); });
}

core::Task<core::Result<HttpResponse>> HttpClient::get(std::string url, HttpHeaders headers) const {
    HttpRequest r;
    r.url = std::move(url);
    r.headers = std::move(headers);
    return request(std::move(r));
}

core::Task<core::Result<HttpResponse>> HttpClient::post_json(std::string url, const core::Json& body,
                                                             HttpHeaders headers) const {
    // Not a coroutine: the body is turned into text before the caller's
    // reference can go away.
    HttpRequest r;
    r.method = "POST";
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = core::dump_json(body);
    return request(std::move(r));
}

}  // namespace vexarin::net
