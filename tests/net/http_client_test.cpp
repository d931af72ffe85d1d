#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/async_test_util.hpp"
#include "net/address_policy.hpp"
#include "support/loopback_http_server.hpp"

namespace vexarin::net {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHttpServer;
namespace fake = vexarin::testing;

// Runs one request to completion on a private io_context.
core::Result<HttpResponse> run(core::Task<core::Result<HttpResponse>> task) {
    asio::io_context io;
    auto outcome = core::test::spawn(io, std::move(task));
    io.run();
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

HttpClientOptions quick(std::size_t cap = 1024 * 1024) {
    HttpClientOptions o;
    o.connect_timeout = 2s;
    o.total_timeout = 10s;
    o.max_body_bytes = cap;
    return o;
}

TEST(HttpClient, AnyStatusIsAResponseWithItsHeadersAndBody) {
    LoopbackHttpServer server;
    server.route("GET", "/created", [](const fake::HttpRequest&) {
        return fake::HttpResponse::text("made it", 201).with_header("X-Trace", "abc");
    });
    server.route("GET", "/down", [](const fake::HttpRequest&) {
        return fake::HttpResponse::text("later", 503);
    });
    HttpClient client(quick());

    auto created = run(client.get(server.url("/created")));
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_EQ(created->status, 201);
    EXPECT_TRUE(created->success());
    EXPECT_EQ(created->body, "made it");
    EXPECT_EQ(created->header("x-trace"), "abc");
    EXPECT_FALSE(created->header("x-missing").has_value());

    auto down = run(client.get(server.url("/down")));
    ASSERT_TRUE(down.ok()) << down.error();
    EXPECT_EQ(down->status, 503);
    EXPECT_FALSE(down->success());
    EXPECT_EQ(down->body, "later");
}

TEST(HttpClient, StatusTextHasTheStandardReason) {
    EXPECT_EQ(status_text(200), "200 OK");
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(429), "429 Too Many Requests");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    EXPECT_EQ(status_text(599), "599");
}

TEST(HttpClient, PostsJsonAndReadsJsonBack) {
    LoopbackHttpServer server;
    server.route("POST", "/rpc", [](const fake::HttpRequest& r) {
        return fake::HttpResponse::json({{"echo", r.json()},
                                         {"type", r.header("Content-Type").value_or("")},
                                         {"expect", r.header("Expect").has_value()}});
    });
    HttpClient client(quick());

    auto answer = run(client.post_json(server.url("/rpc"), core::Json{{"method", "getSlot"}, {"id", 7}}));
    ASSERT_TRUE(answer.ok()) << answer.error();
    auto doc = answer->json();
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_EQ((*doc)["echo"], (core::Json{{"id", 7}, {"method", "getSlot"}}));
    EXPECT_EQ((*doc)["type"], "application/json");
    EXPECT_EQ((*doc)["expect"], false);

    HttpResponse not_json;
    not_json.body = "<html>";
    EXPECT_FALSE(not_json.json().ok());
}

TEST(HttpClient, SendsTheUserAgentAndHeadersOnlyWhenGiven) {
    LoopbackHttpServer server;
    server.route("GET", "/", [](const fake::HttpRequest&) { return fake::HttpResponse::text("ok"); });

    HttpClientOptions named = quick();
    named.user_agent = "Vexarin/1.0";
    named.default_headers = {{"X-Api-Key", "k1"}};
    ASSERT_TRUE(run(HttpClient(named).get(server.url("/"), {{"X-Call", "c1"}})).ok());
    ASSERT_TRUE(run(HttpClient(quick()).get(server.url("/"))).ok());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("User-Agent"), "Vexarin/1.0");
    EXPECT_EQ(requests[0].header("X-Api-Key"), "k1");
    EXPECT_EQ(requests[0].header("X-Call"), "c1");
    EXPECT_FALSE(requests[1].header("User-Agent").has_value());
    EXPECT_FALSE(requests[1].header("X-Api-Key").has_value());
}

