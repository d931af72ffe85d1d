#include "shell/ipc_server.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/oneshot.hpp"
#include "shell/app_handle.hpp"
#include "shell/asset_server.hpp"
#include "shell/capability.hpp"
#include "shell/event_hub.hpp"
#include "shell/plugins.hpp"
#include "shell/router.hpp"
#include "shell/window_sessions.hpp"

namespace vexarin::shell {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

const core::Logger LOG{"vexarin::shell::ipc"};

constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxQueuedEvents = 20'000;
constexpr auto kIdleTimeout = std::chrono::seconds(120);
// For writing one response; a command may have run far longer than the idle time.
constexpr auto kWriteTimeout = std::chrono::seconds(30);
constexpr const char* kSessionHeader = "X-Vexarin-Session";

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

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

Response make_response(const Request& req, http::status status, std::string_view content_type, std::string body) {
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

Response refuse(const Request& req, http::status status, std::string_view why) {
    return make_response(req, status, "text/plain; charset=utf-8", std::string(why));
}

std::string reply_envelope(bool ok, const std::string& text) {
    if (ok) return "{\"ok\":true,\"value\":" + text + "}";
    core::Json envelope = {{"ok", false}, {"error", text}};
    return core::dump_json(envelope);
}

// One page's event connection: a reader that takes hello/listen/unlisten and
// a writer that sends queued messages in order. Runs on its own strand.
class PageConnection : public PageEventSink, public std::enable_shared_from_this<PageConnection> {
public:
    PageConnection(websocket::stream<beast::tcp_stream> ws, std::shared_ptr<EventHub> hub,
                   std::shared_ptr<WindowSessions> sessions)
        : ws_(std::move(ws)),
          hub_(std::move(hub)),
          sessions_(std::move(sessions)),
          wake_(ws_.get_executor(), 1) {}

    bool wants(std::string_view event) const override {
        std::lock_guard lock(mutex_);
        for (const auto& [id, name] : listens_) {
            if (name == event) return true;
        }
        return false;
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

    core::Task<void> run(Request upgrade) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(64 * 1024);
        auto [ec] = co_await ws_.async_accept(upgrade, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        co_await (read_loop() || write_loop());
        hub_->remove_page(this);
        beast::error_code ignored;
        ws_.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    }

private:
    void queue_text(std::string text) { deliver(std::make_shared<const std::string>(std::move(text))); }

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
                hub_->add_page(shared_from_this());
                queue_text(R"({"type":"welcome"})");
                continue;
            }
            const auto id = core::get_i64(*message, "id");
            if (!id) continue;
            if (type == "listen") {
                const auto event = core::get_string(*message, "event");
                if (!event) continue;
                {
                    std::lock_guard lock(mutex_);
                    listens_[*id] = *event;
                }
                queue_text(fmt::format(R"({{"type":"ack","id":{}}})", *id));
            } else if (type == "unlisten") {
                {
                    std::lock_guard lock(mutex_);
                    listens_.erase(*id);
                }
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
    asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
    mutable std::mutex mutex_;
    std::map<std::int64_t, std::string> listens_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    bool overflowed_ = false;
    bool welcomed_ = false;
};

class IpcServerImpl : public IpcServer, public std::enable_shared_from_this<IpcServerImpl> {
public:
    // The acceptor has a strand of its own: stop() closes it from whichever
    // thread calls, while the accept loop uses it.
    IpcServerImpl(core::Executor executor, Deps deps)
        : executor_(executor), acceptor_(asio::make_strand(executor)), deps_(std::move(deps)) {}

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

    void stop() override {
        stopped_.store(true);
        asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
            boost::system::error_code ignored;
            self->acceptor_.close(ignored);
        });
    }

private:
    static core::Task<void> accept_loop(std::shared_ptr<IpcServerImpl> self) {
        for (;;) {
            auto [ec, socket] =
                co_await self->acceptor_.async_accept(asio::make_strand(self->executor_), asio::as_tuple(asio::use_awaitable));
            if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) co_return;
            if (ec) continue;
            auto strand = socket.get_executor();
            asio::co_spawn(strand, self->connection(std::move(socket)), asio::detached);
        }
    }

