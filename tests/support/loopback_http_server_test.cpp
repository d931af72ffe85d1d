/*
 * Runs a real LoopbackHttpServer against a blocking TCP client and checks what comes back over the
 * socket as well as what the server recorded. Client turns each asynchronous Beast operation into
 * a blocking call by running its own io_context until that operation completes. Most tests install
 * a route, send a request and compare the reply, with a fresh server from the fixture. The
 * shutdown tests own their servers instead, so that they choose when the destructor runs. Requests
 * that have to stay pending are sent from a second thread, because Client blocks its caller.
 */
#include "support/loopback_http_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <future>
#include <thread>

#include "core/asio.hpp"
#include "support/destroyed_within.hpp"

namespace vexarin::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A blocking client with one connection; every operation is bounded by the
// stream's expiry so a broken server fails the test instead of hanging it.
class Client {
public:
    using Response = http::response<http::string_body>;
    // Look at `error` first: a default-constructed Beast response already has status 200, so after
    // a failed exchange the status alone can look like success.
    struct Reply {
        beast::error_code error;
        Response response;
    };

    // A failed connection does not throw; its error is kept for connect_error(), and later
    // operations on the stream report errors of their own.
    explicit Client(std::uint16_t port) {
        stream_.expires_after(30s);
        const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
        connect_error_ = run([&](auto done) { stream_.async_connect(endpoint, done); });
        // After a failed connect the option may not apply, and that error is dropped because
        // connect_error_ already tells the story. With no_delay, small writes go out without
        // waiting for earlier data to be acknowledged.
        beast::error_code ignored;
        stream_.socket().set_option(tcp::no_delay(true), ignored);
    }

    beast::error_code connect_error() const { return connect_error_; }

    // Writes one request and reads one answer on the same connection. The expiry is set once, so
    // `timeout` bounds writing and reading together: with 100ms, a write that takes 30ms leaves
    // 70ms for the answer.
    Reply send(http::request<http::string_body> request, std::chrono::milliseconds timeout = 30s) {
        Reply reply;
        request.set(http::field::host, "127.0.0.1");
        // Sets Content-Length from the body, so it has to come after the body is filled in and
        // before the write.
        request.prepare_payload();
        stream_.expires_after(timeout);
        reply.error = run([&](auto done) { http::async_write(stream_, request, done); });
        // Nothing is read after a failed write, so the caller gets the write error and an
        // untouched response.
        if (reply.error) return reply;
        // buffer_ belongs to the client rather than to this call because a read may take in bytes
        // beyond the current message, and the next read on the connection needs them.
        reply.error = run([&](auto done) { http::async_read(stream_, buffer_, reply.response, done); });
        return reply;
    }

    Reply get(std::string target, std::chrono::milliseconds timeout = 30s) {
        // 11 is Beast's notation for HTTP/1.1, where connections stay open by default; this is
        // what lets one Client send several requests.
        return send({http::verb::get, target, 11}, timeout);
    }

    Reply post(std::string target, std::string body) {
        http::request<http::string_body> request{http::verb::post, target, 11};
        request.body() = std::move(body);
        return send(std::move(request));
    }

    // Raw access for protocol-level cases.
    beast::error_code write_raw(std::string bytes) {
        stream_.expires_after(30s);
        return run([&](auto done) { asio::async_write(stream_, asio::buffer(bytes), done); });
    }
    // Returns the bytes up to and including the delimiter and leaves any surplus in raw_ for the
    // next call. It does not look into buffer_, so bytes that send() has read ahead are not seen
    // here. A failure comes back as text starting with "error: ", which cannot match the status
    // lines the tests expect.
    std::string read_raw_until(std::string delimiter) {
        stream_.expires_after(30s);
        std::size_t length = 0;
        const auto error = run([&](auto done) {
            asio::async_read_until(stream_, asio::dynamic_buffer(raw_), delimiter,
                                   [&, done](beast::error_code ec, std::size_t n) mutable {
                                       // Has to be stored before done() hands over the result; n
                                       // counts the delimiter too, so the substr() below takes
                                       // exactly one head.
                                       length = n;
                                       done(ec);
                                   });
        });
        if (error) return "error: " + error.message();
        std::string head = raw_.substr(0, length);
        raw_.erase(0, length);
        return head;
    }

private:
    // Starts one operation and drives the context until no work is left, which is why capturing
    // the local `result` by reference holds. The completion handler takes extra arguments of any
    // type, so it fits connects, which pass only an error, as well as reads and writes, which also
    // pass a byte count. The stream's expiry works only for asynchronous operations, hence this
    // detour to get a blocking call.
    template <typename Start>
    beast::error_code run(Start start) {
        beast::error_code result;
        start([&result](beast::error_code ec, auto&&...) { result = ec; });
        // A run() that ran out of work leaves the context stopped. Without restart() the next
        // run() would return at once, and its operation would seem to succeed with an empty error.
        ioc_.restart();
        ioc_.run();
        return result;
    }

