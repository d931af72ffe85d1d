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

// A peer that sends every request elsewhere: to `target` with the same path
// and query, as a moved service would.
void redirect_all_to(LoopbackHttpServer& server, const LoopbackHttpServer& target, unsigned status = 307) {
    server.set_fallback([&target, status](const fake::HttpRequest& r) {
        return fake::HttpResponse::text("", status).with_header("Location", target.base_url() + r.target);
    });
}

TEST(HttpClient, ARequestWithACredentialFollowsNoRedirectToAnotherOrigin) {
    LoopbackHttpServer moved;
    LoopbackHttpServer elsewhere;
    redirect_all_to(moved, elsewhere);
    elsewhere.set_fallback([](const fake::HttpRequest&) { return fake::HttpResponse::text("elsewhere"); });
    struct Case {
        const char* name;
        bool client_carries_credentials;
        std::string url;
        HttpHeaders headers;
        bool followed;
    };
    const std::string userinfo = "http://user:pw@127.0.0.1:" + std::to_string(moved.port()) + "/away";
    const std::vector<Case> cases = {
        {"a client of credentials", true, moved.url("/away"), {}, false},
        {"a key header", false, moved.url("/v1/messages"), {{"x-api-key", "sk-1"}}, false},
        {"a Gemini key header", false, moved.url("/v1/models"), {{"x-goog-api-key", "AIza-1"}}, false},
        {"a bearer token", false, moved.url("/v1/chat"), {{"Authorization", "Bearer sk-2"}}, false},
        {"a key in the query", false, moved.url("/?api-key=helius-1"), {}, false},
        {"a token in the query", false, moved.url("/get?format=json&access_token=t-1"), {}, false},
        {"user info", false, userinfo, {}, false},
        {"nothing of the user's", false, moved.url("/doc.json?tokenId=5"), {{"X-Trace", "abc"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClientOptions o = quick();
        o.carries_credentials = c.client_carries_credentials;
        HttpRequest request;
        request.method = "POST";
        request.url = c.url;
        request.headers = c.headers;
        request.body = R"({"q":1})";
        const std::size_t before = elsewhere.request_count();
        auto answer = run(HttpClient(o).request(request));
        if (!c.followed) {
            ASSERT_FALSE(answer.ok());
            EXPECT_EQ(answer.error(), kRedirectRefused);
            EXPECT_EQ(elsewhere.request_count(), before) << "nothing reaches the other origin";
            continue;
        }
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(answer->body, "elsewhere");
        ASSERT_EQ(elsewhere.request_count(), before + 1);
        const auto there = elsewhere.requests().back();
        EXPECT_EQ(there.method, "POST");
        EXPECT_EQ(there.body, R"({"q":1})");
        EXPECT_FALSE(there.header("X-Trace").has_value()) << "the request's own headers stay behind";
    }
}

TEST(HttpClient, ARedirectWithinTheOriginKeepsTheCredentialAndChangesTheMethodAsBrowsersDo) {
    LoopbackHttpServer server;
    for (const char* method : {"GET", "POST"}) {
        server.route(method, "/echo", [](const fake::HttpRequest& r) {
            return fake::HttpResponse::json({{"method", r.method},
                                             {"body", r.body},
                                             {"key", r.header("x-api-key").value_or("")}});
        });
    }
    server.set_fallback([](const fake::HttpRequest& r) {
        return fake::HttpResponse::text("", std::stoul(r.path.substr(3))).with_header("Location", "/echo");
    });
    struct Case {
        unsigned status;
        const char* method;
        const char* body;
    };
    for (const Case c : {Case{301, "GET", ""}, Case{302, "GET", ""}, Case{303, "GET", ""}, Case{307, "POST", "{}"},
                         Case{308, "POST", "{}"}}) {
        SCOPED_TRACE(c.status);
        auto answer = run(HttpClient(quick()).post_json(server.url("/r/" + std::to_string(c.status)),
                                                        core::Json::object(), {{"x-api-key", "sk-same"}}));
        ASSERT_TRUE(answer.ok()) << answer.error();
        auto doc = answer->json();
        ASSERT_TRUE(doc.ok()) << doc.error();
        EXPECT_EQ((*doc)["method"], c.method);
        EXPECT_EQ((*doc)["body"], c.body);
        EXPECT_EQ((*doc)["key"], "sk-same");
    }
}

TEST(HttpClient, OriginsAndCredentialsAsTheRedirectRuleSeesThem) {
    struct SameOrigin {
        const char* a;
        const char* b;
        bool same;
    };
    for (const auto& c : {
             SameOrigin{"https://api.example.com/v1", "https://api.example.com/v2?x=1", true},
             SameOrigin{"https://API.Example.com/v1", "https://api.example.com:443/", true},
             SameOrigin{"http://127.0.0.1:8899/", "http://127.0.0.1:8899/moved", true},
             SameOrigin{"https://api.example.com/v1", "http://api.example.com/v1", false},  // to http
             SameOrigin{"https://api.example.com/", "https://api.example.com:8443/", false},
             SameOrigin{"https://api.example.com/", "https://evil.example/", false},
             SameOrigin{"https://api.example.com/", "https://api.example.com.evil.example/", false},
             SameOrigin{"https://api.example.com/", "https://evil.example/?https://api.example.com/", false},
             SameOrigin{"http://127.0.0.1:1/", "http://127.0.0.1:2/", false},
             SameOrigin{"not a url", "not a url", false},
         }) {
        EXPECT_EQ(same_origin(c.a, c.b), c.same) << c.a << " -> " << c.b;
    }
    struct Credential {
        const char* url;
        HttpHeaders headers;
        bool carries;
    };
    for (const auto& c : {
             Credential{"https://h.example/?api-key=k", {}, true},
             Credential{"https://h.example/get?format=json&key=k", {}, true},
             Credential{"https://h.example/?apiKey=k", {}, true},
             Credential{"https://h.example/?pinataGatewayToken=k", {}, true},
             Credential{"https://u:p@h.example/", {}, true},
             Credential{"https://h.example/", {{"Authorization", "Bearer k"}}, true},
             Credential{"https://h.example/", {{"Proxy-Authorization", "Basic k"}}, true},
             Credential{"https://h.example/", {{"Cookie", "s=k"}}, true},
             Credential{"https://h.example/", {{"X-Api-Key", "k"}}, true},
             Credential{"https://h.example/", {{"x-auth-token", "k"}}, true},
             Credential{"https://h.example/doc.json?tokenId=5&keys=2", {}, false},
             Credential{"https://h.example/", {{"Content-Type", "application/json"}, {"anthropic-version", "1"}}, false},
         }) {
        EXPECT_EQ(carries_credential(c.url, c.headers), c.carries) << c.url;
    }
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