    bool host_allowed(std::string_view host) const {
        return host == fmt::format("127.0.0.1:{}", port_) || host == fmt::format("localhost:{}", port_);
    }

    bool origin_allowed(const Request& req) const {
        const auto it = req.find(http::field::origin);
        if (it == req.end()) return true;
        const std::string_view origin = it->value();
        return origin == fmt::format("http://127.0.0.1:{}", port_) || origin == fmt::format("http://localhost:{}", port_);
    }

    core::Task<void> connection(tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        for (;;) {
            stream.expires_after(kIdleTimeout);
            http::request_parser<http::string_body> parser;
            parser.body_limit(kMaxBodyBytes);
            auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
            if (ec) break;
            Request req = parser.release();

            if (!host_allowed(req[http::field::host]) || !origin_allowed(req)) {
                LOG.warn("🚫 [IPC] Refused a request with a foreign Host or Origin");
                co_await write(stream, closing(refuse(req, http::status::forbidden, "Forbidden")));
                break;
            }
            if (websocket::is_upgrade(req)) {
                if (req.target() != "/events") {
                    co_await write(stream, closing(refuse(req, http::status::not_found, "Not found")));
                    break;
                }
                stream.expires_never();
                auto page = std::make_shared<PageConnection>(websocket::stream<beast::tcp_stream>(std::move(stream)),
                                                             deps_.app->event_hub(), deps_.sessions);
                co_await page->run(std::move(req));
                co_return;
            }

            Response res = co_await respond(req);
            // After stop() an open connection gets this one last answer.
            if (stopped_.load()) res.keep_alive(false);
            const bool keep = res.keep_alive();
            const bool written = co_await write(stream, std::move(res));
            if (!written || !keep) break;
        }
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }

    // The connection ends after this response; the client is told so.
    static Response closing(Response res) {
        res.keep_alive(false);
        return res;
    }

    static core::Task<bool> write(beast::tcp_stream& stream, Response res) {
        // The read deadline may have passed while a long command ran.
        stream.expires_after(kWriteTimeout);
        auto [ec, n] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        co_return !ec;
    }

    core::Task<Response> respond(const Request& req) {
        const std::string_view target = req.target();
        const std::string_view path = target.substr(0, target.find('?'));

        if (path == "/session" || path.starts_with("/ipc/")) {
            if (req.method() != http::verb::post) co_return refuse(req, http::status::method_not_allowed, "Method not allowed");
            if (!is_json_content_type(req[http::field::content_type])) {
                co_return refuse(req, http::status::unsupported_media_type, "JSON bodies only");
            }
            // The secret is checked before the body is even parsed.
            std::optional<std::string> window;
            if (path != "/session") {
                window = deps_.sessions->window_for_secret(std::string(req[kSessionHeader]));
                if (!window) co_return refuse(req, http::status::unauthorized, "No session");
            }
            auto body = core::parse_json(req.body());
            if (!body) co_return refuse(req, http::status::bad_request, "The body is not JSON");
            if (path == "/session") co_return open_session(req, *body);
            const std::string command = percent_decode(path.substr(5));
            co_return make_response(req, http::status::ok, "application/json",
                                    co_await invoke(command, std::move(*body), *window));
        }

        if (req.method() != http::verb::get && req.method() != http::verb::head) {
            co_return refuse(req, http::status::method_not_allowed, "Method not allowed");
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

    Response open_session(const Request& req, const core::Json& body) {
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
            if (command == "plugin:event|emit") co_return emit_from_page(args);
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
        co_return reply_envelope(reply->ok, reply->text);
    }

    // A page emits an event to every listener, itself included.
    std::string emit_from_page(const core::Json& args) {
        const auto event = core::get_string(args, "event");
        if (!event || event->empty()) {
            return reply_envelope(false, invalid_args_text("emit", "event", missing_key_detail("emit", "event")));
        }
        const auto payload = args.find("payload");
        deps_.app->emit(*event, payload == args.end() ? core::Json() : *payload);
        return reply_envelope(true, "null");
    }

    core::Executor executor_;
    tcp::acceptor acceptor_;
    Deps deps_;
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
