#include "shell/ipc_server.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <sodium.h>
#include <sys/ioctl.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/oneshot.hpp"
#include "shell/app_handle.hpp"
#include "shell/asset_server.hpp"
#include "shell/capability.hpp"
#include "shell/connection_slots.hpp"
#include "shell/event_hub.hpp"
#include "shell/plugins.hpp"
#include "shell/router.hpp"
#include "shell/window_sessions.hpp"
#include "solana/wipe.hpp"

namespace vexarin::shell {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

const core::Logger LOG{"vexarin::shell::ipc"};

constexpr std::size_t kMaxQueuedEvents = 20'000;
// A body nobody asked for (a refused request, a GET) is read and dropped up to
// this size, so the connection stays usable; a larger one ends the connection.
constexpr std::size_t kDiscardedBodyBytes = 1024;
// Subscriptions of one page in all (several components may listen to one event).
constexpr std::size_t kMaxListensPerPage = 16 * 1024;
// For writing one response; a command may have run far longer than a request may take.
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr const char* kSessionHeader = "X-Vexarin-Session";

// How a connection pushed out of its slot is closed: on the connection's own
// strand, whatever carries its socket by then (the request stream or the
// event socket). Touched only on that strand.
struct ConnectionCloser {
    std::function<void()> close;
    bool requested = false;
    void run() {
        requested = true;
        if (close) close();
    }
};

// A request as far as its header: every check is made on it before the body is read.
using RequestHeader = http::request<http::empty_body>;
using Response = http::response<http::string_body>;
using HeaderParser = http::request_parser<http::empty_body>;

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

bool is_json_content_type(std::string_view value) {
    const std::string_view media = value.substr(0, value.find(';'));
    return beast::iequals(core::trim(media), "application/json");
}

Response make_response(const RequestHeader& req, http::status status, std::string_view content_type,
                       std::string body) {
    Response res{status, req.version()};
    res.set(http::field::content_type, content_type);
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

Response refuse(const RequestHeader& req, http::status status, std::string_view why) {
    return make_response(req, status, "text/plain; charset=utf-8", std::string(why));
}

// The peer sent something that is not HTTP (or exceeds what a header may be),
// as opposed to going away or running out of time.
bool is_malformed(const beast::error_code& ec) {
    static const auto& http_errors = beast::http::make_error_code(http::error::bad_method).category();
    return ec.category() == http_errors && ec != http::error::end_of_stream && ec != http::error::partial_message;
}

std::string reply_envelope(bool ok, const std::string& text) {
    if (ok) {
        // One allocation of the final size: an answer that carries a secret
        // leaves no grown-out copy behind.
        constexpr std::string_view head = "{\"ok\":true,\"value\":";
        std::string out;
        out.reserve(head.size() + text.size() + 1);
        out += head;
        out += text;
        out += '}';
        return out;
    }
    core::Json envelope = {{"ok", false}, {"error", text}};
    return core::dump_json(envelope);
}

// One page's event connection: a reader that takes hello/listen/unlisten and
// a writer that sends queued messages in order. Runs on its own strand.
class PageConnection : public PageEventSink, public std::enable_shared_from_this<PageConnection> {
public:
    PageConnection(websocket::stream<beast::tcp_stream> ws, std::shared_ptr<EventHub> hub,
                   std::shared_ptr<WindowSessions> sessions, const IpcServer::Limits& limits)
        : ws_(std::move(ws)),
          hub_(std::move(hub)),
          sessions_(std::move(sessions)),
          limits_(limits),
          wake_(ws_.get_executor(), 1) {}

    bool wants(std::string_view event) const override {
        std::lock_guard lock(mutex_);
        return names_.find(event) != names_.end();
    }

    void deliver(std::shared_ptr<const std::string> message) override {
        {
            std::lock_guard lock(mutex_);
            if (overflowed_) return;
            if (queue_.size() >= kMaxQueuedEvents) {
                // A page this far behind is stuck; it reconnects and listens afresh.
                overflowed_ = true;
                queue_.clear();
            } else {
                queue_.push_back(std::move(message));
            }
        }
        wake_.try_send(boost::system::error_code{});
    }

    // Closes the socket at once; on the connection's strand.
    void abort() {
        beast::error_code ignored;
        ws_.next_layer().socket().close(ignored);
    }

    // `on_welcome` runs once the page has proven its secret.
    core::Task<void> run(http::request<http::empty_body> upgrade, std::function<void()> on_welcome) {
        on_welcome_ = std::move(on_welcome);
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(64 * 1024);
        auto [ec] = co_await ws_.async_accept(upgrade, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        co_await (read_loop() || write_loop() || hello_deadline());
        hub_->remove_page(this);
        beast::error_code ignored;
        ws_.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    }

private:
    void queue_text(std::string text) { deliver(std::make_shared<const std::string>(std::move(text))); }

    // Ends the connection when no hello came in time; otherwise waits until
    // the other loops end.
    core::Task<void> hello_deadline() {
        asio::steady_timer timer(ws_.get_executor());
        timer.expires_after(limits_.hello_deadline);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (!welcomed_) co_return;
        timer.expires_at(asio::steady_timer::time_point::max());
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }

    // The refusal text, or nothing when the subscription was taken.
    std::optional<std::string> add_listen(std::int64_t id, const std::string& event) {
        std::lock_guard lock(mutex_);
        const auto old = listens_.find(id);
        if (old != listens_.end() && old->second == event) return std::nullopt;
        // A subscription moved to another event may free its old event's place.
        const bool frees_a_name = old != listens_.end() && names_.at(old->second) == 1;
        if (old == listens_.end() && listens_.size() >= kMaxListensPerPage) {
            return fmt::format("A page may hold at most {} subscriptions", kMaxListensPerPage);
        }
        if (!names_.contains(event) && names_.size() - (frees_a_name ? 1 : 0) >= limits_.listened_events_per_page) {
            return fmt::format("A page may listen to at most {} events", limits_.listened_events_per_page);
        }
        if (old != listens_.end()) {
            drop_name(old->second);
            old->second = event;
        } else {
            listens_.emplace(id, event);
        }
        ++names_[event];
        return std::nullopt;
    }

    void remove_listen(std::int64_t id) {
        std::lock_guard lock(mutex_);
        const auto it = listens_.find(id);
        if (it == listens_.end()) return;
        drop_name(it->second);
        listens_.erase(it);
    }

    // Under mutex_.
    void drop_name(const std::string& event) {
        const auto it = names_.find(event);
        if (it != names_.end() && --it->second == 0) names_.erase(it);
    }

    core::Task<void> read_loop() {
        beast::flat_buffer buffer;
        for (;;) {
            buffer.clear();
            auto [ec, n] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            auto message = core::parse_json(beast::buffers_to_string(buffer.data()));
            if (!message || !message->is_object()) co_return;
            const std::string type = core::get_string(*message, "type").value_or("");
            if (!welcomed_) {
                // The first message must prove the window's secret.
                const auto secret = core::get_string(*message, "secret");
                if (type != "hello" || !secret || !sessions_->window_for_secret(*secret)) {
                    co_await ws_.async_close(websocket::close_code::policy_error,
                                             asio::as_tuple(asio::use_awaitable));
                    co_return;
                }
                welcomed_ = true;
                if (on_welcome_) on_welcome_();
                hub_->add_page(shared_from_this());
                queue_text(R"({"type":"welcome"})");
                continue;
            }
            const auto id = core::get_i64(*message, "id");
            if (!id) continue;
            if (type == "listen") {
                const auto event = core::get_string(*message, "event");
                if (!event) continue;
                if (auto refused = add_listen(*id, *event)) {
                    queue_text(core::dump_json(core::Json{{"type", "error"}, {"id", *id}, {"error", *refused}}));
                    continue;
                }
                queue_text(fmt::format(R"({{"type":"ack","id":{}}})", *id));
            } else if (type == "unlisten") {
                remove_listen(*id);
                queue_text(fmt::format(R"({{"type":"ack","id":{}}})", *id));
            }
        }
    }

    core::Task<void> write_loop() {
        for (;;) {
            auto [ec] = co_await wake_.async_receive(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            for (;;) {
                std::shared_ptr<const std::string> next;
                {
                    std::lock_guard lock(mutex_);
                    if (overflowed_) co_return;
                    if (queue_.empty()) break;
                    next = std::move(queue_.front());
                    queue_.pop_front();
                }
                ws_.text(true);
                auto [wec, n] = co_await ws_.async_write(asio::buffer(*next), asio::as_tuple(asio::use_awaitable));
                if (wec) co_return;
            }
        }
    }

    websocket::stream<beast::tcp_stream> ws_;
    std::shared_ptr<EventHub> hub_;
    std::shared_ptr<WindowSessions> sessions_;
    IpcServer::Limits limits_;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
    mutable std::mutex mutex_;
    std::map<std::int64_t, std::string> listens_;          // subscription id -> event
    std::map<std::string, std::size_t, std::less<>> names_;  // event -> its subscriptions
    std::deque<std::shared_ptr<const std::string>> queue_;
    bool overflowed_ = false;
    bool welcomed_ = false;
    std::function<void()> on_welcome_;
};

class IpcServerImpl : public IpcServer, public std::enable_shared_from_this<IpcServerImpl> {
public:
    // The acceptor has a strand of its own: stop() closes it from whichever
    // thread calls, while the accept loop uses it.
    IpcServerImpl(core::Executor executor, Deps deps)
        : executor_(executor),
          acceptor_(asio::make_strand(executor)),
          deps_(std::move(deps)),
          slots_(ConnectionSlots::create(deps_.limits.max_connections, deps_.limits.reserved_connections)) {}

    core::Status listen(std::uint16_t port) {
        boost::system::error_code ec;
        const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return core::Status::failure(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, ec.message()));
        port_ = acceptor_.local_endpoint().port();
        asio::co_spawn(acceptor_.get_executor(), accept_loop(shared_from_this()), asio::detached);
        return core::Status::success();
    }

    std::uint16_t port() const override { return port_; }
    std::size_t connections_in_use() const override { return slots_->general_in_use() + slots_->reserved_in_use(); }

    void stop() override {
        stopped_.store(true);
        asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
            boost::system::error_code ignored;
            self->acceptor_.close(ignored);
        });
    }

private:
    static core::Task<void> accept_loop(std::shared_ptr<IpcServerImpl> self) {
        const Limits& limits = self->deps_.limits;
        asio::steady_timer backoff_timer(self->acceptor_.get_executor());
        auto backoff = limits.accept_backoff_first;
        bool full_reported = false;
        for (;;) {
            auto [ec, socket] =
                co_await self->acceptor_.async_accept(asio::make_strand(self->executor_), asio::as_tuple(asio::use_awaitable));
            if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) co_return;
            if (ec) {
                // Typically out of file descriptors: trying again at once would
                // spin until a connection ends, so wait a growing while.
                if (backoff == limits.accept_backoff_first) {
                    LOG.warn("⚠️ [IPC] Accepting a connection failed ({}); retrying with back-off", ec.message());
                }
                backoff_timer.expires_after(backoff);
                co_await backoff_timer.async_wait(asio::as_tuple(asio::use_awaitable));
                backoff = std::min(backoff * 2, limits.accept_backoff_max);
                continue;
            }
            backoff = limits.accept_backoff_first;
            // Answers and events are small writes that must leave at once: with
            // Nagle's algorithm on, a write behind an unacknowledged one waits
            // for the page's delayed ACK (tens of milliseconds per stall).
            boost::system::error_code no_delay_error;
            socket.set_option(asio::ip::tcp::no_delay(true), no_delay_error);
            auto strand = socket.get_executor();
            auto closer = std::make_shared<ConnectionCloser>();
            // Bytes waiting on the socket: the request has arrived, its
            // reader has not run yet.
            auto spoken = [fd = socket.native_handle()] {
                int pending = 0;
                return ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
            };
            auto ticket = self->slots_->admit([strand, closer] { asio::post(strand, [closer] { closer->run(); }); },
                                              std::move(spoken));
            if (!ticket) {
                // Closed before a byte is read; said once per crowded spell.
                if (!full_reported) {
                    LOG.warn("⚠️ [IPC] {} connections are open; refusing new ones until some end",
                             limits.max_connections);
                    full_reported = true;
                }
                boost::system::error_code ignored;
                socket.close(ignored);
                continue;
            }
            full_reported = false;
            asio::co_spawn(strand, self->connection(std::move(socket), std::move(ticket), std::move(closer)),
                           asio::detached);
        }
    }