    // Declared before stream_ so that it is destroyed after it; the stream's socket and timer need
    // a living context.
    asio::io_context ioc_;
    beast::tcp_stream stream_{ioc_};
    beast::flat_buffer buffer_;
    std::string raw_;
    beast::error_code connect_error_;
};

class LoopbackHttpServerTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so routes, recorded requests and connection
    // numbers start afresh every time.
    LoopbackHttpServer server;
};

TEST_F(LoopbackHttpServerTest, BaseUrlNamesTheBoundLoopbackPort) {
    EXPECT_NE(server.port(), 0);
    EXPECT_EQ(server.base_url(), "http://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(server.url("/v1/quote"), server.base_url() + "/v1/quote");
    // The path without a leading slash must give the same URL as the one above.
    EXPECT_EQ(server.url("v1/quote"), server.base_url() + "/v1/quote");
}

TEST_F(LoopbackHttpServerTest, RoutesMatchMethodAndExactPath) {
    server.route("GET", "/a", [](const HttpRequest&) { return HttpResponse::text("get a"); });
    server.route("POST", "/a", [](const HttpRequest&) { return HttpResponse::text("post a", 201); });
    server.route("GET", "/a/b", [](const HttpRequest&) { return HttpResponse::text("get a/b"); });

    struct Case {
        http::verb verb;
        std::string target;
        unsigned status;
        // Only the beginning of the body is compared, so the 404 text may go on to say more than
        // "no route".
        std::string body_start;
    };
    const std::vector<Case> cases = {
        {http::verb::get, "/a", 200, "get a"},
        {http::verb::post, "/a", 201, "post a"},
        {http::verb::get, "/a?x=1&y=2", 200, "get a"},  // the query does not take part
        {http::verb::get, "/a/b", 200, "get a/b"},
        {http::verb::get, "/a/", 404, "no route"},
        {http::verb::get, "/A", 404, "no route"},
        {http::verb::put, "/a", 404, "no route"},
        {http::verb::get, "/", 404, "no route"},
    };
    // All the cases share this connection, so a 404 in the middle must leave it usable for the
    // next one.
    Client client(server.port());
    ASSERT_FALSE(client.connect_error());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(http::to_string(c.verb)) + " " + c.target);
        auto reply = client.send({c.verb, c.target, 11});
        ASSERT_FALSE(reply.error) << reply.error.message();
        EXPECT_EQ(reply.response.result_int(), c.status);
        // rfind() with position 0 can only match at the very start, so a result of 0 means "starts
        // with".
        EXPECT_EQ(reply.response.body().rfind(c.body_start, 0), 0u) << reply.response.body();
    }
}

TEST_F(LoopbackHttpServerTest, HandlersCanBeReplacedRemovedAndFallenBackTo) {
    Client client(server.port());
    // Routes may be installed after a client has connected; they are looked up for each request,
    // not for each connection.
    server.route("GET", "/v", [](const HttpRequest&) { return HttpResponse::text("one"); });
    EXPECT_EQ(client.get("/v").response.body(), "one");

    server.route("GET", "/v", [](const HttpRequest&) { return HttpResponse::text("two"); });
    EXPECT_EQ(client.get("/v").response.body(), "two");

    server.set_fallback([](const HttpRequest& req) { return HttpResponse::text("fallback " + req.path, 418); });
    server.remove_route("GET", "/v");
    // The method and path that answered "two" a moment ago now reach the fallback, which shows
    // that the route is gone and not merely emptied.
    auto fallen = client.get("/v");
    EXPECT_EQ(fallen.response.result_int(), 418u);
    EXPECT_EQ(fallen.response.body(), "fallback /v");

    // The braces make an empty std::function, which brings back the default 404.
    server.set_fallback({});
    EXPECT_EQ(client.get("/v").response.result_int(), 404u);
}

