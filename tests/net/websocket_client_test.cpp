// The websocket transport: reading ws/wss URLs, the loopback-only rule for
// plain ws, every kind of frame in both directions against the loopback
// server, how a connection ends, and TLS against a peer of the test's own
// (certificate verification, host-name check, SNI).

#include "net/websocket_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async_test_util.hpp"
#include "net/tls_test_peer.hpp"
#include "support/loopback_feed.hpp"
#include "support/loopback_ws_server.hpp"

namespace vexarin::net {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackWsServer;
using Connection = std::shared_ptr<WebSocketClient>;

// ---------------------------------------------------------------- URLs

struct UrlCase {
    std::string url;
    bool secure;
    std::string host;
    std::uint16_t port;
    std::string target;
};

TEST(WsUrl, ReadsSchemeHostPortAndTarget) {
    const std::vector<UrlCase> cases = {
        {"ws://127.0.0.1:8080/feed?x=1", false, "127.0.0.1", 8080, "/feed?x=1"},
        {"WSS://Feed.Example.com", true, "Feed.Example.com", 443, "/"},
        {"ws://localhost", false, "localhost", 80, "/"},
        {"wss://feed.example.com:8443/api/data", true, "feed.example.com", 8443, "/api/data"},
        {"ws://[::1]:9000", false, "::1", 9000, "/"},
        {"wss://h.example?api-key=k", true, "h.example", 443, "/?api-key=k"},
    };
    for (const auto& c : cases) {
        auto url = parse_ws_url(c.url);
        ASSERT_TRUE(url) << c.url << ": " << url.error();
        EXPECT_EQ(url->secure, c.secure) << c.url;
        EXPECT_EQ(url->host, c.host) << c.url;
        EXPECT_EQ(url->port, c.port) << c.url;
        EXPECT_EQ(url->target, c.target) << c.url;
    }
}

TEST(WsUrl, RefusesWhatIsNoWebsocketUrl) {
    const std::vector<std::string> refused = {
        "", "feed.example.com", "http://feed.example.com/", "wss://", "ws://:80/", "ws://h:0", "ws://h:65536",
        "ws://h:", "ws://h:8x", "ws://h:+80", "ws://user@h/", "ws://h/#part", "ws://[::1", "ws://[zz]:1",
        "ws://[::1]x", "ws://[::1]:", "ws://h h/", "ws://h/a b", "ws://h/\x01"};
    for (const auto& url : refused) {
        auto parsed = parse_ws_url(url);
        ASSERT_FALSE(parsed) << "accepted " << url;
        EXPECT_FALSE(parsed.error().empty());
    }
}

TEST(WsUrl, LoopbackHostsAreLocalhostAnd127Slash8AndV6Loopback) {
    for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.255.3.9", "::1"}) {
        EXPECT_TRUE(is_loopback_host(host)) << host;
    }
    for (const char* host : {"128.0.0.1", "10.0.0.1", "0.0.0.0", "::2", "::", "::ffff:8.8.8.8", "example.com",
                             "localhost.example.com", "127.0.0.1.example.com", ""}) {
        EXPECT_FALSE(is_loopback_host(host)) << host;
    }
}

// ---------------------------------------------------------------- plain ws on the loopback server

// Runs tasks on one io_context of the test's, until each has finished.
class WebSocketClientTest : public ::testing::Test {
protected:
    template <typename T>
    T await(core::Task<T> task) {
        auto outcome = core::test::spawn(io_, std::move(task));
        io_.restart();
        while (!outcome->finished()) {
            if (io_.run_one_for(30s) == 0 && !outcome->finished()) {
                ADD_FAILURE() << "the task did not finish";
                break;
            }
        }
        if (outcome->error) std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
    }

    core::Result<Connection> open(std::string url, WebSocketOptions options = {}) {
        auto parsed = parse_ws_url(url);
        if (!parsed) return core::Result<Connection>::failure("bad test URL: " + parsed.error());
        return await(WebSocketClient::connect(*parsed, std::move(options)));
    }

