/*
 * Tests the loopback websocket server against a real Beast client over TCP. The client turns each
 * asynchronous operation into a blocking call with a deadline, so the tests read as plain
 * sequences. The fixture owns one server and the clients connected to it, and waits for each
 * registration, so the first client is connection 0 and the second is 1. Commands to the server
 * only queue work on its thread, so the tests observe their effect through a client read or one of
 * the wait methods before checking the server's records.
 */
#include "support/loopback_ws_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <future>
#include <thread>

#include "core/asio.hpp"
#include "support/destroyed_within.hpp"

namespace vexarin::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A blocking websocket client. Every operation is bounded: when it has not
// completed in time the socket is closed and the call reports timed_out, so a
// broken server fails the test instead of hanging it.
class Client {
public:
    // Holds the outcome of one read; text is whatever the buffer held, so it means something only
    // when error is clear.
    struct Read {
        beast::error_code error;
        std::string text;
    };

    beast::error_code connect(std::uint16_t port, std::string target, HeaderList headers = {}) {
        const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
        // A set error code converts to true, so this returns early on failure.
        if (auto ec = run([&](auto done) { beast::get_lowest_layer(ws_).async_connect(endpoint, done); })) {
            return ec;
        }
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
        // The stream keeps the decorator and runs it while building the upgrade request, so it
        // captures its own copy of the headers. set replaces a field of the same name, so the last
        // of two equal names wins.
        ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
            for (const auto& [name, value] : headers) request.set(name, value);
        }));
        // response_ is filled in even when the server declines, which lets a test read the
        // refusal's status.
        return run([&](auto done) { ws_.async_handshake(response_, "127.0.0.1", target, done); });
    }

    const websocket::response_type& handshake_response() const { return response_; }

    beast::error_code send(std::string text) {
        ws_.text(true);
        // The buffer only points at text, which outlives the write because run blocks until the
        // operation has completed.
        return run([&](auto done) { ws_.async_write(asio::buffer(text), done); });
    }

    Read read() {
        Read out;
        out.error = run([&](auto done) { ws_.async_read(buffer_, done); });
        out.text = beast::buffers_to_string(buffer_.data());
        // The buffer is kept between reads, so it is emptied to keep one message from running into
        // the next.
        buffer_.consume(buffer_.size());
        return out;
    }

    beast::error_code close() {
        return run([&](auto done) { ws_.async_close(websocket::close_code::normal, done); });
    }

    websocket::close_reason close_reason() const { return ws_.reason(); }

private:
    // Starts one operation and a timer on the client's own context, then runs that context until
    // both have completed. The handlers refer to locals here, which works because run() returns
    // only when none of them is left.
    template <typename Start>
    beast::error_code run(Start start, std::chrono::milliseconds limit = 5s) {
        beast::error_code result;
        bool finished = false;
        bool expired = false;
        asio::steady_timer deadline(ioc_, limit);
        deadline.async_wait([&](beast::error_code ec) {
            // A timer that has already expired can no longer be cancelled, so finished is checked
            // too; otherwise a late deadline would close the socket after a successful operation.
            if (ec || finished) return;
            expired = true;
            beast::error_code ignored;
            // Closing the socket makes the stuck operation complete with an error, which is what
            // lets run() return.
            beast::get_lowest_layer(ws_).socket().close(ignored);
        });
        // The trailing pack swallows the byte count that reads and writes pass after the error
        // code, so one handler fits all operations.
        start([&](beast::error_code ec, auto&&...) {
            result = ec;
            finished = true;
            deadline.cancel();
        });
        // A context that ran out of work stays stopped, and without this the second operation on a
        // client would return at once without running.
        ioc_.restart();
        ioc_.run();
        // After a time-out the operation itself reports that it was aborted; timed_out replaces
        // that so tests can tell a hang from a real disconnect.
        return expired ? make_error_code(asio::error::timed_out) : result;
    }

    asio::io_context ioc_;
    websocket::stream<beast::tcp_stream> ws_{ioc_};
    websocket::response_type response_;
    beast::flat_buffer buffer_;
};

