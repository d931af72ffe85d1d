/*
 * Runs a websocket server on one background thread and lets test threads script and inspect it. An
 * accept loop starts one coroutine per TCP connection, which reads the upgrade request, refuses or
 * accepts it, then records messages and runs the callbacks until a read fails. Two kinds of state
 * are kept apart: sessions and their write queues belong to the server thread and are reached by
 * posting commands to it, while records, refusals and callbacks are guarded by one mutex. Each
 * change to a record notifies the condition variable on which the wait methods sleep.
 */
#include "support/loopback_ws_server.hpp"
#include "support/loopback_loop.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/asio.hpp"
#include "core/log.hpp"

namespace vexarin::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

const core::Logger LOG{"vexarin::testing::loopback_ws"};

// Errors come back as the first tuple element instead of being thrown, so each co_await below
// checks its own result.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Bounds the upgrade and the close handshake, so a silent client cannot keep
// a connection half-open for long.
constexpr std::chrono::seconds kHandshakeTimeout{5};

const LogTaskFailure log_failure{&LOG, "loopback websocket task failed"};

// One queued frame; code is read for a close only, so the other kinds leave it at its default.
struct Outgoing {
    enum class Kind { text, binary, ping, close };
    Kind kind = Kind::text;
    std::string text;  // the message, the ping payload or the close reason
    std::uint16_t code = 1000;
};

struct Refusal {
    unsigned status;
    std::string body;
};

// One connection, touched only on the server's thread.
struct Session {
    explicit Session(tcp::socket socket) : ws(std::move(socket)) {}

    websocket::stream<beast::tcp_stream> ws;
    std::deque<Outgoing> queue;
    // True while a write_queue coroutine exists for this session; enqueue starts one only when it
    // is false.
    bool writing = false;
    bool closing = false;  // a close is queued or sent: nothing more goes out
};

}  // namespace

// The coroutines and posted commands hold a plain pointer to this object, so it must stay at one
// address until the server thread has ended.
struct LoopbackWsServer::Impl {
    // Declared first so that it is destroyed last: its destruction tears down
    // the suspended connection coroutines, which own their sessions.
    asio::io_context ioc{1};
    // Keeps the context's run() from returning for want of pending work.
    asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
    tcp::acceptor acceptor{ioc};
    std::uint16_t port = 0;

    // Server thread only.
    std::map<ConnectionId, std::weak_ptr<Session>> sessions;

    // Mutable so that the const queries and waits can lock it; it guards the members from here
    // down to on_open.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Indexed by ConnectionId and only ever appended to, so an id stays valid after its connection
    // has closed.
    std::vector<WsConnectionRecord> records;
    std::size_t total_messages = 0;
    std::deque<Refusal> refusals;
    MessageHandler on_message;
    OpenHandler on_open;

    std::thread thread;

    // The thread starts last, when all it touches exists. A failed bind therefore throws before
    // there is a thread to end.
    Impl() {
        port = listen_on_loopback(acceptor);
        asio::co_spawn(ioc, accept_loop(), log_failure);
        thread = run_on_thread(ioc, LOG, "loopback websocket server thread");
    }

    // Stopping abandons every connection mid-flight (their sockets close as
    // the coroutines are destroyed), so connected clients cannot delay it.
    ~Impl() {
        // This must come before any member is destroyed: the handlers use the mutex and the
        // records, and destroying a std::thread that is still joinable terminates the process.
        stop_and_join(ioc, thread);
    }


    // post never runs the function inline, so a command given from a callback on the server thread
    // is also queued and carried out after the callback has returned.
    template <typename F>
    void on_server_thread(F&& f) {
        asio::post(ioc, std::forward<F>(f));
    }

