#include "net/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/blocking_pool.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "net/address_policy.hpp"
#include "solana/wipe.hpp"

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

// Header lines: they may hold keys, so libcurl's copies are wiped before
// they go back, and so is each line once it is handed over.
struct CurlList {
    curl_slist* list = nullptr;
    CurlList() = default;
    CurlList(const CurlList&) = delete;
    CurlList& operator=(const CurlList&) = delete;
    ~CurlList() {
        for (curl_slist* node = list; node != nullptr; node = node->next) {
            if (node->data != nullptr) explicit_bzero(node->data, std::strlen(node->data));
        }
        curl_slist_free_all(list);
    }
    bool append(std::string line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        solana::wipe(line);
        if (next == nullptr) return false;
        list = next;
        return true;
    }
};

// One text libcurl handed out, wiped before it goes back: it may be part of
// a keyed URL.
struct CurlText {
    char* text = nullptr;
    CurlText() = default;
    CurlText(const CurlText&) = delete;
    CurlText& operator=(const CurlText&) = delete;
    ~CurlText() {
        if (text == nullptr) return;
        explicit_bzero(text, std::strlen(text));
        curl_free(text);
    }
};

// A URL as libcurl itself reads it, so that what is checked is what the
// transfer would reach.
class ParsedUrl {
public:
    explicit ParsedUrl(const std::string& url) : handle_(curl_url()) {
        ok_ = handle_ != nullptr && curl_url_set(handle_, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    }
    ~ParsedUrl() { curl_url_cleanup(handle_); }
    ParsedUrl(const ParsedUrl&) = delete;
    ParsedUrl& operator=(const ParsedUrl&) = delete;

    bool ok() const { return ok_; }
    // The part, empty when it is absent.
    std::string part(CURLUPart which, unsigned flags = 0) const {
        if (!ok_) return {};
        CurlText t;
        if (curl_url_get(handle_, which, &t.text, flags) != CURLUE_OK || t.text == nullptr) return {};
        return t.text;
    }

private:
    CURLU* handle_;
    bool ok_ = false;
};

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
    const ParsedUrl parsed(url);
    if (!parsed.ok()) return std::nullopt;
    Origin o{lower(parsed.part(CURLUPART_SCHEME)), lower(parsed.part(CURLUPART_HOST)),
             parsed.part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    if (o.scheme.empty() || o.host.empty()) return std::nullopt;
    return o;
}

// A header or query parameter name that stands for a credential.
bool names_credential(std::string_view name) {
    std::string folded;
    for (char c : name) {
        if (c != '-' && c != '_') folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (folded == "authorization" || folded == "proxyauthorization" || folded == "cookie") return true;
    for (std::string_view end : {"key", "token", "secret", "password", "auth"}) {
        if (folded.ends_with(end)) return true;
    }
    return false;
}

bool headers_carry_credential(const HttpHeaders& headers) {
    return std::any_of(headers.begin(), headers.end(), [](const auto& h) { return names_credential(h.first); });
}

bool url_carries_credential(const std::string& url) {
    const ParsedUrl parsed(url);
    if (!parsed.ok()) return false;
    std::string user = parsed.part(CURLUPART_USER);
    std::string password = parsed.part(CURLUPART_PASSWORD);
    std::string query = parsed.part(CURLUPART_QUERY);
    bool found = !user.empty() || !password.empty();
    for (std::string_view rest = query; !found && !rest.empty();) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        found = names_credential(pair.substr(0, pair.find('=')));
    }
    solana::wipe(user);
    solana::wipe(password);
    solana::wipe(query);
    return found;
}

// What one hop of a request sends: the first one what the caller asked
// for, each redirect what the answer before it calls for.
struct Hop {
    std::string method;
    std::string url;
    bool with_body = true;    // the request's body, when it has one to send
    bool own_headers = true;  // the request's and the client's headers
    Hop(std::string m, std::string u) : method(std::move(m)), url(std::move(u)) {}
    Hop(const Hop&) = delete;
    Hop& operator=(const Hop&) = delete;
    ~Hop() { solana::wipe(url); }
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
    void configure(CURL* h, const HttpRequest& request, const Hop& hop, Transfer& t, char* detail,
                   const CurlList& headers, std::chrono::milliseconds time_left) const;

    HttpClientOptions options;
    std::mutex mutex;
    std::vector<CURL*> idle;
};

void HttpClient::Impl::configure(CURL* h, const HttpRequest& request, const Hop& hop, Transfer& t, char* detail,
                                 const CurlList& headers, std::chrono::milliseconds time_left) const {
    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(time_left.count()));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every encoding this libcurl can decode
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    if (options.http_only) curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    if (options.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent->c_str());
    if (options.public_addresses_only) {
        // Through a proxy the socket would go to the proxy, and the check
        // would say nothing about the destination.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_checked_socket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
    }