class LoopbackWsServerTest : public ::testing::Test {
protected:
    // Connects a client and waits until the server has registered it.
    Client& connect(std::string target = "/", HeaderList headers = {}) {
        // Held by pointer so that the returned reference survives later growth of the vector.
        clients_.push_back(std::make_unique<Client>());
        auto ec = clients_.back()->connect(server.port(), std::move(target), std::move(headers));
        EXPECT_FALSE(ec) << ec.message();
        // The client's handshake can finish before the server has recorded it. Waiting for as many
        // connections as there are clients makes the ids follow the order of these calls.
        EXPECT_TRUE(server.wait_for_connections(clients_.size()));
        return *clients_.back();
    }

    // Declared before the clients, so they are destroyed first, while the server is still running.
    LoopbackWsServer server;
    std::vector<std::unique_ptr<Client>> clients_;
};

TEST_F(LoopbackWsServerTest, UrlNamesTheBoundLoopbackPort) {
    const std::string base = "ws://127.0.0.1:" + std::to_string(server.port());
    EXPECT_NE(server.port(), 0);
    EXPECT_EQ(server.url(), base + "/");
    EXPECT_EQ(server.url("/ws"), base + "/ws");
    // The missing slash is added: "ws/v1" becomes "/ws/v1".
    EXPECT_EQ(server.url("ws/v1"), base + "/ws/v1");
}

TEST_F(LoopbackWsServerTest, RecordsTheUpgradeRequestOfEachConnection) {
    connect("/api/data?token=abc", {{"X-Api-Key", "k-1"}});
    connect("/");

    ASSERT_EQ(server.connection_count(), 2u);
    const auto first = server.connection(0);
    EXPECT_EQ(first.target, "/api/data?token=abc");
    // Sent as "X-Api-Key" and found in lower case, as HTTP field names ignore case.
    EXPECT_EQ(first.header("x-api-key"), "k-1");
    EXPECT_EQ(first.header("Upgrade"), "websocket");
    EXPECT_TRUE(first.open);
    EXPECT_EQ(server.connection(1).target, "/");
    EXPECT_EQ(server.connection(1).header("X-Api-Key"), std::nullopt);
    EXPECT_TRUE(server.is_open(1));
    EXPECT_EQ(server.open_connection_count(), 2u);

    // Ids 0 and 1 are taken, so 2 is the first unknown one: is_open and messages answer quietly
    // while connection throws.
    EXPECT_FALSE(server.is_open(2));
    EXPECT_THROW(server.connection(2), std::out_of_range);
    EXPECT_TRUE(server.messages(2).empty());
}

TEST_F(LoopbackWsServerTest, MessagesFlowBothWaysInOrder) {
    auto& client = connect("/feed");
    ASSERT_FALSE(client.send("hello"));
    ASSERT_FALSE(client.send(R"({"method":"subscribe"})"));
    // A finished send only means the bytes were written, not that the server has read them, so the
    // records are checked after this wait.
    ASSERT_TRUE(server.wait_for_messages(0, 2));
    EXPECT_EQ(server.messages(0), (std::vector<std::string>{"hello", R"({"method":"subscribe"})"}));
    EXPECT_EQ(server.connection(0).messages, server.messages(0));
    EXPECT_EQ(server.message_count(), 2u);

    for (int i = 0; i < 20; ++i) server.send(0, "update " + std::to_string(i));
    for (int i = 0; i < 20; ++i) {
        auto read = client.read();
        ASSERT_FALSE(read.error) << read.error.message();
        EXPECT_EQ(read.text, "update " + std::to_string(i));
    }
}

TEST_F(LoopbackWsServerTest, WaitsTimeOutWhenNothingArrives) {
    EXPECT_FALSE(server.wait_for_connections(1, 1ms));
    connect();
    // connect has returned, so connection 0 exists; what the wait lacks is a message, not the
    // connection.
    EXPECT_FALSE(server.wait_for_messages(0, 1, 1ms));
    EXPECT_FALSE(server.wait_for_messages(7, 0, 1ms));  // unknown connection
    EXPECT_FALSE(server.wait_for_total_messages(1, 1ms));
    EXPECT_FALSE(server.wait_for_close(0, 1ms));
}