TEST_F(LoopbackHttpServerTest, RoutesCanBeReplacedFromTheTestThreadWhileServing) {
    server.route("GET", "/v", [](const HttpRequest&) { return HttpResponse::text("0"); });
    // The caller accepts any body but insists on status 200: replacing a route must not leave a
    // moment in which the path has no handler. An ASSERT in this lambda leaves only the lambda, so
    // the join below is still reached.
    std::thread caller([port = server.port()] {
        Client client(port);
        for (int i = 0; i < 100; ++i) {
            auto reply = client.get("/v");
            ASSERT_FALSE(reply.error) << reply.error.message();
            ASSERT_EQ(reply.response.result_int(), 200u);
        }
    });
    for (int i = 1; i <= 100; ++i) {
        server.route("GET", "/v", [i](const HttpRequest&) { return HttpResponse::text(std::to_string(i)); });
    }
    caller.join();
    // The loop has finished installing handlers by now, so the last one, for i = 100, has to
    // answer.
    EXPECT_EQ(Client(server.port()).get("/v").response.body(), "100");
}

TEST_F(LoopbackHttpServerTest, HandlerMayChangeRoutesWhileServing) {
    // A one-shot route: the handler replaces itself, which must not deadlock.
    server.route("GET", "/once", [this](const HttpRequest&) {
        server.route("GET", "/once", [](const HttpRequest&) { return HttpResponse::text("gone", 410); });
        return HttpResponse::text("first");
    });
    Client client(server.port());
    EXPECT_EQ(client.get("/once").response.body(), "first");
    // The second request meets the handler that the first one installed, so it gets 410 instead of
    // "first".
    EXPECT_EQ(client.get("/once").response.result_int(), 410u);
}

TEST_F(LoopbackHttpServerTest, JsonBodiesRoundTrip) {
    server.route("POST", "/rpc", [](const HttpRequest& req) {
        const auto body = req.json();
        // This check comes before the lookups because a discarded value has no members. `body` is
        // const, so operator[] does not insert a missing key: a JSON request to this route has to
        // carry both "id" and "params".
        if (body.is_discarded()) return HttpResponse::json({{"error", "not json"}}, 400);
        return HttpResponse::json({{"id", body["id"]}, {"result", {{"echo", body["params"]}}}});
    });
    Client client(server.port());

    auto reply = client.post("/rpc", R"({"jsonrpc":"2.0","id":7,"params":["a",1.5,{"k":null}]})");
    ASSERT_FALSE(reply.error) << reply.error.message();
    EXPECT_EQ(reply.response.result_int(), 200u);
    EXPECT_EQ(reply.response[http::field::content_type], "application/json");
    const auto parsed = nlohmann::json::parse(reply.response.body());
    EXPECT_EQ(parsed["id"], 7);
    // Compared as parsed values, so spacing and formatting in the answer do not matter, while the
    // string, the fraction and the nested null must survive.
    EXPECT_EQ(parsed["result"]["echo"], nlohmann::json::parse(R"(["a",1.5,{"k":null}])"));

    auto bad = client.post("/rpc", "{not json");
    EXPECT_EQ(bad.response.result_int(), 400u);
}

TEST_F(LoopbackHttpServerTest, JsonHelperReplacesInvalidUtf8) {
    server.route("GET", "/name", [](const HttpRequest&) {
        // The byte 0xFF cannot occur in UTF-8, and nlohmann's dump() throws on it by default. The
        // answer must carry U+FFFD in its place, which is EF BF BD in UTF-8.
        return HttpResponse::json({{"name", std::string("bad \xff byte")}});
    });
    Client client(server.port());
    auto reply = client.get("/name");
    ASSERT_EQ(reply.response.result_int(), 200u);
    EXPECT_EQ(nlohmann::json::parse(reply.response.body())["name"], "bad \xEF\xBF\xBD byte");
}