    bool host_allowed(std::string_view host) const {
        return host == fmt::format("127.0.0.1:{}", port_) || host == fmt::format("localhost:{}", port_);
    }

    bool origin_allowed(const RequestHeader& req) const {
        const auto it = req.find(http::field::origin);
        if (it == req.end()) return true;
        const std::string_view origin = it->value();
        return origin == fmt::format("http://127.0.0.1:{}", port_) || origin == fmt::format("http://localhost:{}", port_);
    }

    // What the header of a request allows: a refusal, or how much body to take.
    struct Admission {
        std::optional<Response> refusal;
        std::size_t body_limit = kDiscardedBodyBytes;
        std::optional<std::string> window;  // the window whose secret came along
    };

    Admission admit(const RequestHeader& req) const {
        const std::string_view target = req.target();
        const std::string_view path = target.substr(0, target.find('?'));
        Admission a;
        if (path == "/session" || path.starts_with("/ipc/")) {
            if (req.method() != http::verb::post) {
                a.refusal = refuse(req, http::status::method_not_allowed, "Method not allowed");
            } else if (!is_json_content_type(req[http::field::content_type])) {
                a.refusal = refuse(req, http::status::unsupported_media_type, "JSON bodies only");
            } else if (path == "/session") {
                a.body_limit = deps_.limits.session_body_bytes;
            } else {
                a.window = deps_.sessions->window_for_secret(std::string(req[kSessionHeader]));
                if (!a.window) a.refusal = refuse(req, http::status::unauthorized, "No session");
                a.body_limit = deps_.limits.ipc_body_bytes;
            }
        } else if (req.method() != http::verb::get && req.method() != http::verb::head) {
            a.refusal = refuse(req, http::status::method_not_allowed, "Method not allowed");
        }
        return a;
    }