    core::Task<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
            // A cancelled accept or a closed acceptor ends the loop; other errors count as passing
            // and are retried.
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
            // Each connection gets its own coroutine, so a client slow to send its upgrade does
            // not hold up the next accept.
            asio::co_spawn(ioc, serve(std::make_shared<Session>(std::move(socket))), log_failure);
        }
    }

    // Hands out refusals first in, first out, one per call. serve asks only after it has seen a
    // real websocket upgrade, so a plain HTTP request does not use one up.
    std::optional<Refusal> take_refusal() {
        std::lock_guard lock(mutex);
        if (refusals.empty()) return std::nullopt;
        Refusal next = std::move(refusals.front());
        refusals.pop_front();
        return next;
    }

    // The record is built before the lock is taken. Its id is the number of records already there:
    // 0 for the first connection, 1 for the second.
    ConnectionId register_connection(const http::request<http::string_body>& upgrade) {
        WsConnectionRecord record;
        record.target = std::string(upgrade.target());
        for (const auto& field : upgrade) {
            record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        record.open = true;
        ConnectionId id;
        {
            std::lock_guard lock(mutex);
            id = records.size();
            records.push_back(std::move(record));
        }
        changed.notify_all();
        return id;
    }

    void record_message(ConnectionId id, const std::string& text) {
        {
            std::lock_guard lock(mutex);
            records[id].messages.push_back(text);
            ++total_messages;
        }
        changed.notify_all();
    }

    // The caller filters out close frames, so whatever is not a ping is stored as a pong.
    void record_control(ConnectionId id, websocket::frame_type kind, std::string payload) {
        {
            std::lock_guard lock(mutex);
            auto& record = records[id];
            (kind == websocket::frame_type::ping ? record.pings : record.pongs).push_back(std::move(payload));
        }
        changed.notify_all();
    }

    void mark_closed(ConnectionId id) {
        {
            std::lock_guard lock(mutex);
            records[id].open = false;
        }
        changed.notify_all();
    }

    // Takes a handler already copied out by copy_handler, so the mutex is not held while it runs.
    // A std::exception it throws is logged and the connection carries on.
    template <typename Callback, typename... Args>
    void call(const Callback& callback, Args&&... args) {
        if (!callback) return;
        try {
            callback(std::forward<Args>(args)...);
        } catch (const std::exception& e) {
            LOG.warn("loopback websocket callback threw: {}", e.what());
        }
    }

    // The stream is only borrowed: serve awaits this coroutine and its session keeps the stream
    // alive meanwhile. The deadline serve set before reading the request still runs and bounds
    // this write too.
    static core::Task<void> refuse(beast::tcp_stream& stream, unsigned status, std::string body,
                                   unsigned version) {
        http::response<http::string_body> answer;
        answer.version(version);
        answer.result(status);
        answer.set(http::field::content_type, "text/plain");
        answer.body() = std::move(body);
        answer.keep_alive(false);
        // Sets Content-Length from the body, so it has to follow the assignment of the body.
        answer.prepare_payload();
        co_await http::async_write(stream, answer, use_tuple);
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    // Covers the whole life of a connection. The coroutine owns the session, so returning early at
    // any step also closes the socket, unless a write_queue still shares it.
    core::Task<void> serve(std::shared_ptr<Session> session) {
        auto& stream = beast::get_lowest_layer(session->ws);
        beast::flat_buffer buffer;
        http::request<http::string_body> upgrade;
        stream.expires_after(kHandshakeTimeout);
        auto [read_ec, read_n] = co_await http::async_read(stream, buffer, upgrade, use_tuple);
        if (read_ec) co_return;
        if (!websocket::is_upgrade(upgrade)) {
            co_await refuse(stream, 400, "websocket upgrade expected\n", upgrade.version());
            co_return;
        }
        if (auto refusal = take_refusal()) {
            co_await refuse(stream, refusal->status, std::move(refusal->body), upgrade.version());
            co_return;
        }

        // From here on the websocket stream keeps its own time limits.
        stream.expires_never();
        // The first value bounds the handshakes; no idle limit and no keep-alive pings means a
        // quiet client stays connected and sees only the pings a test asks for.
        session->ws.set_option(
            websocket::stream_base::timeout{kHandshakeTimeout, websocket::stream_base::none(), false});
        auto [accept_ec] = co_await session->ws.async_accept(upgrade, use_tuple);
        if (accept_ec) co_return;

        // Registered only after the accept has succeeded, so refused or broken upgrades get no id.
        // The client may see its handshake complete slightly before this runs, hence
        // wait_for_connections.
        const ConnectionId id = register_connection(upgrade);
        // Nothing suspends between registering and this line, so a command posted by a thread that
        // has just seen the new id finds the session in the map. The map holds it weakly and does
        // not prolong its life.
        sessions[id] = session;
        // Beast calls this from within a read and answers pings by itself. The payload is a view,
        // so it is copied; a close frame is skipped because it ends the read loop, which marks the
        // record.
        session->ws.control_callback([this, id](websocket::frame_type kind, beast::string_view payload) {
            if (kind != websocket::frame_type::close) record_control(id, kind, std::string(payload));
        });
        call(copy_handler(&Impl::on_open), id);

        beast::flat_buffer incoming;
        for (;;) {
            // Completes with a whole message, its fragments joined. A close frame, a drop and a
            // lost client all show up here as an error.
            auto [ec, n] = co_await session->ws.async_read(incoming, use_tuple);
            if (ec) break;
            const std::string text = beast::buffers_to_string(incoming.data());
            // Without this the next message would be appended to the one just handled.
            incoming.consume(incoming.size());
            // Recorded before the callback runs, so a handler that calls messages(id) already
            // finds this message. The handler is fetched anew each time, so a replacement takes
            // effect from the next message.
            record_message(id, text);
            call(copy_handler(&Impl::on_message), id, text);
        }
        // Both steps run without a suspension, so a command posted after wait_for_close has
        // returned no longer finds the id.
        sessions.erase(id);
        mark_closed(id);
    }

    // Copies under the lock and lets the caller run the copy without it: a handler may call
    // messages() or set_on_message(), which lock the same non-recursive mutex and would deadlock.
    template <typename Handler>
    Handler copy_handler(Handler Impl::*member) {
        std::lock_guard lock(mutex);
        return this->*member;
    }

    // Server thread only.
    void enqueue(ConnectionId id, Outgoing message) {
        auto it = sessions.find(id);
        if (it == sessions.end()) return;
        auto session = it->second.lock();
        if (!session || session->closing) return;
        // Set when the close is queued, not when it is sent, so later messages are dropped while
        // those already queued still go out.
        if (message.kind == Outgoing::Kind::close) session->closing = true;
        session->queue.push_back(std::move(message));
        // Of three sends in a row, the first starts the drain and the other two just join its
        // queue. The flag is set before the spawn so that a second drain cannot start.
        if (!session->writing) {
            session->writing = true;
            asio::co_spawn(ioc, write_queue(session), log_failure);
        }
    }

    // Beast allows one write (or close) at a time per stream; this drains the
    // queue so that sends and closes go out in the order they were asked for.
    static core::Task<void> write_queue(std::shared_ptr<Session> session) {
        while (!session->queue.empty()) {
            // Moved into the coroutine's frame, where the bytes stay put until the write that
            // refers to them completes.
            Outgoing next = std::move(session->queue.front());
            session->queue.pop_front();
            if (next.kind == Outgoing::Kind::close) {
                // Code 0 is close_code::none, for which Beast sends an empty close frame, leaving
                // out the reason as well.
                const websocket::close_reason reason(static_cast<websocket::close_code>(next.code),
                                                     beast::string_view(next.text));
                // Waits for the client's answering close frame, for kHandshakeTimeout at most.
                co_await session->ws.async_close(reason, use_tuple);
                break;
            }
            if (next.kind == Outgoing::Kind::ping) {
                // ping_data has a fixed capacity of 125 bytes and throws beyond it; a payload of
                // 200 bytes goes out as its first 125.
                const websocket::ping_data payload(next.text.data(), std::min<std::size_t>(next.text.size(), 125));
                auto [ec] = co_await session->ws.async_ping(payload, use_tuple);
                if (ec) break;
                continue;
            }
            // The stream keeps this setting between messages, so it is set for each one; otherwise
            // text after a binary message would go out as binary.
            session->ws.text(next.kind == Outgoing::Kind::text);
            auto [ec, n] = co_await session->ws.async_write(asio::buffer(next.text), use_tuple);
            if (ec) break;
        }
        // After an error or a close the rest cannot be sent. Were writing left true, enqueue would
        // never start another drain.
        session->queue.clear();
        session->writing = false;
    }

    // Server thread only.
    void drop_now(ConnectionId id) {
        // Bypasses the write queue, so messages still waiting there are lost. The closed socket
        // makes the pending read in serve fail, and serve then removes the session and marks the
        // record closed.
        auto it = sessions.find(id);
        if (it == sessions.end()) return;
        if (auto session = it->second.lock()) {
            beast::error_code ignored;
            auto& socket = beast::get_lowest_layer(session->ws).socket();
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
        }
    }
};

LoopbackWsServer::LoopbackWsServer() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares it.
LoopbackWsServer::~LoopbackWsServer() = default;

// Needs no lock: the port is set before the server thread starts and does not change afterwards.
std::uint16_t LoopbackWsServer::port() const { return impl_->port; }

std::string LoopbackWsServer::url(std::string_view path) const {
    std::string out = "ws://127.0.0.1:" + std::to_string(impl_->port);
    if (path.empty() || path.front() != '/') out.push_back('/');
    out.append(path);
    return out;
}

std::size_t LoopbackWsServer::connection_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records.size();
}