TEST(HttpClient, TheTotalTimeoutEndsARequestThatGetsNoAnswer) {
    LoopbackHttpServer server;
    server.route("GET", "/silent", [](const fake::HttpRequest&) {
        return fake::HttpResponse::close_without_answer().after(1h);
    });
    HttpClientOptions o = quick();
    o.total_timeout = 200ms;
    auto answer = run(HttpClient(o).get(server.url("/silent")));
    ASSERT_FALSE(answer.ok());
    EXPECT_TRUE(answer.error().starts_with("request timed out")) << answer.error();
}

TEST(HttpClient, ARequestsOwnLimitTakesThePlaceOfTheClients) {
    LoopbackHttpServer server;
    server.route("GET", "/silent", [](const fake::HttpRequest&) {
        return fake::HttpResponse::close_without_answer().after(1h);
    });
    server.route("GET", "/late", [](const fake::HttpRequest&) { return fake::HttpResponse::text("late").after(300ms); });
    HttpClientOptions o = quick();
    o.total_timeout = 1h;
    const HttpClient client(o);

    HttpRequest shorter;
    shorter.url = server.url("/silent");
    shorter.total_timeout = 200ms;
    auto ended = run(client.request(shorter));
    ASSERT_FALSE(ended.ok());
    EXPECT_TRUE(ended.error().starts_with("request timed out")) << ended.error();

    // Longer than the client's own limit, on the same client.
    o.total_timeout = 100ms;
    const HttpClient strict(o);
    HttpRequest longer;
    longer.url = server.url("/late");
    longer.total_timeout = 5s;
    auto answered = run(strict.request(longer));
    ASSERT_TRUE(answered.ok()) << answered.error();
    EXPECT_EQ(answered->body, "late");
    EXPECT_FALSE(run(strict.get(server.url("/late"))).ok()) << "without one, the client's limit holds";
}

// /hop/N redirects to /hop/N-1; /hop/0 answers.
void install_hops(LoopbackHttpServer& server) {
    server.set_fallback([](const fake::HttpRequest& r) {
        if (r.path == "/hop/0") return fake::HttpResponse::text("arrived");
        const int n = std::stoi(r.path.substr(5));
        return fake::HttpResponse::text("", 302).with_header("Location", "/hop/" + std::to_string(n - 1));
    });
}

TEST(HttpClient, FollowsAtMostThreeRedirects) {
    LoopbackHttpServer server;
    install_hops(server);

    HttpClientOptions generous = quick();
    generous.max_redirects = 10;  // asked for more than the cap
    HttpClient client(generous);
    EXPECT_EQ(client.options().max_redirects, kMaxRedirectsLimit);

    auto three = run(client.get(server.url("/hop/3")));
    ASSERT_TRUE(three.ok()) << three.error();
    EXPECT_EQ(three->status, 200);
    EXPECT_EQ(three->body, "arrived");

    auto four = run(client.get(server.url("/hop/4")));
    ASSERT_FALSE(four.ok());
    EXPECT_EQ(four.error(), "too many redirects (at most 3)");

    HttpClientOptions none = quick();
    none.max_redirects = 0;
    auto as_is = run(HttpClient(none).get(server.url("/hop/1")));
    ASSERT_TRUE(as_is.ok()) << as_is.error();
    EXPECT_EQ(as_is->status, 302);
    EXPECT_EQ(as_is->header("Location"), "/hop/0");
}