    Connection open_to_server(std::string path = "/") {
        auto ws = open(server_.url(path));
        EXPECT_TRUE(ws) << ws.error();
        EXPECT_TRUE(server_.wait_for_connections(1));
        return ws ? *ws : nullptr;
    }

    // The next frame, which must come.
    WsFrame next(WebSocketClient& ws) {
        auto frame = await(ws.read());
        EXPECT_TRUE(frame) << frame.error();
        if (!frame || !*frame) {
            ADD_FAILURE() << "no frame";
            return {};
        }
        return **frame;
    }

    static WsFrame frame(WsFrameType type, std::string payload, std::uint16_t code = 0) {
        return WsFrame{type, std::move(payload), code};
    }

    LoopbackWsServer server_;
    asio::io_context io_;
};

TEST_F(WebSocketClientTest, UpgradesWithTheTargetAndHostAndCarriesTextBothWays) {
    auto ws = open_to_server("/api/data?stream=1");
    ASSERT_TRUE(ws);
    const auto upgrade = server_.connection(0);
    EXPECT_EQ(upgrade.target, "/api/data?stream=1");
    EXPECT_EQ(upgrade.header("Host"), "127.0.0.1:" + std::to_string(server_.port()));

    auto sent = await(ws->write_text(R"({"method":"subscribe"})"));
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_TRUE(server_.wait_for_messages(0, 1));
    EXPECT_EQ(server_.messages(0), std::vector<std::string>{R"({"method":"subscribe"})"});

    server_.send(0, "first");
    server_.send(0, "second");
    EXPECT_EQ(next(*ws), frame(WsFrameType::text, "first"));
    EXPECT_EQ(next(*ws), frame(WsFrameType::text, "second"));
}

TEST_F(WebSocketClientTest, BinaryMessagesKeepTheirBytesWhateverTheyHold) {
    auto ws = open_to_server();
    ASSERT_TRUE(ws);
    const std::string json = R"({"mint":"Mint1","name":"Ünïcode ✓"})";
    const std::string bytes("\xff\x00\xfe\x01", 4);
    server_.send_binary(0, json);
    server_.send_binary(0, bytes);
    server_.send_binary(0, "");
    EXPECT_EQ(next(*ws), frame(WsFrameType::binary, json));
    EXPECT_EQ(next(*ws), frame(WsFrameType::binary, bytes));
    EXPECT_EQ(next(*ws), frame(WsFrameType::binary, ""));
}

TEST_F(WebSocketClientTest, APeerPingIsReportedAndAnsweredOnceWithItsPayload) {
    auto ws = open_to_server();
    ASSERT_TRUE(ws);
    server_.ping(0, "keep-alive");
    server_.ping(0, "");
    server_.send(0, "after");
    // Control frames met while waiting come out first, in arrival order.
    EXPECT_EQ(next(*ws), frame(WsFrameType::ping, "keep-alive"));
    EXPECT_EQ(next(*ws), frame(WsFrameType::ping, ""));
    EXPECT_EQ(next(*ws), frame(WsFrameType::text, "after"));
    ASSERT_TRUE(server_.wait_for_pongs(0, 2));
    EXPECT_EQ(server_.connection(0).pongs, (std::vector<std::string>{"keep-alive", ""}));
}

TEST_F(WebSocketClientTest, OwnPingsAndPongsReachThePeerAndItsPongIsReported) {
    auto ws = open_to_server();
    ASSERT_TRUE(ws);
    auto pinged = await(ws->ping("probe"));
    ASSERT_TRUE(pinged) << pinged.error();
    auto ponged = await(ws->pong("unasked"));
    ASSERT_TRUE(ponged) << ponged.error();
    ASSERT_TRUE(server_.wait_for_pings(0, 1));
    ASSERT_TRUE(server_.wait_for_pongs(0, 1));
    EXPECT_EQ(server_.connection(0).pings, std::vector<std::string>{"probe"});
    EXPECT_EQ(server_.connection(0).pongs, std::vector<std::string>{"unasked"});

    // The server's answer to our ping comes back as a pong frame.
    server_.close(0, 1000);
    std::vector<WsFrame> frames;
    for (;;) {
        WsFrame f = next(*ws);
        frames.push_back(f);
        if (f.type == WsFrameType::close || HasFailure()) break;
    }
    EXPECT_EQ(frames.front(), frame(WsFrameType::pong, "probe"));
    EXPECT_EQ(frames.back(), frame(WsFrameType::close, "", 1000));
}