TEST_F(LoopbackHttpServerTest, ResponseHeadersAndStatusesAreSent) {
    server.route("GET", "/limited", [](const HttpRequest&) {
        // with_header() returns a reference, but the lambda's deduced return type is a plain
        // HttpResponse, so the result is copied out before the temporary goes away.
        return HttpResponse::text("slow down", 429)
            .with_header("Retry-After", "3")
            .with_header("X-Trace", "t1")
            .with_header("Content-Type", "text/plain; charset=utf-8");
    });
    Client client(server.port());
    auto reply = client.get("/limited");
    ASSERT_FALSE(reply.error);
    EXPECT_EQ(reply.response.result_int(), 429u);
    EXPECT_EQ(reply.response["Retry-After"], "3");
    EXPECT_EQ(reply.response["x-trace"], "t1");
    // text() has already set a Content-Type, so a count of 1 proves that with_header() replaced it
    // and did not add a second one.
    EXPECT_EQ(reply.response.count(http::field::content_type), 1u);
    EXPECT_EQ(reply.response[http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(reply.response.body(), "slow down");
}

TEST_F(LoopbackHttpServerTest, RecordsEveryRequestInOrder) {
    server.route("POST", "/send", [](const HttpRequest&) { return HttpResponse::text("ok"); });
    Client client(server.port());

    // The query covers three forms: a plain value, one with both "%20" and '+' as spaces, and a
    // bare name without '='.
    http::request<http::string_body> first{http::verb::post, "/send?chat_id=42&text=a%20b+c&flag", 11};
    first.set("X-Api-Key", "secret-1");
    first.body() = "payload";
    ASSERT_FALSE(client.send(std::move(first)).error);
    ASSERT_FALSE(client.get("/missing").error);  // unrouted requests are recorded too

    ASSERT_EQ(server.request_count(), 2u);
    // requests() returns a copy by value, so the reference `r` below stays good whatever the
    // server records later.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/send?chat_id=42&text=a%20b+c&flag");
    EXPECT_EQ(r.path, "/send");
    EXPECT_EQ(r.query, "chat_id=42&text=a%20b+c&flag");
    EXPECT_EQ(r.query_param("chat_id"), "42");
    EXPECT_EQ(r.query_param("text"), "a b c");
    // A name without '=' is present with an empty value, unlike an absent name, which gives
    // nullopt.
    EXPECT_EQ(r.query_param("flag"), "");
    EXPECT_EQ(r.query_param("absent"), std::nullopt);
    EXPECT_EQ(r.header("x-api-key"), "secret-1");
    // Client::send() added this header; asking for it in capitals shows that header names match
    // without regard to case.
    EXPECT_EQ(r.header("HOST"), "127.0.0.1");
    EXPECT_EQ(r.header("X-Absent"), std::nullopt);
    EXPECT_EQ(r.body, "payload");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].path, "/missing");
    EXPECT_TRUE(requests[1].query.empty());
}