    enum class BodyRead { done, too_large, malformed, gone };

    // Reads the body the header announced, up to `limit` bytes.
    static core::Task<BodyRead> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer, HeaderParser& head,
                                          std::size_t limit, std::string& body) {
        if (head.is_done()) co_return BodyRead::done;
        if (const auto length = head.content_length(); length && *length > limit) co_return BodyRead::too_large;
        http::request_parser<http::string_body> parser(std::move(head));
        parser.body_limit(limit);  // a chunked body is counted as it comes
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (ec == http::error::body_limit) co_return BodyRead::too_large;
        if (ec) co_return is_malformed(ec) ? BodyRead::malformed : BodyRead::gone;
        body = std::move(parser.get().body());
        co_return BodyRead::done;
    }

    // Whether a request's header proves a window's secret: a command with a
    // valid secret, or the event socket (which proves it with its hello).
    bool carries_secret(const RequestHeader& req) const {
        const std::string_view target = req.target();
        if (!target.starts_with("/ipc/") || req.method() != http::verb::post) return false;
        return deps_.sessions->window_for_secret(std::string(req[kSessionHeader])).has_value();
    }

    core::Task<void> connection(tcp::socket socket, std::unique_ptr<ConnectionSlots::Ticket> ticket,
                                std::shared_ptr<ConnectionCloser> closer) {
        const Limits& limits = deps_.limits;
        beast::tcp_stream stream(std::move(socket));
        // Pushed out of its slot: the socket closes and every wait on it ends.
        closer->close = [&stream] {
            beast::error_code ignored;
            stream.socket().close(ignored);
        };
        struct Forget {
            ConnectionCloser& closer;
            ~Forget() { closer.close = nullptr; }
        } forget{*closer};
        if (closer->requested) co_return;
        beast::flat_buffer buffer;
        {
            // A connection that says nothing only holds a slot. Its first
            // bytes are waited for, not read: they stay on the socket, where
            // a newcomer choosing whom to push out sees them, until this
            // connection counts as heard.
            asio::steady_timer deadline(stream.get_executor());
            deadline.expires_after(limits.first_byte_deadline);
            auto ready = co_await (stream.socket().async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable)) ||
                                   deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
            if (ready.index() != 0 || std::get<0>(std::get<0>(ready))) {
                beast::error_code ignored;
                stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                co_return;
            }
            ticket->heard();
        }
        for (;;) {
            // The whole request, header and body, must be here by then; this
            // also ends a connection left idle.
            stream.expires_after(limits.request_deadline);
            HeaderParser head;
            head.body_limit(boost::none);  // the route decides, once the header is known
            auto [ec, n] = co_await http::async_read_header(stream, buffer, head, asio::as_tuple(asio::use_awaitable));
            if (ec) {
                if (is_malformed(ec)) {
                    RequestHeader unknown;
                    unknown.version(11);
                    co_await write(stream, closing(refuse(unknown, http::status::bad_request, "Malformed request")));
                }
                break;
            }
            RequestHeader header = head.get();

            if (!host_allowed(header[http::field::host]) || !origin_allowed(header)) {
                LOG.warn("🚫 [IPC] Refused a request with a foreign Host or Origin");
                co_await write(stream, closing(refuse(header, http::status::forbidden, "Forbidden")));
                break;
            }
            const bool upgrade = websocket::is_upgrade(header);
            if (ticket->on_probation()) {
                // A reserved slot stays only with a page that proves its secret.
                if (!carries_secret(header) && !(upgrade && header.target() == "/events")) {
                    co_await write(stream, closing(refuse(header, http::status::service_unavailable,
                                                          "Too many connections")));
                    break;
                }
                if (!upgrade && !ticket->prove()) break;
            }
            if (upgrade) {
                if (header.target() != "/events") {
                    co_await write(stream, closing(refuse(header, http::status::not_found, "Not found")));
                    break;
                }
                stream.expires_never();
                auto page = std::make_shared<PageConnection>(websocket::stream<beast::tcp_stream>(std::move(stream)),
                                                             deps_.app->event_hub(), deps_.sessions, limits);
                closer->close = [raw = page.get()] { raw->abort(); };
                auto running = page->run(head.release(), [raw = ticket.get()] { (void)raw->prove(); });
                co_await std::move(running);
                co_return;
            }

            Admission admission = admit(header);
            std::string body;
            // A refused request's body is not wanted: a small one is dropped
            // so the page's connection stays usable, a large one ends it.
            const std::size_t limit = admission.refusal ? kDiscardedBodyBytes : admission.body_limit;
            const BodyRead read = co_await read_body(stream, buffer, head, limit, body);
            if (read == BodyRead::gone) break;
            if (read == BodyRead::malformed) {
                co_await write(stream, closing(refuse(header, http::status::bad_request, "Malformed request")));
                break;
            }
            if (read == BodyRead::too_large) {
                // The rest of the body is still on its way: the connection cannot carry on.
                Response res = admission.refusal
                                   ? std::move(*admission.refusal)
                                   : refuse(header, http::status::payload_too_large, "The body is too large");
                co_await write(stream, closing(std::move(res)));
                break;
            }

            Response res;
            if (admission.refusal) {
                res = std::move(*admission.refusal);
            } else {
                res = co_await respond(header, std::move(body), admission.window);
            }
            // After stop() an open connection gets this one last answer.
            if (stopped_.load()) res.keep_alive(false);
            const bool keep = res.keep_alive();
            const bool secret = carries_secrets(header);
            const bool written = co_await write(stream, std::move(res), secret);
            if (secret) wipe_spent_bytes(buffer);
            if (!written || !keep) break;
        }
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }

    // The read buffer keeps the bytes of a request it has handed out (the
    // secret command's body among them) until they are overwritten: clear
    // its whole allocation. Bytes of a next request already read stay.
    static void wipe_spent_bytes(beast::flat_buffer& buffer) {
        if (buffer.size() != 0 || buffer.capacity() == 0) return;
        const auto region = buffer.prepare(buffer.capacity());
        sodium_memzero(region.data(), region.size());
    }

    // The connection ends after this response; the client is told so.
    static Response closing(Response res) {
        res.keep_alive(false);
        return res;
    }

    static core::Task<bool> write(beast::tcp_stream& stream, Response res, bool wipe_body = false) {
        // The request deadline may have passed while a long command ran.
        stream.expires_after(kWriteTimeout);
        auto [ec, n] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        if (wipe_body) solana::wipe(res.body());
        co_return !ec;
    }

    // Whether a request names a command whose arguments or answer carry a
    // secret: its body and its answer are wiped once used.
    bool carries_secrets(const RequestHeader& req) const {
        const std::string_view target = req.target();
        const std::string_view path = target.substr(0, target.find('?'));
        return path.starts_with("/ipc/") && deps_.router->carries_secrets(percent_decode(path.substr(5)));
    }

    // An admitted request with its body.
    core::Task<Response> respond(const RequestHeader& req, std::string body, const std::optional<std::string>& window) {
        const std::string_view target = req.target();
        const std::string_view path = target.substr(0, target.find('?'));

        if (path == "/session" || path.starts_with("/ipc/")) {
            auto args = core::parse_json(body);
            if (carries_secrets(req)) {
                solana::wipe(body);
                // The parser's message quotes what it last read: never a piece of a secret.
                if (!args) co_return refuse(req, http::status::bad_request, "The body is not JSON");
            }
            if (!args) co_return refuse(req, http::status::bad_request, "The body is not JSON: " + args.error());
            if (path == "/session") co_return open_session(req, *args);
            const std::string command = percent_decode(path.substr(5));
            co_return make_response(req, http::status::ok, "application/json",
                                    co_await invoke(command, std::move(*args), *window));
        }

        auto served = serve_asset(path, CspContext{port_});
        if (!served) {
            LOG.error("❌ [IPC] Asset not found: {}", served.error());
            co_return refuse(req, http::status::not_found, "Not found");
        }
        Response res = make_response(req, http::status::ok, served->content_type, std::move(served->body));
        if (served->content_security_policy) res.set("Content-Security-Policy", *served->content_security_policy);
        if (req.method() == http::verb::head) {
            // The length of the body a GET would get, and no body: anything
            // after the header would be read as the next response.
            res.body().clear();
        }
        co_return res;
    }

    Response open_session(const RequestHeader& req, const core::Json& body) {
        const auto code = core::get_string(body, "code");
        const auto secret = code ? deps_.sessions->redeem(*code) : std::nullopt;
        if (!secret) return refuse(req, http::status::forbidden, "Unknown or used launch code");
        core::Json reply = {{"secret", *secret}};
        return make_response(req, http::status::ok, "application/json", core::dump_json(reply));
    }

    // Runs one command and gives its envelope text.
    core::Task<std::string> invoke(const std::string& command, core::Json args, const std::string& window) {
        if (command.starts_with("plugin:")) {
            if (auto access = check_access(command, window); !access) co_return reply_envelope(false, access.error());
            if (command == "plugin:event|emit") co_return emit_from_page(std::move(args));
            auto result = run_plugin_command(command, args);
            co_return result ? reply_envelope(true, *result) : reply_envelope(false, result.error());
        }
        auto [tx, rx] = core::oneshot<CommandReply>();
        auto answer = std::make_shared<decltype(tx)>(std::move(tx));
        CommandRequest request;
        request.command = command;
        request.args = std::move(args);
        request.window_label = window;
        request.app = deps_.app;
        const bool handled =
            deps_.router->handle(std::move(request), [answer](CommandReply reply) { answer->send(std::move(reply)); });
        if (!handled) co_return reply_envelope(false, not_found_text(command));
        auto reply = co_await rx.receive();
        if (!reply) co_return reply_envelope(false, "Command " + command + " ended without an answer");
        std::string envelope = reply_envelope(reply->ok, reply->text);
        if (deps_.router->carries_secrets(command)) solana::wipe(reply->text);
        co_return envelope;
    }

    // A page emits an event to every listener, itself included. The payload
    // is moved along: it may be as large as a body may be.
    std::string emit_from_page(core::Json args) {
        const auto event = core::get_string(args, "event");
        if (!event || event->empty()) {
            return reply_envelope(false, invalid_args_text("emit", "event", missing_key_detail("emit", "event")));
        }
        const auto payload = args.find("payload");
        deps_.app->event_hub()->emit(*event, payload == args.end() ? core::Json() : std::move(*payload));
        return reply_envelope(true, "null");
    }

    core::Executor executor_;
    tcp::acceptor acceptor_;
    Deps deps_;
    std::shared_ptr<ConnectionSlots> slots_;
    std::atomic<std::uint16_t> port_{0};
    std::atomic<bool> stopped_{false};
};

}  // namespace

core::Result<std::shared_ptr<IpcServer>> IpcServer::start(core::Executor executor, std::uint16_t port, Deps deps) {
    auto server = std::make_shared<IpcServerImpl>(std::move(executor), std::move(deps));
    if (auto s = server->listen(port); !s) return s.take_error();
    return std::shared_ptr<IpcServer>(server);
}

}  // namespace vexarin::shell