    const bool sends_body = hop.with_body && (!request.body.empty() || hop.method == "POST" || hop.method == "PUT" ||
                                              hop.method == "PATCH");
    if (hop.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (hop.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else if (hop.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
    if (sends_body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
}

core::Result<HttpResponse> HttpClient::Impl::perform(const HttpRequest& request) {
    CURL* h = acquire();
    if (h == nullptr) return core::Error{"could not create a transfer handle"};
    struct Release {
        Impl& impl;
        CURL* h;
        ~Release() { impl.release(h); }
    } release{*this, h};

    // "Expect:" sends no 100-continue round trip before a body. A hop to
    // another origin sends that line alone.
    CurlList own_headers;
    CurlList bare_headers;
    bool headers_ok = own_headers.append("Expect:") && bare_headers.append("Expect:");
    for (const HttpHeaders* list : {static_cast<const HttpHeaders*>(&options.default_headers), &request.headers}) {
        for (const auto& [name, value] : *list) {
            if (core::trim(value).empty()) {
                headers_ok = headers_ok && own_headers.append(name + ";");  // a header with an empty value
            } else {
                headers_ok = headers_ok && own_headers.append(name + ": " + value);
            }
        }
    }
    if (!headers_ok) return core::Error{"could not build the request headers"};

    // Redirects are followed here rather than by libcurl, so that each one
    // is checked before anything is sent to where it points.
    const auto deadline = std::chrono::steady_clock::now() + request.total_timeout.value_or(options.total_timeout);
    Hop hop{request.method, request.url};
    for (unsigned followed = 0;; ++followed) {
        const auto time_left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (followed > 0) {
            if (time_left.count() <= 0) return core::Error{"request timed out: the redirects took the whole time"};
            curl_easy_reset(h);  // forgets the last hop's options, keeps the open connections
        }
        Transfer t;
        t.max_body = options.max_body_bytes;
        t.public_only = options.public_addresses_only;
        char detail[CURL_ERROR_SIZE] = {};
        configure(h, request, hop, t, detail, hop.own_headers ? own_headers : bare_headers,
                  std::max(time_left, std::chrono::milliseconds(1)));

        const CURLcode code = curl_easy_perform(h);
        if (t.body_too_large || code == CURLE_FILESIZE_EXCEEDED) {
            return core::Error{fmt::format("response body exceeds {} bytes", options.max_body_bytes),
                               core::ErrorKind::body_unreadable};
        }
        if (t.address_refused) return core::Error{"destination address not allowed"};
        // A body that ended before its length or last chunk: the status
        // line had arrived.
        if (code == CURLE_PARTIAL_FILE) return core::Error{describe_failure(code, detail), core::ErrorKind::body_unreadable};
        if (code != CURLE_OK) return core::Error{describe_failure(code, detail)};

        HttpResponse response;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
        char* location = nullptr;
        const bool redirect = options.max_redirects > 0 && response.status >= 300 && response.status <= 399 &&
                              curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr;
        if (!redirect) {
            response.headers = std::move(t.headers);
            response.body = std::move(t.body);
            return response;
        }
        if (followed == options.max_redirects) {
            return core::Error{fmt::format("too many redirects (at most {})", options.max_redirects)};
        }
        std::string next = location;
        const auto next_origin = origin_of(next);
        if (options.http_only && (!next_origin || (next_origin->scheme != "http" && next_origin->scheme != "https"))) {
            solana::wipe(next);
            return core::Error{"unsupported protocol: a redirect to a scheme other than http or https"};
        }
        const auto origin = origin_of(hop.url);
        if (!origin || !next_origin || *origin != *next_origin) {
            if (options.carries_credentials || carries_credential(request.url, request.headers) ||
                headers_carry_credential(options.default_headers)) {
                solana::wipe(next);
                return core::Error{std::string(kRedirectRefused)};
            }
            hop.own_headers = false;
        }
        // As browsers and libcurl do: a POST answered 301 or 302, and anything
        // but GET and HEAD answered 303, goes on as a GET without its body.
        const long s = response.status;
        if (((s == 301 || s == 302) && hop.method == "POST") || (s == 303 && hop.method != "GET" && hop.method != "HEAD")) {
            hop.method = "GET";
            hop.with_body = false;
        }
        solana::wipe(hop.url);
        hop.url = std::move(next);
    }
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

namespace {

// The request a job owns: its URL and header values (keys, tokens) are wiped
// when it goes, however the job ends.
struct OwnedRequest {
    HttpRequest request;
    explicit OwnedRequest(HttpRequest r) : request(std::move(r)) {}
    OwnedRequest(OwnedRequest&&) noexcept = default;
    OwnedRequest& operator=(OwnedRequest&&) = delete;
    ~OwnedRequest() {
        solana::wipe(request.url);
        for (auto& header : request.headers) solana::wipe(header.second);
    }
};

}  // namespace

core::Task<core::Result<HttpResponse>> HttpClient::request(HttpRequest request) const {
    // Not a coroutine: the job takes its own share of the client and the
    // request right away, so an abandoned await leaves it running safely.
    return core::blocking_pool().run(
        [impl = impl_, owned = OwnedRequest(std::move(request))] { return impl->perform(owned.request); });
}

bool same_origin(std::string_view a, std::string_view b) {
    std::string first(a), second(b);
    const auto x = origin_of(first);
    const auto y = origin_of(second);
    solana::wipe(first);
    solana::wipe(second);
    return x && y && *x == *y;
}

bool carries_credential(std::string_view url, const HttpHeaders& headers) {
    if (headers_carry_credential(headers)) return true;
    std::string text(url);
    const bool found = url_carries_credential(text);
    solana::wipe(text);
    return found;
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