TEST_F(LoopbackHttpServerTest, AcceptsLongTargetsAndLargeBodies) {
    // Beast's own limits (8 KB of header, 1 MB of body) are below what clients send.
    server.route("POST", "/big", [](const HttpRequest& req) {
        // Only the sizes travel back, 20000 and 3145728, so the answer itself stays small and the
        // test is about the limits on requests.
        return HttpResponse::json({{"query", req.query.size()}, {"body", req.body.size()}});
    });
    Client client(server.port());
    const std::string query(20'000, 'q');
    auto reply = client.post("/big?" + query, std::string(3 * 1024 * 1024, 'b'));
    ASSERT_FALSE(reply.error) << reply.error.message();
    const auto sizes = nlohmann::json::parse(reply.response.body());
    EXPECT_EQ(sizes["query"], query.size());
    EXPECT_EQ(sizes["body"], 3u * 1024 * 1024);
}

TEST_F(LoopbackHttpServerTest, WaitForRequestsReportsArrivalAndTimeOut) {
    // Nothing has been sent yet, so this wait can only end by its time-out.
    EXPECT_FALSE(server.wait_for_requests(1, 1ms));
    std::thread caller([port = server.port()] { Client(port).get("/x"); });
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that is still joinable,
    // which terminates the program.
    EXPECT_TRUE(server.wait_for_requests(1));
    caller.join();
}

TEST_F(LoopbackHttpServerTest, KeepAliveServesTwoRequestsOnOneConnection) {
    // The handler echoes the whole target, so the queries "?1" and "?2" tell the two answers apart
    // although both take the same route.
    server.route("GET", "/n", [](const HttpRequest& req) { return HttpResponse::text(req.target); });
    Client client(server.port());

    auto first = client.get("/n?1");
    auto second = client.get("/n?2");
    ASSERT_FALSE(first.error) << first.error.message();
    ASSERT_FALSE(second.error) << second.error.message();
    EXPECT_TRUE(first.response.keep_alive());
    EXPECT_EQ(first.response.body(), "/n?1");
    EXPECT_EQ(second.response.body(), "/n?2");
    EXPECT_EQ(server.connection_count(), 1u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].connection, requests[1].connection);

    Client other(server.port());
    ASSERT_FALSE(other.get("/n").error);
    EXPECT_EQ(server.connection_count(), 2u);
    // Index 2 is the third request, the first one on the new connection. `requests` was copied
    // earlier and does not contain it.
    EXPECT_NE(server.requests()[2].connection, requests[0].connection);
}

TEST_F(LoopbackHttpServerTest, ConnectionCloseIsHonoured) {
    Client client(server.port());
    http::request<http::string_body> request{http::verb::get, "/x", 11};
    // In HTTP/1.1 this adds "Connection: close", since staying open is the default.
    request.keep_alive(false);
    auto reply = client.send(std::move(request));
    ASSERT_FALSE(reply.error);
    EXPECT_FALSE(reply.response.keep_alive());
    // The server closes its side: the next request on the connection fails.
    EXPECT_TRUE(client.get("/x").error);
}