// The handler answers only "subscribe" and puts the id in its reply, so a reply sent to the wrong
// connection would show in the text.
TEST_F(LoopbackWsServerTest, OnMessageScriptsReplies) {
    server.set_on_message([this](LoopbackWsServer::ConnectionId id, const std::string& text) {
        if (text == "subscribe") server.send(id, "subscribed " + std::to_string(id));
    });
    auto& a = connect();
    auto& b = connect();
    ASSERT_FALSE(b.send("subscribe"));
    ASSERT_FALSE(a.send("noise"));
    ASSERT_FALSE(a.send("subscribe"));
    EXPECT_EQ(b.read().text, "subscribed 1");
    EXPECT_EQ(a.read().text, "subscribed 0");  // "noise" got no answer
    ASSERT_TRUE(server.wait_for_total_messages(3));
    // Connection 0 belongs to a, although b sent first: ids follow the order of connecting, not of
    // sending.
    EXPECT_EQ(server.messages(0), (std::vector<std::string>{"noise", "subscribe"}));

    // Replaced while running.
    server.set_on_message([this](LoopbackWsServer::ConnectionId id, const std::string& text) {
        server.send(id, "v2:" + text);
    });
    // The handler is looked up for each message, so the one set before this send is the one that
    // answers it.
    ASSERT_FALSE(a.send("x"));
    EXPECT_EQ(a.read().text, "v2:x");
}

TEST_F(LoopbackWsServerTest, CallbacksCanBeReplacedFromTheTestThreadWhileMessagesFlow) {
    server.set_on_message([this](LoopbackWsServer::ConnectionId id, const std::string&) { server.send(id, "r"); });
    auto& client = connect();
    // Swaps in an equivalent handler while the server copies and runs the current one; the replies
    // are the same whichever of them is picked.
    std::thread replacer([this] {
        for (int i = 0; i < 100; ++i) {
            server.set_on_message(
                [this](LoopbackWsServer::ConnectionId id, const std::string&) { server.send(id, "r"); });
        }
    });
    for (int i = 0; i < 100; ++i) {
        ASSERT_FALSE(client.send("m"));
        auto read = client.read();
        ASSERT_FALSE(read.error) << read.error.message();
        EXPECT_EQ(read.text, "r");
    }
    replacer.join();
    // Exact without a wait: the client has read 100 replies, and each message is recorded before
    // its handler can reply.
    EXPECT_EQ(server.message_count(), 100u);
}

TEST_F(LoopbackWsServerTest, OnOpenRunsBeforeTheFirstMessage) {
    // Set before connecting, since the server looks for the handler once, right after the upgrade.
    // The client sends nothing, so the greeting can only come from here.
    server.set_on_open([this](LoopbackWsServer::ConnectionId id) { server.send(id, "welcome"); });
    auto& client = connect();
    auto read = client.read();
    ASSERT_FALSE(read.error) << read.error.message();
    EXPECT_EQ(read.text, "welcome");
}

TEST_F(LoopbackWsServerTest, BroadcastReachesEveryOpenConnectionAndSendOnlyOne) {
    auto& a = connect("/a");
    auto& b = connect("/b");
    server.broadcast("tick");
    EXPECT_EQ(a.read().text, "tick");
    EXPECT_EQ(b.read().text, "tick");

    // A targeted send reaches only its connection: each client's next message
    // is the one addressed to it.
    server.send(1, "only b");
    server.send(0, "only a");
    EXPECT_EQ(a.read().text, "only a");
    EXPECT_EQ(b.read().text, "only b");

    // Closed connections are skipped.
    ASSERT_FALSE(a.close());
    // The client's close can return before the server has removed the session, so the broadcast
    // waits for that.
    ASSERT_TRUE(server.wait_for_close(0));
    server.broadcast("tock");
    EXPECT_EQ(b.read().text, "tock");
}

TEST_F(LoopbackWsServerTest, ServerCloseFollowsQueuedMessagesAndIsSeenByTheClient) {
    auto& client = connect();
    // These three commands run in order on the server thread: the text is queued, the close is
    // queued behind it and shuts the queue, and the last text is then discarded.
    server.send(0, "last words");
    server.close(0, 4001, "going away");
    server.send(0, "after close");  // dropped

    EXPECT_EQ(client.read().text, "last words");
    auto read = client.read();
    // Beast reports error::closed when a connection ended with a close frame, and the frame's code
    // and reason can be read from the stream after that.
    EXPECT_EQ(read.error, websocket::error::closed) << read.error.message();
    EXPECT_EQ(client.close_reason().code, 4001);
    EXPECT_EQ(client.close_reason().reason, "going away");
    ASSERT_TRUE(server.wait_for_close(0));
    EXPECT_FALSE(server.is_open(0));
    EXPECT_EQ(server.open_connection_count(), 0u);
}

