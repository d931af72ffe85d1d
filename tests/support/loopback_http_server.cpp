#include "support/loopback_http_server.hpp"
#include "support/loopback_loop.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "core/asio.hpp"
#include "core/log.hpp"

namespace vexarin::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

const core::Logger LOG{"vexarin::testing::loopback_http"};

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Large enough for any fixture a fake is fed or any query a client builds;
// Beast's defaults are 1 MB of body and 8 KB of header.
constexpr std::uint64_t kBodyLimit = 64ull * 1024 * 1024;
constexpr std::uint32_t kHeaderLimit = 1024 * 1024;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

const LogTaskFailure log_failure{&LOG, "loopback HTTP task failed"};

bool expects_continue(const http::request<http::string_body>& request) {
    auto it = request.find(http::field::expect);
    return it != request.end() && beast::iequals(it->value(), "100-continue");
}

HttpRequest to_request(const http::request<http::string_body>& message, std::size_t connection) {
    HttpRequest out;
    out.method = std::string(message.method_string());
    out.target = std::string(message.target());
    const auto mark = out.target.find('?');
    out.path = out.target.substr(0, mark);
    if (mark != std::string::npos) out.query = out.target.substr(mark + 1);
    for (const auto& field : message) {
        out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    out.body = message.body();
    out.connection = connection;
    return out;
}

HttpResponse not_found(const HttpRequest& request) {
    return HttpResponse::text("no route for " + request.method + " " + request.path + "\n", 404);
}

}  // namespace

// ---------------------------------------------------------------- messages

std::optional<std::string> HttpRequest::query_param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        const auto eq = pair.find('=');
        if (percent_decode(pair.substr(0, eq)) != name) continue;
        return eq == std::string_view::npos ? std::string{} : percent_decode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

nlohmann::json HttpRequest::json() const {
    return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

HttpResponse HttpResponse::text(std::string body, unsigned status, std::string content_type) {
    HttpResponse out;
    out.status = status;
    out.body = std::move(body);
    out.headers.emplace_back("Content-Type", std::move(content_type));
    return out;
}

HttpResponse HttpResponse::json(const nlohmann::json& body, unsigned status) {
    return text(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), status,
                "application/json");
}

HttpResponse HttpResponse::close_without_answer() {
    HttpResponse out;
    out.kind = Kind::CloseWithoutAnswer;
    return out;
}

HttpResponse HttpResponse::reset() {
    HttpResponse out;
    out.kind = Kind::Reset;
    return out;
}

HttpResponse HttpResponse::raw_bytes(std::string bytes) {
    HttpResponse out;
    out.kind = Kind::Raw;
    out.raw = std::move(bytes);
    return out;
}

HttpResponse& HttpResponse::with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

HttpResponse& HttpResponse::after(std::chrono::steady_clock::duration wait) {
    delay = wait;
    return *this;
}

HttpResponse& HttpResponse::until(std::shared_ptr<AnswerGate> held_by) {
    gate = std::move(held_by);
    return *this;
}

// ------------------------------------------------------------------ gate

struct AnswerGate::Waiters {
    std::mutex mutex;
    bool open = false;
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::function<void()>> wakes;
};

std::shared_ptr<AnswerGate::Waiters> AnswerGate::make_waiters() { return std::make_shared<Waiters>(); }

void AnswerGate::open() {
    std::lock_guard lock(waiters_->mutex);
    waiters_->open = true;
    for (auto& [id, wake] : waiters_->wakes) wake();
    waiters_->wakes.clear();
}

bool AnswerGate::is_open() const {
    std::lock_guard lock(waiters_->mutex);
    return waiters_->open;
}

std::optional<AnswerGate::WakeToken> AnswerGate::on_open(std::function<void()> wake) {
    std::lock_guard lock(waiters_->mutex);
    if (waiters_->open) return std::nullopt;
    const std::uint64_t id = waiters_->next++;
    waiters_->wakes.emplace(id, std::move(wake));
    // Released by the waiting answer when it ends (answered or torn down), so
    // an opening never wakes a waiter that is gone.
    return WakeToken(nullptr, [waiters = waiters_, id](void*) {
        std::lock_guard lock(waiters->mutex);
        waiters->wakes.erase(id);
    });
}

// ------------------------------------------------------------------ server