TEST_F(LoopbackHttpServerTest, AnswersExpectContinueBeforeTheBody) {
    server.route("POST", "/upload", [](const HttpRequest& req) { return HttpResponse::text(req.body); });
    Client client(server.port());
    // Sends the head alone and withholds the five body bytes. A server that waited for the body
    // before answering would leave the next read to run into its expiry.
    ASSERT_FALSE(client.write_raw("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n"
                                  "Expect: 100-continue\r\n\r\n"));
    EXPECT_EQ(client.read_raw_until("\r\n\r\n").rfind("HTTP/1.1 100 Continue\r\n", 0), 0u);
    // Exactly the five bytes announced by Content-Length, which completes the request. The final
    // answer follows the interim one on the same connection.
    ASSERT_FALSE(client.write_raw("hello"));
    EXPECT_EQ(client.read_raw_until("\r\n\r\n").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(LoopbackHttpServerTest, ThrowingHandlerAnswers500) {
    // The return type is spelled out because a lambda that only throws would be deduced as void
    // and would not convert to a Handler.
    server.route("GET", "/boom", [](const HttpRequest&) -> HttpResponse { throw std::runtime_error("kaput"); });
    Client client(server.port());
    auto reply = client.get("/boom");
    ASSERT_FALSE(reply.error);
    EXPECT_EQ(reply.response.result_int(), 500u);
    EXPECT_NE(reply.response.body().find("kaput"), std::string::npos);
    EXPECT_EQ(client.get("/boom").response.result_int(), 500u);  // the connection survives
}

TEST_F(LoopbackHttpServerTest, DelayedAnswerArrivesAfterTheDelay) {
    server.route("GET", "/late", [](const HttpRequest&) { return HttpResponse::text("late").after(50ms); });
    Client client(server.port());
    const auto start = std::chrono::steady_clock::now();
    auto reply = client.get("/late");
    ASSERT_FALSE(reply.error) << reply.error.message();
    EXPECT_EQ(reply.response.body(), "late");
    // A timer never fires early, so this lower bound holds on any machine.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST_F(LoopbackHttpServerTest, ClientTimesOutOnADelayedAnswerWhileOthersAreServed) {
    server.route("GET", "/slow", [](const HttpRequest&) { return HttpResponse::text("slow").after(1h); });
    server.route("GET", "/fast", [](const HttpRequest&) { return HttpResponse::text("fast"); });

    Client slow(server.port());
    // The client gives up after 100ms, far short of the one-hour delay, so the time-out seen here
    // is its own expiry and not something the server sent.
    auto timed_out = slow.get("/slow", 100ms);
    EXPECT_EQ(timed_out.error, beast::error::timeout) << timed_out.error.message();

    // The pending answer holds a timer, not the server's thread.
    Client fast(server.port());
    auto reply = fast.get("/fast");
    ASSERT_FALSE(reply.error) << reply.error.message();
    EXPECT_EQ(reply.response.body(), "fast");
    // Both requests count, though the first was never answered, because recording happens on
    // arrival.
    EXPECT_EQ(server.request_count(), 2u);
}

// A held answer waits for its gate however long, other connections are
// served meanwhile, and it goes out when the gate opens; an answer given a
// gate already open goes out at once.
TEST_F(LoopbackHttpServerTest, AHeldAnswerGoesOutWhenItsGateOpens) {
    auto gate = std::make_shared<AnswerGate>();
    server.route("GET", "/held", [gate](const HttpRequest&) { return HttpResponse::text("held").until(gate); });
    server.route("GET", "/fast", [](const HttpRequest&) { return HttpResponse::text("fast"); });

    // The request runs on another thread because get() blocks until the gate opens.
    auto held = std::async(std::launch::async, [port = server.port()] { return Client(port).get("/held"); });
    // Makes sure the held request has reached the server before the others are sent; otherwise
    // they could be served first and prove nothing.
    ASSERT_TRUE(server.wait_for_requests(1));
    for (int i = 0; i < 2; ++i) {
        auto reply = Client(server.port()).get("/fast");
        ASSERT_FALSE(reply.error) << reply.error.message();
    }
    // A zero wait only polls the future: a time-out means that the held client still has no
    // answer.
    EXPECT_EQ(held.wait_for(0s), std::future_status::timeout) << "still held";
    EXPECT_FALSE(gate->is_open());

    gate->open();
    auto released = held.get();
    ASSERT_FALSE(released.error) << released.error.message();
    EXPECT_EQ(released.response.body(), "held");
    // The route still uses the same gate, now open. Five seconds instead of the default 30 makes a
    // wrongly held answer fail sooner.
    auto again = Client(server.port()).get("/held", 5s);
    ASSERT_FALSE(again.error) << "an open gate holds nothing: " << again.error.message();
    EXPECT_EQ(again.response.body(), "held");
}

TEST_F(LoopbackHttpServerTest, BrokenAnswersSurfaceAsClientErrors) {
    struct Case {
        std::string name;
        HttpResponse response;
        std::function<void(const beast::error_code&)> check;
    };
    // Each case pairs a way of breaking the answer with the error it must cause. A close before
    // any byte is end_of_stream, while a close in the middle of a message is partial_message:
    // "truncated" announces 100 bytes and delivers the 5 of "short".
    const std::vector<Case> cases = {
        {"close", HttpResponse::close_without_answer(),
         [](const beast::error_code& ec) { EXPECT_EQ(ec, http::error::end_of_stream) << ec.message(); }},
        {"reset", HttpResponse::reset(),
         [](const beast::error_code& ec) { EXPECT_EQ(ec, asio::error::connection_reset) << ec.message(); }},
        {"garbage", HttpResponse::raw_bytes("this is not http\r\n\r\n"),
         [](const beast::error_code& ec) {
             // Only the category is compared, so any HTTP parsing error passes, not just
             // bad_version.
             EXPECT_EQ(ec.category(), make_error_code(http::error::bad_version).category()) << ec.message();
         }},
        {"truncated", HttpResponse::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"),
         [](const beast::error_code& ec) { EXPECT_EQ(ec, http::error::partial_message) << ec.message(); }},
        {"late close", HttpResponse::close_without_answer().after(20ms),
         [](const beast::error_code& ec) { EXPECT_EQ(ec, http::error::end_of_stream) << ec.message(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler captures a copy of the response and replaces the route of the case before.
        server.route("GET", "/broken", [response = c.response](const HttpRequest&) { return response; });
        // Each case needs its own connection because the broken answer ends it.
        Client client(server.port());
        auto reply = client.get("/broken");
        ASSERT_TRUE(reply.error);
        c.check(reply.error);
    }
    EXPECT_EQ(server.request_count(), cases.size());
    // The server itself is unharmed.
    EXPECT_EQ(Client(server.port()).get("/other").response.result_int(), 404u);
}

TEST(LoopbackHttpServerShutdown, DestructorReturnsPromptlyWithClientsConnected) {
    auto server = std::make_unique<LoopbackHttpServer>();
    // An hour's delay outlasts every time-out in this test, so the answer cannot arrive and hide a
    // slow shutdown.
    server->route("GET", "/hang", [](const HttpRequest&) { return HttpResponse::text("x").after(1h); });
    Client idle(server->port());
    ASSERT_FALSE(idle.get("/idle").error);  // an idle keep-alive connection

    // A client waiting for a delayed answer, on its own thread.
    std::promise<beast::error_code> waiting_error;
    auto waiting_result = waiting_error.get_future();
    std::thread waiting([port = server->port(), &waiting_error] {
        Client hanging(port);
        waiting_error.set_value(hanging.get("/hang", 30s).error);
    });
    // One request comes from each client, so at two both connections are up and "/hang" has
    // arrived before the server is destroyed.
    ASSERT_TRUE(server->wait_for_requests(2));

    // The test gives up its server here; the lines after this use only the clients and the future.
    EXPECT_TRUE(destroyed_within(std::move(server), 5s));
    // Both clients see their connection go away, well before their own time-outs.
    ASSERT_EQ(waiting_result.wait_for(10s), std::future_status::ready);
    const auto error = waiting_result.get();
    EXPECT_TRUE(error);
    // A time-out would mean that the client had merely run into its own 30s limit; any other error
    // shows that the connection was ended from outside.
    EXPECT_NE(error, beast::error::timeout);
    waiting.join();
    // The idle client was not reading while the server went away, so it takes another request for
    // it to notice.
    const auto idle_error = idle.get("/idle").error;
    EXPECT_TRUE(idle_error);
    EXPECT_NE(idle_error, beast::error::timeout);
}

// A server that goes while an answer waits for its gate returns promptly,
// and the gate opened afterwards wakes nothing that is gone.
TEST(LoopbackHttpServerShutdown, AHeldAnswerDoesNotHoldTheServerAndItsGateOutlivesIt) {
    auto gate = std::make_shared<AnswerGate>();
    auto server = std::make_unique<LoopbackHttpServer>();
    server->route("GET", "/held", [gate](const HttpRequest&) { return HttpResponse::text("x").until(gate); });
    auto held = std::async(std::launch::async, [port = server->port()] { return Client(port).get("/held", 30s); });
    ASSERT_TRUE(server->wait_for_requests(1));
    EXPECT_TRUE(destroyed_within(std::move(server), 5s));
    ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
    const auto error = held.get().error;
    EXPECT_TRUE(error);
    EXPECT_NE(error, beast::error::timeout);
    // The test's own shared_ptr keeps the gate alive after the server and its route are gone.
    gate->open();
    EXPECT_TRUE(gate->is_open());
}

TEST(LoopbackHttpServerShutdown, ManyServersStartAndStop) {
    // Catches leaked threads or sockets that would pile up across a long suite.
    for (int i = 0; i < 50; ++i) {
        // Declared before the client and so destroyed after it: each round ends with the client
        // leaving first, then the server shutting down.
        LoopbackHttpServer server;
        Client client(server.port());
        ASSERT_EQ(client.get("/").response.result_int(), 404u);
    }
}

}  // namespace
}  // namespace vexarin::testing