TEST_F(LoopbackWsServerTest, DropEndsTheConnectionWithoutACloseFrame) {
    auto& a = connect();
    auto& b = connect();
    server.drop(0);
    auto read = a.read();
    EXPECT_TRUE(read.error);
    // closed would mean a close frame had arrived, and timed_out that the client's own deadline
    // had to end the read; a drop must show as neither.
    EXPECT_NE(read.error, websocket::error::closed) << read.error.message();
    EXPECT_NE(read.error, asio::error::timed_out);
    ASSERT_TRUE(server.wait_for_close(0));
    EXPECT_TRUE(server.is_open(1));

    server.drop_all();
    read = b.read();
    EXPECT_TRUE(read.error);
    EXPECT_NE(read.error, asio::error::timed_out);
    ASSERT_TRUE(server.wait_for_close(1));
    EXPECT_EQ(server.open_connection_count(), 0u);
}

TEST_F(LoopbackWsServerTest, ClientCloseIsSeenByTheServer) {
    auto& client = connect();
    ASSERT_FALSE(client.send("bye"));
    ASSERT_FALSE(client.close());
    // The read loop takes "bye" before it reaches the close frame, so once the record is closed
    // the message is certain to be in it.
    ASSERT_TRUE(server.wait_for_close(0));
    EXPECT_FALSE(server.is_open(0));
    EXPECT_EQ(server.messages(0), std::vector<std::string>{"bye"});  // kept after the close
}

TEST_F(LoopbackWsServerTest, RefusedUpgradesAnswerTheStatusOncePerCall) {
    server.refuse_next_upgrade(429, "too many connections");
    server.refuse_next_upgrade(503);

    // Refusals are used in the order they were queued, 429 first and then 503, one for each
    // attempt. A fresh client makes each attempt.
    for (unsigned expected : {429u, 503u}) {
        Client refused;
        auto ec = refused.connect(server.port(), "/ws");
        EXPECT_EQ(ec, websocket::error::upgrade_declined) << ec.message();
        EXPECT_EQ(refused.handshake_response().result_int(), expected);
    }
    // A refused upgrade never becomes a record, so the next accepted client still gets id 0.
    EXPECT_EQ(server.connection_count(), 0u);

    auto& accepted = connect("/ws");
    EXPECT_EQ(server.connection_count(), 1u);
    EXPECT_EQ(server.connection(0).target, "/ws");
    ASSERT_FALSE(accepted.send("in"));
    EXPECT_TRUE(server.wait_for_messages(0, 1));
}

TEST(LoopbackWsServerShutdown, DestructorReturnsPromptlyWithClientsConnected) {
    auto server = std::make_unique<LoopbackWsServer>();
    Client idle;
    ASSERT_FALSE(idle.connect(server->port(), "/"));
    // This client never reads, so the server's close frame gets no answer and the server's close
    // operation stays pending.
    Client closing;  // mid close handshake: the server waits for its reply
    ASSERT_FALSE(closing.connect(server->port(), "/"));
    ASSERT_TRUE(server->wait_for_connections(2));
    server->close(1);
    server->send(0, "before");
    // Commands run in order, so receiving this text shows that the close posted before it has
    // already been taken up by the server.
    EXPECT_EQ(idle.read().text, "before");

    EXPECT_TRUE(destroyed_within(std::move(server), 5s));
    auto read = idle.read();
    EXPECT_TRUE(read.error);
    // The read must end because the server's socket closed, not because the client's own deadline
    // ran out.
    EXPECT_NE(read.error, asio::error::timed_out) << read.error.message();
}

TEST(LoopbackWsServerShutdown, ManyServersStartAndStop) {
    // Catches leaked threads or sockets that would pile up across a long suite.
    for (int i = 0; i < 50; ++i) {
        // The client is destroyed first, without a close handshake, so each round stops a server
        // that has just lost its connection or is about to notice it.
        LoopbackWsServer server;
        Client client;
        ASSERT_FALSE(client.connect(server.port(), "/"));
        ASSERT_TRUE(server.wait_for_connections(1));
    }
}

}  // namespace
}  // namespace vexarin::testing