struct LoopbackHttpServer::Impl {
    // Declared first so that it is destroyed last: its destruction tears down
    // the suspended connection coroutines, which own their sockets.
    asio::io_context ioc{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
    tcp::acceptor acceptor{ioc};
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    Handler fallback;
    std::vector<HttpRequest> requests;
    std::size_t connections = 0;

    std::thread thread;

    Impl() {
        port = listen_on_loopback(acceptor);
        asio::co_spawn(ioc, accept_loop(), log_failure);
        thread = run_on_thread(ioc, LOG, "loopback HTTP server thread");
    }

    // Stopping abandons whatever is in flight: a delayed answer or an idle
    // keep-alive connection must not hold the test up.
    ~Impl() {
        stop_and_join(ioc, thread);
    }


    core::Task<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
            if (ec) {
                // Out of descriptors or similar: retry shortly instead of spinning.
                asio::steady_timer pause(ioc, std::chrono::milliseconds(10));
                co_await pause.async_wait(use_tuple);
                continue;
            }
            // Small messages must not wait out Nagle's algorithm and a delayed ACK.
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::size_t id;
            {
                std::lock_guard lock(mutex);
                id = connections++;
            }
            asio::co_spawn(ioc, serve(std::move(socket), id), log_failure);
        }
    }

    void record(const HttpRequest& request) {
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
        }
        changed.notify_all();
    }

    HttpResponse dispatch(const HttpRequest& request) {
        Handler handler;
        {
            std::lock_guard lock(mutex);
            auto it = routes.find({request.method, request.path});
            handler = it != routes.end() ? it->second : fallback;
        }
        if (!handler) return not_found(request);
        try {
            return handler(request);
        } catch (const std::exception& e) {
            LOG.warn("handler for {} {} threw: {}", request.method, request.path, e.what());
            return HttpResponse::text(std::string("handler failed: ") + e.what() + "\n", 500);
        }
    }

    core::Task<void> serve(tcp::socket socket, std::size_t connection) {
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        asio::steady_timer timer(ioc);
        beast::error_code ignored;

        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(kBodyLimit);
            parser.header_limit(kHeaderLimit);
            auto [header_ec, header_n] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
            if (header_ec) co_return;
            // libcurl waits up to a second for this before sending a large body.
            if (expects_continue(parser.get())) {
                http::response<http::empty_body> go_on{http::status::continue_, parser.get().version()};
                auto [continue_ec, continue_n] = co_await http::async_write(stream, go_on, use_tuple);
                if (continue_ec) co_return;
            }
            if (!parser.is_done()) {
                auto [body_ec, body_n] = co_await http::async_read(stream, buffer, parser, use_tuple);
                if (body_ec) co_return;
            }
            const http::request<http::string_body> message = parser.release();
            const HttpRequest request = to_request(message, connection);
            record(request);
            HttpResponse response = dispatch(request);

            if (response.delay > std::chrono::steady_clock::duration::zero()) {
                timer.expires_after(response.delay);
                auto [timer_ec] = co_await timer.async_wait(use_tuple);
                if (timer_ec) co_return;
            }
            if (response.gate) {
                // The timer waits for ever; the gate's opening cancels it on
                // this thread. The token keeps the wake registered only while
                // this answer waits.
                timer.expires_at(asio::steady_timer::time_point::max());
                auto token = response.gate->on_open(
                    [this, &timer] { asio::post(ioc, [&timer] { timer.cancel(); }); });
                if (token) {
                    auto [held_ec] = co_await timer.async_wait(use_tuple);
                    if (held_ec != asio::error::operation_aborted || !response.gate->is_open()) co_return;
                }
            }

            switch (response.kind) {
                case HttpResponse::Kind::CloseWithoutAnswer:
                    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                    stream.socket().close(ignored);
                    co_return;
                case HttpResponse::Kind::Reset:
                    stream.socket().set_option(asio::socket_base::linger(true, 0), ignored);
                    stream.socket().close(ignored);
                    co_return;
                case HttpResponse::Kind::Raw:
                    // Whether the bytes made it out is the client's business.
                    co_await asio::async_write(stream, asio::buffer(response.raw), use_tuple);
                    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                    stream.socket().close(ignored);
                    co_return;
                case HttpResponse::Kind::Answer:
                    break;
            }

            http::response<http::string_body> answer;
            answer.version(message.version());
            answer.result(response.status);
            answer.body() = std::move(response.body);
            answer.prepare_payload();
            for (const auto& [name, value] : response.headers) answer.set(name, value);
            answer.keep_alive(message.keep_alive());
            const bool close_after = answer.need_eof();
            auto [write_ec, write_n] = co_await http::async_write(stream, answer, use_tuple);
            if (write_ec) co_return;
            if (close_after) {
                stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                co_return;
            }
        }
    }
};

LoopbackHttpServer::LoopbackHttpServer() : impl_(std::make_unique<Impl>()) {}
LoopbackHttpServer::~LoopbackHttpServer() = default;

std::uint16_t LoopbackHttpServer::port() const { return impl_->port; }

std::string LoopbackHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string LoopbackHttpServer::url(std::string_view path) const {
    std::string out = base_url();
    if (path.empty() || path.front() != '/') out.push_back('/');
    out.append(path);
    return out;
}

void LoopbackHttpServer::route(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void LoopbackHttpServer::remove_route(const std::string& method, const std::string& path) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.erase({method, path});
}

void LoopbackHttpServer::set_fallback(Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(handler);
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t LoopbackHttpServer::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests.size();
}

bool LoopbackHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

std::size_t LoopbackHttpServer::connection_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

}  // namespace vexarin::testing