std::size_t LoopbackWsServer::open_connection_count() const {
    std::lock_guard lock(impl_->mutex);
    std::size_t open = 0;
    for (const auto& record : impl_->records) open += record.open ? 1 : 0;
    return open;
}

bool LoopbackWsServer::is_open(ConnectionId id) const {
    std::lock_guard lock(impl_->mutex);
    return id < impl_->records.size() && impl_->records[id].open;
}

WsConnectionRecord LoopbackWsServer::connection(ConnectionId id) const {
    std::lock_guard lock(impl_->mutex);
    if (id >= impl_->records.size()) {
        throw std::out_of_range("no websocket connection " + std::to_string(id));
    }
    // Copied while the lock is held, since a new connection may reallocate the records and a
    // reference would dangle.
    return impl_->records[id];
}

std::vector<std::string> LoopbackWsServer::messages(ConnectionId id) const {
    std::lock_guard lock(impl_->mutex);
    if (id >= impl_->records.size()) return {};
    return impl_->records[id].messages;
}

std::size_t LoopbackWsServer::message_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->total_messages;
}

bool LoopbackWsServer::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // The condition is tested before sleeping, so a count already reached returns at once. Closed
    // connections still count.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->records.size() >= count; });
}

bool LoopbackWsServer::wait_for_messages(ConnectionId id, std::size_t count,
                                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        // An unknown id fails the test even for a count of 0, so the wait then lasts until that
        // connection appears or time runs out.
        return id < impl_->records.size() && impl_->records[id].messages.size() >= count;
    });
}