TEST(HttpClient, RefusesABodyBeyondTheCap) {
    LoopbackHttpServer server;
    server.route("GET", "/exact", [](const fake::HttpRequest&) {
        return fake::HttpResponse::text(std::string(1000, 'x'));
    });
    server.route("GET", "/over", [](const fake::HttpRequest&) {
        return fake::HttpResponse::text(std::string(1001, 'x'));
    });
    // Without a length announced, the cap has to catch it while reading.
    server.route("GET", "/unannounced", [](const fake::HttpRequest&) {
        return fake::HttpResponse::raw_bytes("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(5000, 'y'));
    });
    HttpClient client(quick(1000));

    auto exact = run(client.get(server.url("/exact")));
    ASSERT_TRUE(exact.ok()) << exact.error();
    EXPECT_EQ(exact->body.size(), 1000u);

    for (const char* path : {"/over", "/unannounced"}) {
        auto over = run(client.get(server.url(path)));
        ASSERT_FALSE(over.ok()) << path;
        EXPECT_EQ(over.error(), "response body exceeds 1000 bytes") << path;
    }
}

TEST(HttpClient, SpeaksOnlyHttpAndHttps) {
    LoopbackHttpServer server;
    server.route("GET", "/to-file", [](const fake::HttpRequest&) {
        return fake::HttpResponse::text("", 302).with_header("Location", "file:///etc/hostname");
    });
    HttpClient client(quick());

    auto ftp = run(client.get("ftp://127.0.0.1:1/file"));
    ASSERT_FALSE(ftp.ok());
    EXPECT_TRUE(ftp.error().starts_with("unsupported protocol")) << ftp.error();

    auto redirected = run(client.get(server.url("/to-file")));
    ASSERT_FALSE(redirected.ok());
    EXPECT_TRUE(redirected.error().starts_with("unsupported protocol")) << redirected.error();
}

TEST(HttpClient, PublicOnlyClientsNeverConnectToTheMachineItself) {
    LoopbackHttpServer server;
    server.route("GET", "/", [](const fake::HttpRequest&) { return fake::HttpResponse::text("secret"); });
    HttpClientOptions o = quick();
    o.public_addresses_only = true;

    auto answer = run(HttpClient(o).get(server.url("/")));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "destination address not allowed");
    EXPECT_EQ(server.connection_count(), 0u);
}

core::Task<void> fetch_into(const HttpClient& client, std::string url, std::vector<std::string>& bodies) {
    auto r = co_await client.get(std::move(url));
    bodies.push_back(r ? r->body : "error: " + r.error());
}

TEST(HttpClient, OneClientServesManyConcurrentRequests) {
    LoopbackHttpServer server;
    server.set_fallback([](const fake::HttpRequest& r) { return fake::HttpResponse::text(r.path); });
    HttpClient client(quick());
    asio::io_context io;
    std::vector<std::string> bodies;
    for (int i = 0; i < 16; ++i) {
        asio::co_spawn(io, fetch_into(client, server.url("/n" + std::to_string(i)), bodies), asio::detached);
    }
    io.run();
    ASSERT_EQ(bodies.size(), 16u);
    std::sort(bodies.begin(), bodies.end());
    for (const auto& b : bodies) EXPECT_TRUE(b.starts_with("/n")) << b;
    EXPECT_EQ(std::unique(bodies.begin(), bodies.end()), bodies.end());
}

TEST(AddressPolicy, OnlyPublicUnicastAddressesPass) {
    struct Case {
        const char* address;
        bool is_public;
    };
    const Case cases[] = {
        {"8.8.8.8", true},        {"1.1.1.1", true},          {"100.63.255.255", true}, {"172.32.0.1", true},
        {"127.0.0.1", false},     {"10.1.2.3", false},        {"172.16.0.1", false},    {"172.31.255.255", false},
        {"192.168.1.1", false},   {"169.254.169.254", false}, {"100.64.0.1", false},    {"0.0.0.0", false},
        {"224.0.0.1", false},     {"255.255.255.255", false}, {"2606:4700::1111", true}, {"::1", false},
        {"::", false},            {"fe80::1", false},         {"fd00::1", false},       {"ff02::1", false},
        {"::ffff:127.0.0.1", false}, {"::ffff:8.8.8.8", true}, {"64:ff9b::a00:1", false}, {"not an ip", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_public_address_text(c.address), c.is_public) << c.address;
}

}  // namespace
}  // namespace vexarin::net