TEST_F(WebSocketClientTest, ControlPayloadsBeyondTheProtocolLimitAreRefusedBeforeSending) {
    auto ws = open_to_server();
    ASSERT_TRUE(ws);
    EXPECT_TRUE(await(ws->ping(std::string(125, 'p'))));
    auto ping = await(ws->ping(std::string(126, 'p')));
    ASSERT_FALSE(ping);
    EXPECT_NE(ping.error().find("126 bytes"), std::string::npos) << ping.error();
    EXPECT_FALSE(await(ws->pong(std::string(126, 'p'))));
    EXPECT_FALSE(await(ws->close(1000, std::string(124, 'r'))));
    ASSERT_TRUE(server_.wait_for_pings(0, 1));
    auto sent = await(ws->write_text("still open"));
    EXPECT_TRUE(sent) << "a refused control frame leaves the connection usable";
    ASSERT_TRUE(server_.wait_for_messages(0, 1));
    EXPECT_EQ(server_.connection(0).pings.size(), 1u);
}

struct EndCase {
    std::string name;
    std::function<void(LoopbackWsServer&)> end;
    std::optional<WsFrame> last;  // nothing: the read fails
};

TEST_F(WebSocketClientTest, HowTheConnectionEndsIsReportedOnceThenTheStreamIsOver) {
    const std::vector<EndCase> cases = {
        {"close with code and reason", [](auto& s) { s.close(0, 1008, "please go"); },
         frame(WsFrameType::close, "please go", 1008)},
        {"normal close", [](auto& s) { s.close(0, 1000); }, frame(WsFrameType::close, "", 1000)},
        {"close frame without status", [](auto& s) { s.close(0, 0); }, frame(WsFrameType::close, "", 0)},
        {"connection dropped", [](auto& s) { s.drop(0); }, std::nullopt},
        {"text that is not UTF-8", [](auto& s) { s.send(0, "bad \xc3\x28 text"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackWsServer server;
        auto opened = open(server.url());
        ASSERT_TRUE(opened) << opened.error();
        Connection ws = *opened;
        ASSERT_TRUE(server.wait_for_connections(1));
        server.send(0, "before");
        c.end(server);
        EXPECT_EQ(next(*ws), frame(WsFrameType::text, "before"));
        auto last = await(ws->read());
        if (c.last) {
            ASSERT_TRUE(last) << last.error();
            EXPECT_EQ(*last, c.last);
        } else {
            ASSERT_FALSE(last) << "read went on after the connection broke";
            EXPECT_FALSE(last.error().empty());
        }
        for (int again = 0; again < 2; ++again) {
            auto after = await(ws->read());
            ASSERT_TRUE(after) << after.error();
            EXPECT_FALSE(after->has_value()) << "the stream is over";
        }
    }
}

TEST_F(WebSocketClientTest, OwnCloseEndsTheHandshakeAndTheReadSeesTheEnd) {
    auto ws = open_to_server();
    ASSERT_TRUE(ws);
    auto closed = await(ws->close(1000, "done"));
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_TRUE(server_.wait_for_close(0));
    auto after = await(ws->read());
    EXPECT_TRUE(!after || !after->has_value()) << "no message after a close";
}

TEST_F(WebSocketClientTest, AMessageBeyondTheLimitFailsTheRead) {
    WebSocketOptions small;
    small.max_message_bytes = 16;
    auto opened = open(server_.url(), small);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(server_.wait_for_connections(1));
    server_.send(0, std::string(16, 'a'));
    server_.send(0, std::string(17, 'b'));
    EXPECT_EQ(next(**opened), frame(WsFrameType::text, std::string(16, 'a')));
    EXPECT_FALSE(await((*opened)->read()));
}

TEST_F(WebSocketClientTest, FailuresToOpenSayWhichStepFailed) {
    server_.refuse_next_upgrade(403, "forbidden");
    struct Case {
        std::string url;
        std::string fragment;
    };
    const std::vector<Case> cases = {
        {server_.url("/"), "websocket upgrade refused with HTTP 403"},
        {testing::LoopbackFeed::refused_url(), "cannot connect to 127.0.0.1:"},
        // Plain ws leaves the machine never: refused before any lookup.
        {"ws://feed.example.invalid/", "plain ws:// is only allowed to a loopback host"},
        {"ws://10.1.2.3:80/", "plain ws:// is only allowed to a loopback host"},
    };
    for (const auto& c : cases) {
        auto opened = open(c.url);
        ASSERT_FALSE(opened) << c.url;
        EXPECT_NE(opened.error().find(c.fragment), std::string::npos) << c.url << ": " << opened.error();
    }
}

TEST_F(WebSocketClientTest, LocalhostIsReachedThroughItsLoopbackAddress) {
    auto ws = open("ws://localhost:" + std::to_string(server_.port()) + "/by-name");
    ASSERT_TRUE(ws) << ws.error();
    ASSERT_TRUE(server_.wait_for_connections(1));
    EXPECT_EQ(server_.connection(0).target, "/by-name");
}

// ---------------------------------------------------------------- TLS

class SecureWebSocketTest : public WebSocketClientTest {
protected:
    WebSocketOptions trusting(const TlsTestPeer& peer) {
        WebSocketOptions options;
        options.extra_ca_pem = peer.certificate_pem();
        return options;
    }
};

TEST_F(SecureWebSocketTest, AnUntrustedCertificateIsRefused) {
    TlsTestPeer peer({"DNS:localhost", "IP:127.0.0.1"});
    auto ws = open("wss://localhost:" + std::to_string(peer.port()) + "/");
    ASSERT_FALSE(ws) << "a self-signed certificate passed without being trusted";
    EXPECT_NE(ws.error().find("TLS handshake with localhost failed"), std::string::npos) << ws.error();
    EXPECT_NE(ws.error().find("certificate verify failed"), std::string::npos) << ws.error();
}

TEST_F(SecureWebSocketTest, ATrustedCertificateForTheHostOpensAndSendsTheNameAsSni) {
    TlsTestPeer peer({"DNS:localhost", "IP:127.0.0.1"});
    auto ws = open("wss://localhost:" + std::to_string(peer.port()) + "/secure", trusting(peer));
    ASSERT_TRUE(ws) << ws.error();
    auto sent = await((*ws)->write_text("over tls"));
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(next(**ws), frame(WsFrameType::text, "echo: over tls"));
    EXPECT_EQ(peer.server_names(), std::vector<std::string>{"localhost"});
    EXPECT_EQ(peer.targets(), std::vector<std::string>{"/secure"});
}

TEST_F(SecureWebSocketTest, AnAddressIsCheckedAgainstTheCertificateAndSentWithoutSni) {
    TlsTestPeer peer({"DNS:localhost", "IP:127.0.0.1"});
    auto ws = open("wss://127.0.0.1:" + std::to_string(peer.port()) + "/", trusting(peer));
    ASSERT_TRUE(ws) << ws.error();
    EXPECT_EQ(peer.server_names(), std::vector<std::string>{""});
}

TEST_F(SecureWebSocketTest, ATrustedCertificateForAnotherHostIsRefused) {
    TlsTestPeer peer({"DNS:feed.example.com"});
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        auto ws = open("wss://" + host + ":" + std::to_string(peer.port()) + "/", trusting(peer));
        ASSERT_FALSE(ws) << host << " accepted a certificate that does not name it";
        EXPECT_NE(ws.error().find("TLS handshake with " + host + " failed"), std::string::npos) << ws.error();
    }
}

}  // namespace
}  // namespace vexarin::net