bool LoopbackWsServer::wait_for_total_messages(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->total_messages >= count; });
}

bool LoopbackWsServer::wait_for_pings(ConnectionId id, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        return id < impl_->records.size() && impl_->records[id].pings.size() >= count;
    });
}

bool LoopbackWsServer::wait_for_pongs(ConnectionId id, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        return id < impl_->records.size() && impl_->records[id].pongs.size() >= count;
    });
}

bool LoopbackWsServer::wait_for_close(ConnectionId id, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        // A connection not yet registered does not pass for a closed one.
        return id < impl_->records.size() && !impl_->records[id].open;
    });
}

void LoopbackWsServer::send(ConnectionId id, std::string text) {
    impl_->on_server_thread([impl = impl_.get(), id, text = std::move(text)]() mutable {
        impl->enqueue(id, Outgoing{Outgoing::Kind::text, std::move(text)});
    });
}

void LoopbackWsServer::send_all(ConnectionId id, std::vector<std::string> texts) {
    // One posted command queues the whole list, so no other command's frames can land between
    // these texts.
    impl_->on_server_thread([impl = impl_.get(), id, texts = std::move(texts)]() mutable {
        for (auto& text : texts) impl->enqueue(id, Outgoing{Outgoing::Kind::text, std::move(text)});
    });
}

void LoopbackWsServer::send_binary(ConnectionId id, std::string bytes) {
    impl_->on_server_thread([impl = impl_.get(), id, bytes = std::move(bytes)]() mutable {
        impl->enqueue(id, Outgoing{Outgoing::Kind::binary, std::move(bytes)});
    });
}

void LoopbackWsServer::ping(ConnectionId id, std::string payload) {
    impl_->on_server_thread([impl = impl_.get(), id, payload = std::move(payload)]() mutable {
        impl->enqueue(id, Outgoing{Outgoing::Kind::ping, std::move(payload)});
    });
}

void LoopbackWsServer::broadcast(std::string text) {
    impl_->on_server_thread([impl = impl_.get(), text = std::move(text)] {
        // The text is copied for each connection, and enqueue leaves the map unchanged, so
        // iterating over it here holds.
        for (const auto& [id, session] : impl->sessions) impl->enqueue(id, Outgoing{Outgoing::Kind::text, text});
    });
}

void LoopbackWsServer::close(ConnectionId id, std::uint16_t code, std::string reason) {
    // A close frame carries at most 123 bytes of reason.
    if (reason.size() > 123) reason.resize(123);
    impl_->on_server_thread([impl = impl_.get(), id, code, reason = std::move(reason)]() mutable {
        impl->enqueue(id, Outgoing{Outgoing::Kind::close, std::move(reason), code});
    });
}

void LoopbackWsServer::drop(ConnectionId id) {
    impl_->on_server_thread([impl = impl_.get(), id] { impl->drop_now(id); });
}

void LoopbackWsServer::drop_all() {
    impl_->on_server_thread([impl = impl_.get()] {
        // drop_now leaves the map alone; serve erases each entry later, once its read has failed,
        // so this iteration is not disturbed.
        for (const auto& [id, session] : impl->sessions) impl->drop_now(id);
    });
}

void LoopbackWsServer::refuse_next_upgrade(unsigned status, std::string body) {
    // Not posted like the commands above, so the refusal is in force as soon as this returns.
    std::lock_guard lock(impl_->mutex);
    impl_->refusals.push_back(Refusal{status, std::move(body)});
}

void LoopbackWsServer::set_on_message(MessageHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->on_message = std::move(handler);
}

void LoopbackWsServer::set_on_open(OpenHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->on_open = std::move(handler);
}

}  // namespace vexarin::testing
