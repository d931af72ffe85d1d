#include "shell/ipc_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/thread_pool.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/json.hpp"
#include "core/json_limits.hpp"
#include "core/oneshot.hpp"
#include "shell/app_handle.hpp"
#include "shell/asset_server.hpp"
#include "shell/csp.hpp"
#include "shell/event_hub.hpp"
#include "shell/headless_host.hpp"
#include "app/inline_commands.hpp"
#include "shell/plugins.hpp"
#include "shell/router.hpp"
#include "shell/window_sessions.hpp"
#include "strategy/status.hpp"
#include "support/blocking_beast_client.hpp"
#include "support/raw_connection.hpp"
#include "support/recording_opener.hpp"

namespace vexarin::shell {
namespace {

namespace vt = vexarin::testing;
namespace websocket = boost::beast::websocket;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using core::Json;
using core::OrderedJson;
using core::Result;
using core::Task;

constexpr auto kWaitLimit = std::chrono::seconds(30);

// encodeURIComponent, as the bridge names commands in the path.
std::string uri_component(std::string_view text) {
    static constexpr std::string_view kKept = "-_.!~*'()";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || kKept.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            out += fmt::format("%{:02X}", byte);
        }
    }
    return out;
}

Json parse(std::string_view text) {
    auto json = core::parse_json(text);
    EXPECT_TRUE(json.ok()) << "not JSON: " << text;
    return json.ok() ? *json : Json();
}

std::string hello(std::string_view secret) { return core::dump_json(Json{{"type", "hello"}, {"secret", secret}}); }

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The policy's sources for one directive.
std::vector<std::string> csp_sources(const vt::ClientResponse& res, std::string_view directive) {
    const auto header = res.header("Content-Security-Policy");
    EXPECT_TRUE(header.has_value());
    if (!header) return {};
    const CspPolicy policy = CspPolicy::parse(*header);
    const CspDirective* d = policy.find(directive);
    EXPECT_NE(d, nullptr) << directive << " in " << *header;
    return d ? d->sources : std::vector<std::string>{};
}

// Nonces differ per response; everything else must not.
std::string mask_nonces(const std::string& text) {
    static const std::regex nonce(R"((nonce-|nonce=")[0-9]+)");
    return std::regex_replace(text, nonce, "$1N");
}

// Payloads a native listener was called with, in call order. Shared with the
// listener, which may run on the runtime after the test body has moved on.
class PayloadRecorder : public std::enable_shared_from_this<PayloadRecorder> {
public:
    static std::shared_ptr<PayloadRecorder> make() { return std::make_shared<PayloadRecorder>(); }

    NativeListener listener() {
        return [self = shared_from_this()](const Json& payload) {
            {
                std::lock_guard lock(self->mutex_);
                self->seen_.push_back(payload);
            }
            self->changed_.notify_all();
        };
    }

    // Waits until `count` payloads arrived; what arrived by then otherwise.
    std::vector<Json> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kWaitLimit, [&] { return seen_.size() >= count; });
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json> seen_;
};

// ---------------------------------------------------------------- fixture

// The server on a two-thread runtime, with a few commands of the kinds the
// program registers, and a blocking client in the test thread.
class IpcServerTest : public ::testing::Test {
protected:
    explicit IpcServerTest(IpcServer::Limits limits = {}) {
        router_->add_async("get_trade", []() -> Task<OrderedJson> {
            // Members deliberately out of byte order: the reply must keep them as written.
            co_return OrderedJson{{"zebra", 1}, {"apple", OrderedJson::array({1, 2})}, {"mango", {{"b", 1}, {"a", 2}}}};
        });
        router_->add_async("refuse_trade", []() -> Task<Result<int>> {
            co_return Result<int>::failure("the \"trade\" is closed — übrigens");
        });
        router_->add_async("needs_mint", {"mint"}, [](std::string mint) -> Task<std::string> { co_return mint; });
        router_->add_async("count_calls", [calls = calls_]() -> Task<int> { co_return ++*calls; });
        router_->add_async("wait_for_gate", [gate = gate_]() -> Task<Result<std::string>> {
            auto opened = co_await gate->rx.receive();
            if (!opened) co_return opened.take_error();
            co_return std::string("through");
        });
        app::register_inline_commands(*router_);

        auto started = IpcServer::start(pool_.get_executor(), 0, {router_, app_, sessions_, limits});
        if (started) {
            server_ = *started;
        } else {
            start_error_ = started.error();
        }
    }

    ~IpcServerTest() override {
        if (server_) server_->stop();
        pool_.stop();
        pool_.join();
    }

    void SetUp() override { ASSERT_TRUE(server_) << start_error_; }

    std::uint16_t port() const { return server_->port(); }
    std::string own_origin() const { return fmt::format("http://127.0.0.1:{}", port()); }

    static void expect_no_cors(const vt::ClientResponse& res) {
        for (const auto& [name, value] : res.headers) {
            EXPECT_THAT(upper(name), ::testing::Not(StartsWith("ACCESS-CONTROL-"))) << name << ": " << value;
        }
    }

    // One request on a connection of its own. Every answer is checked for CORS headers here.
    vt::ClientResponse http_once(const vt::ClientRequest& request) {
        vt::BlockingHttpConnection connection(port());
        auto res = connection.send(request);
        EXPECT_TRUE(res.ok()) << request.method << " " << request.target << ": " << (res.ok() ? "" : res.error());
        if (!res.ok()) return {};
        expect_no_cors(*res);
        return std::move(res).value();
    }

    static vt::ClientRequest session_request(const std::string& code) {
        return {.method = "POST",
                .target = "/session",
                .headers = {{"Content-Type", "application/json"}},
                .body = core::dump_json(Json{{"code", code}})};
    }

    static vt::ClientRequest ipc_request(std::string_view command, std::string body, const std::string& secret) {
        return {.method = "POST",
                .target = "/ipc/" + uri_component(command),
                .headers = {{"Content-Type", "application/json"}, {"X-Vexarin-Session", secret}},
                .body = std::move(body)};
    }

    // A window's secret, fetched the way its page does: launch code, then /session.
    std::string open_session(const std::string& label) {
        const vt::ClientResponse res = http_once(session_request(sessions_->issue_launch_code(label)));
        EXPECT_EQ(res.status, 200u) << res.body;
        return core::get_string(parse(res.body), "secret").value_or("");
    }
    const std::string& main_secret() {
        if (main_secret_.empty()) main_secret_ = open_session(kMainWindow);
        return main_secret_;
    }

    // The reply text of one command call; the HTTP status of a command reply is always 200.
    std::string invoke_text(std::string_view command, std::string body = "{}", std::string secret = {}) {
        if (secret.empty()) secret = main_secret();
        const vt::ClientResponse res = http_once(ipc_request(command, std::move(body), secret));
        EXPECT_EQ(res.status, 200u) << command << ": " << res.body;
        EXPECT_THAT(res.header("Content-Type").value_or(""), HasSubstr("application/json"));
        return res.body;
    }
    Json invoke(std::string_view command, std::string body = "{}", std::string secret = {}) {
        return parse(invoke_text(command, std::move(body), std::move(secret)));
    }

    // An event page that said hello and was welcomed.
    std::unique_ptr<vt::BlockingWebSocket> open_page(const std::string& secret) {
        auto page = std::make_unique<vt::BlockingWebSocket>();
        const auto ec = page->connect(port(), "/events", {{"Origin", own_origin()}});
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_FALSE(page->send(hello(secret)));
        EXPECT_EQ(next_text(*page), R"({"type":"welcome"})");
        return page;
    }

    static std::string next_text(vt::BlockingWebSocket& page) {
        auto message = page.read();
        EXPECT_FALSE(message.error) << message.error.message();
        return message.text;
    }
    static Json next_json(vt::BlockingWebSocket& page) { return parse(next_text(page)); }

    static void listen(vt::BlockingWebSocket& page, int id, std::string_view event) {
        ASSERT_FALSE(page.send(core::dump_json(Json{{"type", "listen"}, {"id", id}, {"event", event}})));
        EXPECT_EQ(next_text(page), fmt::format(R"({{"type":"ack","id":{}}})", id));
    }
    static void unlisten(vt::BlockingWebSocket& page, int id) {
        ASSERT_FALSE(page.send(core::dump_json(Json{{"type", "unlisten"}, {"id", id}})));
        EXPECT_EQ(next_text(page), fmt::format(R"({{"type":"ack","id":{}}})", id));
    }
    static Json event(std::string_view name, const Json& payload) {
        return Json{{"type", "event"}, {"event", name}, {"payload", payload}};
    }

    // Holds wait_for_gate until the test opens it.
    struct Gate {
        Gate() : Gate(core::oneshot<void>()) {}
        explicit Gate(std::pair<core::OneshotSender<void>, core::OneshotReceiver<void>> channel)
            : tx(std::move(channel.first)), rx(std::move(channel.second)) {}
        core::OneshotSender<void> tx;
        core::OneshotReceiver<void> rx;
    };

    // Declared first so it goes last: the tasks it still holds own parts of the server.
    asio::thread_pool pool_{2};
    std::shared_ptr<EventHub> hub_ = std::make_shared<EventHub>(pool_.get_executor());
    std::shared_ptr<AppHandle> app_ = std::make_shared<AppHandle>(
        pool_.get_executor(), hub_, std::make_shared<HeadlessWindowHost>(), std::make_shared<ManagedState>());
    std::shared_ptr<CommandRouter> router_ = std::make_shared<CommandRouter>();
    std::shared_ptr<WindowSessions> sessions_ = std::make_shared<WindowSessions>();
    std::shared_ptr<std::atomic<int>> calls_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::shared_ptr<IpcServer> server_;
    std::string start_error_;
    std::string main_secret_;
};

// ---------------------------------------------------------------- sessions

TEST_F(IpcServerTest, LaunchCodeIsTradedOnceForTheWindowsSecret) {
    const std::string code = sessions_->issue_launch_code(kMainWindow);

    const vt::ClientResponse first = http_once(session_request(code));
    ASSERT_EQ(first.status, 200u) << first.body;
    EXPECT_EQ(first.header("Cache-Control"), "no-store");
    const std::string secret = core::get_string(parse(first.body), "secret").value_or("");
    EXPECT_EQ(sessions_->window_for_secret(secret), std::optional<std::string>(kMainWindow));
    EXPECT_NE(secret, code);

    const vt::ClientResponse again = http_once(session_request(code));
    EXPECT_EQ(again.status, 403u);
    EXPECT_THAT(again.body, ::testing::Not(HasSubstr(secret)));

    // The secret works; the code does not stand in for it.
    EXPECT_EQ(invoke("count_calls", "{}", secret), parse(R"({"ok":true,"value":1})"));
    EXPECT_EQ(http_once(ipc_request("count_calls", "{}", code)).status, 401u);
}

TEST_F(IpcServerTest, SessionRefusesUnknownOrMalformedCodes) {
    const std::string issued = sessions_->issue_launch_code(kMainWindow);
    const std::pair<const char*, std::string> cases[] = {
        {"unknown code", core::dump_json(Json{{"code", random_token()}})},
        {"code in upper case", core::dump_json(Json{{"code", upper(issued)}})},
        {"code not a string", R"({"code":12345})"},
        {"no code", "{}"},
        {"not an object", core::dump_json(Json::array({issued}))},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        vt::ClientRequest request = session_request("");
        request.body = body;
        EXPECT_EQ(http_once(request).status, 403u);
    }
    // None of that used the real code up.
    EXPECT_EQ(http_once(session_request(issued)).status, 200u);
}

// ---------------------------------------------------------------- commands

TEST_F(IpcServerTest, CommandRepliesComeInTheEnvelope) {
    // A record keeps the order its members were written in.
    EXPECT_EQ(invoke_text("get_trade"),
              R"({"ok":true,"value":{"zebra":1,"apple":[1,2],"mango":{"b":1,"a":2}}})");
    // An inline command answers through the same envelope.
    EXPECT_EQ(invoke_text("strategy_status"),
              R"({"ok":true,"value":)" + core::dump_json(strategy::get_status()) + "}");
    EXPECT_EQ(invoke("needs_mint", R"({"mint":"So11111111111111111111111111111111111111112"})"),
              parse(R"({"ok":true,"value":"So11111111111111111111111111111111111111112"})"));

    struct Failure {
        const char* command;
        const char* body;
        std::string error;
    };
    const Failure failures[] = {
        {"refuse_trade", "{}", "the \"trade\" is closed — übrigens"},
        {"nope", "{}", "Command nope not found"},
        {"Get_Trade", "{}", "Command Get_Trade not found"},
        {"needs_mint", "{}", "invalid args `mint` for command `needs_mint`: command needs_mint missing required key mint"},
        {"needs_mint", R"({"mint":5})",
         "invalid args `mint` for command `needs_mint`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(std::string(f.command) + " " + f.body);
        EXPECT_EQ(invoke(f.command, f.body), (Json{{"ok", false}, {"error", f.error}}));
    }
}

TEST_F(IpcServerTest, SlowCommandDoesNotHoldUpAnotherConnection) {
    vt::BlockingHttpConnection slow(port());
    ASSERT_TRUE(slow.write(ipc_request("wait_for_gate", "{}", main_secret())).ok());

    EXPECT_EQ(invoke("count_calls"), parse(R"({"ok":true,"value":1})"));

    gate_->tx.send();
    auto res = slow.read();
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->body, R"({"ok":true,"value":"through"})");
}

// ---------------------------------------------------------------- access

void set_header(vt::ClientRequest& request, std::string name, std::string value) {
    std::erase_if(request.headers, [&](const auto& h) { return vt::header_name_equals(h.first, name); });
    request.headers.emplace_back(std::move(name), std::move(value));
}
void drop_header(vt::ClientRequest& request, std::string_view name) {
    std::erase_if(request.headers, [&](const auto& h) { return vt::header_name_equals(h.first, name); });
}

// Who may reach a command, and with what.
class IpcAccess : public IpcServerTest {};

struct Refusal {
    const char* name;
    unsigned status;
    // Turns a request that would run count_calls into one that must not.
    std::function<void(vt::ClientRequest&)> spoil;
};

TEST_F(IpcAccess, RefusedRequestsNeverReachTheCommand) {
    using R = vt::ClientRequest;
    auto set_secret = [](R& r, std::string secret) { set_header(r, "X-Vexarin-Session", std::move(secret)); };
    const Refusal cases[] = {
        {"no secret", 401, [](R& r) { drop_header(r, "X-Vexarin-Session"); }},
        {"empty secret", 401, [&](R& r) { set_secret(r, ""); }},
        {"wrong secret", 401, [&](R& r) { set_secret(r, random_token()); }},
        {"secret in upper case", 401, [&](R& r) { set_secret(r, upper(main_secret())); }},
        {"a launch code for a secret", 401, [&](R& r) { set_secret(r, sessions_->issue_launch_code("spare")); }},
        {"foreign host", 403, [&](R& r) { r.host = fmt::format("evil.example:{}", port()); }},
        {"loopback host, other port", 403, [](R& r) { r.host = "127.0.0.1:1"; }},
        {"host without port", 403, [](R& r) { r.host = "127.0.0.1"; }},
        {"no host", 403, [](R& r) { r.host = ""; }},
        {"foreign origin", 403, [](R& r) { set_header(r, "Origin", "http://evil.example"); }},
        {"null origin", 403, [](R& r) { set_header(r, "Origin", "null"); }},
        {"own address, other scheme", 403,
         [&](R& r) { set_header(r, "Origin", fmt::format("https://127.0.0.1:{}", port())); }},
        {"loopback origin, other port", 403, [](R& r) { set_header(r, "Origin", "http://127.0.0.1:1"); }},
        {"foreign preflight", 403,
         [](R& r) {
             r.method = "OPTIONS";
             r.body.clear();
             set_header(r, "Origin", "http://evil.example");
             set_header(r, "Access-Control-Request-Method", "POST");
             set_header(r, "Access-Control-Request-Headers", "content-type,x-vexarin-session");
         }},
        {"text body", 415, [](R& r) { set_header(r, "Content-Type", "text/plain"); }},
        {"form body", 415, [](R& r) { set_header(r, "Content-Type", "application/x-www-form-urlencoded"); }},
        {"no content type", 415, [](R& r) { drop_header(r, "Content-Type"); }},
        {"body not JSON", 400, [](R& r) { r.body = "count=1"; }},
        {"empty body", 400, [](R& r) { r.body = ""; }},
        {"body with trailing bytes", 400, [](R& r) { r.body = "{} {}"; }},
        {"GET", 405, [](R& r) { r.method = "GET"; }},
        {"PUT", 405, [](R& r) { r.method = "PUT"; }},
        {"OPTIONS", 405, [](R& r) { r.method = "OPTIONS"; }},
        {"own preflight", 405,
         [&](R& r) {
             r.method = "OPTIONS";
             r.body.clear();
             set_header(r, "Origin", own_origin());
             set_header(r, "Access-Control-Request-Method", "POST");
             set_header(r, "Access-Control-Request-Headers", "content-type,x-vexarin-session");
         }},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        vt::ClientRequest request = ipc_request("count_calls", "{}", main_secret());
        c.spoil(request);
        const vt::ClientResponse res = http_once(request);  // checks for CORS headers too
        EXPECT_EQ(res.status, c.status) << res.body;
        EXPECT_THAT(res.body, ::testing::Not(HasSubstr("\"ok\"")));
        EXPECT_THAT(res.body, ::testing::Not(HasSubstr(main_secret())));
    }
    EXPECT_EQ(calls_->load(), 0);

    // The same request unspoiled does run: the zero above means something.
    EXPECT_EQ(invoke("count_calls"), parse(R"({"ok":true,"value":1})"));
}

TEST_F(IpcAccess, AcceptedVariantsOfAGoodRequest) {
    using R = vt::ClientRequest;
    const std::pair<const char*, std::function<void(R&)>> cases[] = {
        {"as sent by the page", [](R&) {}},
        {"localhost host", [this](R& r) { r.host = fmt::format("localhost:{}", port()); }},
        {"own origin", [this](R& r) { set_header(r, "Origin", own_origin()); }},
        {"localhost origin", [this](R& r) { set_header(r, "Origin", fmt::format("http://localhost:{}", port())); }},
        {"JSON with a charset", [](R& r) { set_header(r, "Content-Type", "application/json; charset=utf-8"); }},
        {"JSON type in capitals", [](R& r) { set_header(r, "Content-Type", "Application/JSON"); }},
        {"command name not encoded", [](R& r) { r.target = "/ipc/count_calls"; }},
    };
    int expected = 0;
    for (const auto& [name, adjust] : cases) {
        SCOPED_TRACE(name);
        vt::ClientRequest request = ipc_request("count_calls", "{}", main_secret());
        adjust(request);
        const vt::ClientResponse res = http_once(request);
        EXPECT_EQ(res.status, 200u) << res.body;
        EXPECT_EQ(parse(res.body), (Json{{"ok", true}, {"value", ++expected}}));
    }
}

TEST_F(IpcAccess, RequestsAfterARefusalOnTheSameConnection) {
    // A refused command leaves the page's connection usable; a foreign Host or
    // Origin ends the connection, and the answer says so.
    vt::BlockingHttpConnection connection(port());
    vt::ClientRequest no_secret = ipc_request("count_calls", "{}", "");
    drop_header(no_secret, "X-Vexarin-Session");
    auto refused = connection.send(no_secret);
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_EQ(refused->status, 401u);
    EXPECT_TRUE(refused->keep_alive);

    auto good = connection.send(ipc_request("count_calls", "{}", main_secret()));
    ASSERT_TRUE(good.ok()) << good.error();
    EXPECT_EQ(good->body, R"({"ok":true,"value":1})");

    vt::ClientRequest foreign = ipc_request("count_calls", "{}", main_secret());
    foreign.host = "evil.example";
    auto forbidden = connection.send(foreign);
    ASSERT_TRUE(forbidden.ok()) << forbidden.error();
    EXPECT_EQ(forbidden->status, 403u);
    EXPECT_FALSE(forbidden->keep_alive);
    EXPECT_EQ(calls_->load(), 1);
}

// ---------------------------------------------------------------- plugins

std::string url_args(std::string_view url) { return core::dump_json(Json{{"url", url}}); }

TEST_F(IpcServerTest, OpenerRunsForWebLinksFromTheMainWindowOnly) {
    vt::RecordingOpener opener;
    const std::string splash = open_session(kSplashWindow);

    for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "vexarin://settings", "/etc/passwd"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(invoke("plugin:opener|open_url", url_args(url)),
                  (Json{{"ok", false}, {"error", std::string("Not allowed to open url ") + url}}));
    }
    EXPECT_EQ(invoke("plugin:opener|open_url", url_args("https://example.com/from-splash"), splash),
              (Json{{"ok", false},
                    {"error", "plugin:opener|open_url not allowed on window \"splashscreen\", allowed windows: main"}}));

    const std::string link = "https://example.com/pair?a=1&b=two words";
    EXPECT_EQ(invoke_text("plugin:opener|open_url", url_args(link)), R"({"ok":true,"value":null})");
    // The link arrives as one argument; nothing refused before it was ever run.
    EXPECT_EQ(opener.wait_for_line(link), link + "\n");
}

TEST_F(IpcServerTest, PluginCommandsOutsideTheCapabilityAreRefused) {
    const std::string splash = open_session(kSplashWindow);
    struct Case {
        const char* command;
        const char* body;
        bool from_splash;
        std::string error;
    };
    auto none = [](std::string_view c) { return std::string(c) + " not allowed. Permissions associated with this command: none"; };
    auto not_here = [](std::string_view c) {
        return std::string(c) + " not allowed on window \"splashscreen\", allowed windows: main";
    };
    const Case cases[] = {
        {"plugin:notification|notify", R"({"title":"t","body":"b"})", false, none("plugin:notification|notify")},
        {"plugin:clipboard-manager|read_text", "{}", false, none("plugin:clipboard-manager|read_text")},
        {"plugin:clipboard-manager|write_text", R"({"text":"x"})", false, none("plugin:clipboard-manager|write_text")},
        {"plugin:notification|notify", R"({"title":"t","body":"b"})", true, none("plugin:notification|notify")},
        {"plugin:event|emit", R"({"event":"x"})", true, not_here("plugin:event|emit")},
        {"plugin:event|listen", R"({"event":"x"})", true, not_here("plugin:event|listen")},
        {"plugin:shell|open", R"({"path":"https://example.com"})", true, not_here("plugin:shell|open")},
        {"plugin:window|title", "{}", true, not_here("plugin:window|title")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.from_splash ? " from the splash" : " from main"));
        EXPECT_EQ(invoke(c.command, c.body, c.from_splash ? splash : main_secret()),
                  (Json{{"ok", false}, {"error", c.error}}));
    }
}

TEST_F(IpcServerTest, PageEmitReachesPagesAndNativeListeners) {
    auto recorder = PayloadRecorder::make();
    app_->listen("page-said", recorder->listener());
    auto page = open_page(main_secret());
    listen(*page, 1, "page-said");

    // Refused from the splash window: nobody hears it.
    const std::string splash = open_session(kSplashWindow);
    EXPECT_EQ(invoke("plugin:event|emit", R"({"event":"page-said","payload":{"from":"splash"}})", splash)["ok"], false);

    EXPECT_EQ(invoke_text("plugin:event|emit", R"({"event":"page-said","payload":{"from":"main"}})"),
              R"({"ok":true,"value":null})");
    EXPECT_EQ(next_json(*page), event("page-said", {{"from", "main"}}));
    EXPECT_EQ(recorder->wait_for(1), (std::vector<Json>{Json{{"from", "main"}}}));

    // No payload is a null payload; no event name is the usual missing-key refusal.
    EXPECT_EQ(invoke_text("plugin:event|emit", R"({"event":"page-said"})"), R"({"ok":true,"value":null})");
    EXPECT_EQ(next_json(*page), event("page-said", nullptr));
    EXPECT_EQ(invoke("plugin:event|emit", R"({"payload":1})"),
              (Json{{"ok", false},
                    {"error", "invalid args `event` for command `emit`: command emit missing required key event"}}));
}

// ---------------------------------------------------------------- events

TEST_F(IpcServerTest, EventSocketWithoutAProvenSecretIsClosed) {
    const std::string unredeemed = sessions_->issue_launch_code("spare");
    const std::pair<const char*, std::string> cases[] = {
        {"listen before hello", R"({"type":"listen","id":1,"event":"tick"})"},
        {"hello without secret", R"({"type":"hello"})"},
        {"hello with a wrong secret", hello(random_token())},
        {"hello with a launch code", hello(unredeemed)},
        {"hello with the secret in upper case", hello(upper(main_secret()))},
        {"hello with the secret as a number", R"({"type":"hello","secret":1})"},
    };
    for (const auto& [name, first] : cases) {
        SCOPED_TRACE(name);
        vt::BlockingWebSocket page;
        ASSERT_FALSE(page.connect(port(), "/events", {{"Origin", own_origin()}}));
        ASSERT_FALSE(page.send(first));
        const auto message = page.read();
        EXPECT_EQ(message.error, websocket::error::closed) << message.error.message() << " " << message.text;
        EXPECT_EQ(page.close_code(), static_cast<std::uint16_t>(websocket::close_code::policy_error));
    }

    vt::BlockingWebSocket garbage;
    ASSERT_FALSE(garbage.connect(port(), "/events"));
    ASSERT_FALSE(garbage.send("hello?"));
    EXPECT_TRUE(garbage.read().error);
}

TEST_F(IpcServerTest, EventSocketUpgradeRefusedForForeignPagesAndOtherPaths) {
    const std::tuple<const char*, std::string, vt::HeaderList, unsigned> cases[] = {
        {"foreign origin", "/events", {{"Origin", "http://evil.example"}}, 403},
        {"foreign host", "/events", {{"Host", fmt::format("evil.example:{}", port())}}, 403},
        {"other path", "/socket", {}, 404},
    };
    for (const auto& [name, target, headers, status] : cases) {
        SCOPED_TRACE(name);
        vt::BlockingWebSocket page;
        EXPECT_EQ(page.connect(port(), target, headers), websocket::error::upgrade_declined);
        EXPECT_EQ(page.upgrade_status(), status);
    }
}

TEST_F(IpcServerTest, EveryWelcomedPageGetsEmittedEventsInEmitOrder) {
    auto main_page = open_page(main_secret());
    auto splash_page = open_page(open_session(kSplashWindow));
    listen(*main_page, 7, "tick");
    listen(*splash_page, 1, "tick");

    constexpr int kEvents = 100;
    for (int n = 0; n < kEvents; ++n) app_->emit("tick", {{"n", n}});

    for (auto* page : {main_page.get(), splash_page.get()}) {
        for (int n = 0; n < kEvents; ++n) {
            const Json got = next_json(*page);
            ASSERT_EQ(got, event("tick", {{"n", n}}));
        }
    }
}

TEST_F(IpcServerTest, PageGetsOnlyTheEventsItListensTo) {
    auto page = open_page(main_secret());
    listen(*page, 1, "wanted");
    listen(*page, 2, "marker");

    // An event nobody listens to is not sent: the marker emitted after it comes first.
    app_->emit("unwanted", 1);
    app_->emit("marker", 1);
    EXPECT_EQ(next_json(*page), event("marker", 1));

    // Two subscriptions of one event: one message, the page fans it out itself.
    listen(*page, 3, "wanted");
    app_->emit("wanted", 2);
    app_->emit("marker", 2);
    EXPECT_EQ(next_json(*page), event("wanted", 2));
    EXPECT_EQ(next_json(*page), event("marker", 2));

    // Dropping one of them keeps the other...
    unlisten(*page, 1);
    app_->emit("wanted", 3);
    EXPECT_EQ(next_json(*page), event("wanted", 3));

    // ...dropping the last ends the event for this page.
    unlisten(*page, 3);
    app_->emit("wanted", 4);
    app_->emit("marker", 4);
    EXPECT_EQ(next_json(*page), event("marker", 4));
}

TEST_F(IpcServerTest, NativeListenerGetsPayloadsInEmitOrderUntilUnlistened) {
    auto recorder = PayloadRecorder::make();
    const ListenerId id = app_->listen("balance-changed", recorder->listener());
    app_->emit("other", 0);
    for (int n = 1; n <= 3; ++n) app_->emit("balance-changed", {{"sol", n}});
    EXPECT_EQ(recorder->wait_for(3), (std::vector<Json>{{{"sol", 1}}, {{"sol", 2}}, {{"sol", 3}}}));

    app_->unlisten(id);
    auto after = PayloadRecorder::make();
    app_->listen("balance-changed", after->listener());
    app_->emit("balance-changed", {{"sol", 4}});
    EXPECT_EQ(after->wait_for(1), (std::vector<Json>{Json{{"sol", 4}}}));
    EXPECT_EQ(recorder->wait_for(3).size(), 3u);
}

// ---------------------------------------------------------------- assets

vt::ClientRequest get(std::string target) { return {.method = "GET", .target = std::move(target)}; }

TEST_F(IpcServerTest, PagesCarryTheirPolicyAsAHeader) {
    const vt::ClientResponse index = http_once(get("/"));
    ASSERT_EQ(index.status, 200u);
    EXPECT_THAT(index.header("Content-Type").value_or(""), HasSubstr("text/html"));
    EXPECT_EQ(index.header("X-Content-Type-Options"), "nosniff");
    const auto connect = csp_sources(index, "connect-src");
    EXPECT_THAT(connect, ::testing::Contains(fmt::format("ws://127.0.0.1:{}", port())));
    EXPECT_THAT(csp_sources(index, "default-src"), ::testing::ElementsAre("'self'"));

    // Any unknown path is the single page application's index.
    const vt::ClientResponse unknown = http_once(get("/no/such/page?x=1"));
    EXPECT_EQ(unknown.status, 200u);
    EXPECT_EQ(mask_nonces(unknown.body), mask_nonces(index.body));
    EXPECT_TRUE(unknown.header("Content-Security-Policy").has_value());

    EXPECT_EQ(http_once({.method = "POST", .target = "/", .headers = {{"Content-Type", "application/json"}}, .body = "{}"})
                  .status,
              405u);
}

TEST_F(IpcServerTest, SplashStyleNonceIsFreshAndMatchesThePolicy) {
    static const std::regex style_nonce(R"re(<style nonce="([0-9]+)">)re");
    std::vector<std::string> nonces;
    for (int i = 0; i < 2; ++i) {
        const vt::ClientResponse splash = http_once(get("/splashscreen.html"));
        ASSERT_EQ(splash.status, 200u);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(splash.body, m, style_nonce));
        const std::string nonce = m[1];
        EXPECT_THAT(csp_sources(splash, "style-src"), ::testing::Contains("'nonce-" + nonce + "'"));
        EXPECT_THAT(csp_sources(splash, "connect-src"), ::testing::Contains(fmt::format("ws://127.0.0.1:{}", port())));
        nonces.push_back(nonce);
    }
    EXPECT_NE(nonces[0], nonces[1]);
}

TEST_F(IpcServerTest, ScriptAssetIsServedAsIsWithoutPolicy) {
    const EmbeddedAsset* script = nullptr;
    for (const EmbeddedAsset& asset : embedded_assets()) {
        if (asset.path.ends_with(".js")) script = &asset;
    }
    ASSERT_NE(script, nullptr) << "the build has no script file";
    const auto bytes = decompress_asset(*script);
    ASSERT_TRUE(bytes.ok());

    const vt::ClientResponse res = http_once(get(std::string(script->path)));
    EXPECT_EQ(res.status, 200u);
    EXPECT_THAT(res.header("Content-Type").value_or(""), HasSubstr("javascript"));
    EXPECT_FALSE(res.header("Content-Security-Policy").has_value());
    EXPECT_EQ(res.body, *bytes);
}

TEST_F(IpcServerTest, OneConnectionCarriesSeveralRequests) {
    vt::BlockingHttpConnection connection(port());
    const vt::ClientRequest requests[] = {
        get("/"),
        {.method = "HEAD", .target = "/splashscreen.html"},
        get("/vexarin.svg"),
        ipc_request("count_calls", "{}", main_secret()),
        get("/splashscreen.html"),
    };
    std::uint16_t local_port = 0;
    for (const auto& request : requests) {
        SCOPED_TRACE(request.method + " " + request.target);
        auto res = connection.send(request);
        ASSERT_TRUE(res.ok()) << res.error();
        EXPECT_EQ(res->status, 200u);
        EXPECT_TRUE(res->keep_alive);
        expect_no_cors(*res);
        if (local_port == 0) local_port = connection.local_port();
        EXPECT_EQ(connection.local_port(), local_port);
        if (request.method == "HEAD") {
            EXPECT_NE(res->header("Content-Length").value_or("0"), "0");
        }
    }
    EXPECT_EQ(calls_->load(), 1);
}

TEST_F(IpcServerTest, AfterStopAnOpenConnectionGetsOneLastAnswer) {
    vt::BlockingHttpConnection connection(port());
    auto before = connection.send(ipc_request("count_calls", "{}", main_secret()));
    ASSERT_TRUE(before.ok()) << before.error();
    EXPECT_TRUE(before->keep_alive);

    server_->stop();
    auto last = connection.send(ipc_request("count_calls", "{}", main_secret()));
    ASSERT_TRUE(last.ok()) << last.error();
    EXPECT_EQ(last->body, R"({"ok":true,"value":2})");
    EXPECT_FALSE(last->keep_alive);
    EXPECT_FALSE(connection.send(ipc_request("count_calls", "{}", main_secret())).ok());
    EXPECT_EQ(calls_->load(), 2);
}

// ---------------------------------------------------------------- hostile clients

TEST_F(IpcServerTest, NulOrDeepNestingInABodyIsRefusedAndTheLimitItselfPasses) {
    auto recorder = PayloadRecorder::make();
    app_->listen("deep", recorder->listener());
    auto page = open_page(main_secret());
    listen(*page, 1, "deep");
    // The body wraps the payload in one object: the payload may nest one level less.
    auto emit_body = [](std::size_t payload_levels) {
        return R"({"event":"deep","payload":)" + std::string(payload_levels, '[') +
               std::string(payload_levels, ']') + "}";
    };

    const std::pair<const char*, std::string> refused[] = {
        {"NUL after the document", std::string("{}\0garbage", 10)},
        {"NUL inside a string", std::string(R"({"event":"deep","payload":"a)") + '\0' + "b\"}"},
        {"one level too deep", emit_body(core::kMaxJsonDepth)},
        {"150,000 levels", emit_body(150'000)},
    };
    for (const auto& [name, body] : refused) {
        SCOPED_TRACE(name);
        const vt::ClientResponse res = http_once(ipc_request("plugin:event|emit", body, main_secret()));
        EXPECT_EQ(res.status, 400u);
        EXPECT_THAT(res.body, ::testing::AnyOf(HasSubstr("NUL byte"), HasSubstr("nested deeper than 512 levels")));
    }

    EXPECT_EQ(invoke_text("plugin:event|emit", emit_body(core::kMaxJsonDepth - 1)), R"({"ok":true,"value":null})");
    const Json payload = parse(emit_body(core::kMaxJsonDepth - 1))["payload"];
    EXPECT_EQ(next_json(*page), event("deep", payload));
    EXPECT_EQ(recorder->wait_for(1), std::vector<Json>{payload});
}

// Small limits, so that deadlines pass quickly and caps are reached with a few clients.
IpcServer::Limits small_limits() {
    IpcServer::Limits limits;
    limits.max_connections = 6;
    limits.request_deadline = std::chrono::milliseconds(2'000);
    limits.hello_deadline = std::chrono::milliseconds(500);
    limits.listened_events_per_page = 3;
    // The cap alone: no slots kept for pages (IpcReserve tests those).
    limits.reserved_connections = 0;
    return limits;
}

class IpcLimits : public IpcServerTest {
protected:
    IpcLimits() : IpcServerTest(small_limits()) {}
    explicit IpcLimits(IpcServer::Limits limits) : IpcServerTest(limits) {}

    std::string header(std::string_view first_line, std::string_view fields) const {
        return fmt::format("{}\r\nHost: 127.0.0.1:{}\r\n{}\r\n", first_line, port(), fields);
    }

    static unsigned status_of(const std::string& response) {
        if (!response.starts_with("HTTP/1.1 ") || response.size() < 12) return 0;
        return static_cast<unsigned>(std::stoi(response.substr(9, 3)));
    }

    // Sends the bytes on a connection of their own: the status of the answer,
    // and whether the server ended the connection after it.
    std::pair<unsigned, bool> exchange(const std::string& bytes) {
        vt::RawConnection c(port());
        EXPECT_TRUE(c.connected());
        c.send(bytes);
        const std::string answer = c.read_until_closed(kWaitLimit);
        return {status_of(answer), c.closed_now()};
    }
};

TEST_F(IpcLimits, BodiesBeyondTheirRoutesLimitAreRefusedBeforeTheyArrive) {
    const std::string secret = "X-Vexarin-Session: " + main_secret() + "\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    struct Case {
        const char* name;
        std::string bytes;  // a header announcing a body that is never sent (or only its start)
        unsigned status;
    };
    const Case cases[] = {
        {"session, one byte over 1 KiB", header("POST /session HTTP/1.1", json + "Content-Length: 1025\r\n"), 413},
        {"command, one byte over 1 MiB",
         header("POST /ipc/count_calls HTTP/1.1", json + secret + "Content-Length: 1048577\r\n"), 413},
        {"session, chunked past 1 KiB",
         header("POST /session HTTP/1.1", json + "Transfer-Encoding: chunked\r\n") + "800\r\n" + std::string(1100, ' '),
         413},
        {"command without a secret, 1 GiB",
         header("POST /ipc/count_calls HTTP/1.1", json + "Content-Length: 1073741824\r\n"), 401},
        {"session as text, 1 GiB", header("POST /session HTTP/1.1", "Content-Type: text/plain\r\nContent-Length: 1073741824\r\n"),
         415},
        {"a page asked for with a 1 GiB body", header("GET / HTTP/1.1", "Content-Length: 1073741824\r\n"), 413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [status, closed] = exchange(c.bytes);
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(closed) << "the rest of the body would be read as the next request";
    }
    EXPECT_EQ(calls_->load(), 0);

    // Up to the limit a body is taken.
    std::string session = core::dump_json(Json{{"code", "unknown"}});
    session.append(1024 - session.size(), ' ');
    vt::ClientRequest at_limit = session_request("x");
    at_limit.body = session;
    EXPECT_EQ(http_once(at_limit).status, 403u) << "read and answered: the code is unknown";
    std::string args = "{}";
    args.append(1024 * 1024 - args.size(), ' ');
    EXPECT_EQ(invoke("count_calls", args), parse(R"({"ok":true,"value":1})"));
}

TEST_F(IpcLimits, MalformedRequestsAreAnswered400AndEndTheConnection) {
    const std::pair<const char*, std::string> cases[] = {
        {"not HTTP", "\x16\x03\x01\x02\x00 hello\r\n\r\n"},
        {"a field without a colon", header("GET / HTTP/1.1", "Broken field\r\n")},
        {"a header beyond 8 KiB", header("GET / HTTP/1.1", "X-Long: " + std::string(9000, 'a') + "\r\n")},
        {"a length that is no number",
         header("POST /session HTTP/1.1", "Content-Type: application/json\r\nContent-Length: ten\r\n")},
        {"a broken chunk", header("POST /session HTTP/1.1", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n") +
                               "zz\r\n{}\r\n0\r\n\r\n"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(exchange(bytes), std::make_pair(400u, true));
    }
}

// The cap with a request deadline far beyond the test's run: idle connections
// within the cap must still be open when they are looked at, however slow the
// machine.
IpcServer::Limits cap_limits() {
    IpcServer::Limits limits = small_limits();
    limits.request_deadline = std::chrono::minutes(5);
    limits.first_byte_deadline = std::chrono::minutes(5);
    return limits;
}

class IpcCap : public IpcLimits {
protected:
    IpcCap() : IpcLimits(cap_limits()) {}
};

TEST_F(IpcCap, ConnectionsBeyondTheCapAreClosedAtOnce) {
    // The page's connection, opened first, keeps working through it all.
    vt::BlockingHttpConnection page(port());
    ASSERT_TRUE(page.send(ipc_request("count_calls", "{}", main_secret())).ok());

    // The page's connection counts, and the one that fetched the secret may
    // still count for a moment: 4 or 5 places are left of the cap of 6.
    std::vector<vt::RawConnection> idle;
    for (int i = 0; i < 8; ++i) idle.emplace_back(port());
    EXPECT_TRUE(idle.back().closed_within(kWaitLimit)) << "beyond the cap whatever else is open";
    std::size_t open = 0;
    for (auto& c : idle) open += !c.closed_now();
    EXPECT_GE(open, 4u);
    EXPECT_LE(open, 5u);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(idle[i].closed_now()) << "within the cap, before the request deadline";
    auto res = page.send(ipc_request("count_calls", "{}", main_secret()));
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->body, R"({"ok":true,"value":2})");

    // A place freed is taken again (the server learns of the close as it comes).
    idle.front().close();
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    bool served = false;
    while (!served && std::chrono::steady_clock::now() < deadline) {
        vt::BlockingHttpConnection fresh(port());
        served = fresh.send(ipc_request("count_calls", "{}", main_secret())).ok();
    }
    EXPECT_TRUE(served);
}

TEST_F(IpcLimits, ARequestMustArriveWholeBeforeItsDeadline) {
    const std::string announced = header("POST /ipc/count_calls HTTP/1.1",
                                         "Content-Type: application/json\r\nX-Vexarin-Session: " + main_secret() +
                                             "\r\nContent-Length: 10\r\n");
    const std::pair<const char*, std::string> cases[] = {
        {"nothing sent", ""},
        {"half a header", "POST /ipc/count_calls HTTP/1.1\r\nHost: 127.0.0.1"},
        {"half a body", announced + "{\"a\":"},
    };
    std::vector<vt::RawConnection> slow;
    for (const auto& [name, bytes] : cases) {
        slow.emplace_back(port());
        slow.back().send(bytes);
    }
    // After an answer, a kept-alive connection waits for its next request
    // under the same deadline.
    vt::RawConnection kept(port());
    kept.send(announced + "{}        ");

    for (std::size_t i = 0; i < slow.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        EXPECT_TRUE(slow[i].closed_within(kWaitLimit));
    }
    const std::string answered = kept.read_until_closed(kWaitLimit);
    EXPECT_EQ(status_of(answered), 200u) << answered;
    EXPECT_THAT(answered, ::testing::Not(HasSubstr("Connection: close")));
    EXPECT_TRUE(kept.closed_now());
    EXPECT_EQ(calls_->load(), 1) << "the half body never ran its command";
}

// Silent connections end soon; one that has begun its request has the whole
// request deadline.
IpcServer::Limits first_byte_limits() {
    IpcServer::Limits limits = small_limits();
    limits.request_deadline = std::chrono::minutes(5);
    limits.first_byte_deadline = std::chrono::milliseconds(200);
    return limits;
}

class IpcFirstByte : public IpcLimits {
protected:
    IpcFirstByte() : IpcLimits(first_byte_limits()) {}
};

TEST_F(IpcFirstByte, AConnectionThatSaysNothingIsClosedSoon) {
    vt::RawConnection begun(port());
    begun.send("POST /ipc/count_calls HTTP/1.1\r\nHost: 127.0.0.1");
    vt::RawConnection silent(port());
    EXPECT_TRUE(silent.closed_within(kWaitLimit));
    EXPECT_FALSE(begun.closed_now()) << "a request on its way has the request deadline";
    // The first byte alone counts: the rest of the request may follow.
    begun.send(fmt::format(":{}\r\nContent-Type: application/json\r\nX-Vexarin-Session: {}\r\nContent-Length: 2\r\n"
                           "Connection: close\r\n\r\n{{}}",
                           port(), main_secret()));
    EXPECT_EQ(status_of(begun.read_until_closed(kWaitLimit)), 200u);
}

// Six slots, two of them kept for pages; silence is never punished by time here.
IpcServer::Limits reserve_limits() {
    IpcServer::Limits limits = cap_limits();
    limits.reserved_connections = 2;
    return limits;
}

class IpcReserve : public IpcLimits {
protected:
    IpcReserve() : IpcLimits(reserve_limits()) {}

    // Whether every slot is free again within `limit` (the server releases a
    // closed connection's slot on its own threads).
    bool slots_free_within(std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (server_->connections_in_use() != 0) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }
};

TEST_F(IpcReserve, SilentConnectionsCannotTakeTheSlotsKeptForPages) {
    const std::string secret = main_secret();  // the page has its secret before the crowd comes
    // The server lets go of the connection that fetched the secret after the
    // client saw it closed; the crowd comes once it has, so that the 4 general
    // slots go to the first 4 silent connections, and every one beyond them is
    // on probation, each newcomer pushing out the oldest.
    ASSERT_TRUE(slots_free_within(kWaitLimit)) << server_->connections_in_use() << " connections still hold a slot";
    std::vector<vt::RawConnection> silent;
    for (int i = 0; i < 10; ++i) silent.emplace_back(port());
    EXPECT_TRUE(silent[5].closed_within(kWaitLimit)) << "pushed out by later silent connections";
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(silent[i].closed_now()) << "general slots are kept as long as allowed";
    EXPECT_FALSE(silent.back().closed_now()) << "the newest is on probation";

    // A page's new connections still get through, one after another.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        vt::BlockingHttpConnection fresh(port());
        vt::ClientRequest request = ipc_request("count_calls", "{}", secret);
        request.headers.emplace_back("Connection", "close");  // its slot is free again at once
        auto res = fresh.send(request);
        ASSERT_TRUE(res.ok()) << res.error();
        EXPECT_EQ(res->status, 200u);
    }
    // So does its event socket.
    auto page = open_page(secret);
    listen(*page, 1, "tick");
    app_->emit("tick", 1);
    EXPECT_EQ(next_json(*page), event("tick", 1));

    // Anything else on a reserved slot is turned away ("Too many connections",
    // or closed unread while the last command's connection still holds its slot).
    const std::string forged = header("POST /ipc/count_calls HTTP/1.1",
                                      "Content-Type: application/json\r\nX-Vexarin-Session: forged\r\nContent-Length: 2\r\n") +
                               "{}";
    for (const auto& bytes : {header("GET / HTTP/1.1", ""), forged}) {
        const auto [status, closed] = exchange(bytes);
        EXPECT_TRUE(status == 503u || status == 0u) << status;
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(calls_->load(), 3);
}

TEST_F(IpcLimits, AnEventSocketMustSayHelloInTime) {
    auto welcomed = open_page(main_secret());
    listen(*welcomed, 1, "tick");

    vt::BlockingWebSocket mute;
    ASSERT_FALSE(mute.connect(port(), "/events", {{"Origin", own_origin()}}));
    EXPECT_TRUE(mute.read().error);

    // The hello deadline has passed for the welcomed page too: it stays.
    app_->emit("tick", 1);
    EXPECT_EQ(next_json(*welcomed), event("tick", 1));
}

TEST_F(IpcLimits, APageListensToABoundedNumberOfEventNames) {
    auto page = open_page(main_secret());
    listen(*page, 1, "a");
    listen(*page, 2, "b");
    listen(*page, 3, "c");
    const std::string refused = R"({"error":"A page may listen to at most 3 events","id":4,"type":"error"})";
    ASSERT_FALSE(page->send(R"({"type":"listen","id":4,"event":"d"})"));
    EXPECT_EQ(next_text(*page), refused);

    // Another subscription of a name already listened to takes no new place...
    listen(*page, 5, "a");
    // ...and moving one of two subscriptions of "a" frees none.
    ASSERT_FALSE(page->send(R"({"type":"listen","id":1,"event":"d"})"));
    EXPECT_EQ(next_text(*page), R"({"error":"A page may listen to at most 3 events","id":1,"type":"error"})");

    unlisten(*page, 2);
    listen(*page, 4, "d");
    app_->emit("b", 0);
    app_->emit("d", 1);
    app_->emit("a", 2);
    EXPECT_EQ(next_json(*page), event("d", 1));
    EXPECT_EQ(next_json(*page), event("a", 2));
}

// Answers and events leave as soon as they are written: the server's end of
// every accepted connection has Nagle's algorithm off. The test process is
// the server, so it finds that end among its own descriptors.
TEST_F(IpcServerTest, AcceptedConnectionsSendWithoutDelay) {
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    sockaddr_in server_address{};
    server_address.sin_family = AF_INET;
    server_address.sin_port = htons(port());
    server_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&server_address), sizeof server_address), 0);
    timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Once an answer arrives the server has accepted and set up the connection.
    const std::string request = fmt::format("GET /session HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port());
    ASSERT_EQ(::send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    char byte = 0;
    ASSERT_EQ(::recv(client, &byte, 1, 0), 1);
    sockaddr_in own{};
    socklen_t own_length = sizeof own;
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&own), &own_length), 0);

    int server_end = -1;
    for (int fd = 0; fd < 4096 && server_end < 0; ++fd) {
        if (fd == client) continue;
        sockaddr_in local{}, peer{};
        socklen_t local_length = sizeof local, peer_length = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 || local.sin_family != AF_INET) {
            continue;
        }
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) continue;
        if (ntohs(local.sin_port) == port() && peer.sin_port == own.sin_port) server_end = fd;
    }
    ASSERT_GE(server_end, 0) << "the server's end of the connection was not found";
    int no_delay = 0;
    socklen_t length = sizeof no_delay;
    ASSERT_EQ(::getsockopt(server_end, IPPROTO_TCP, TCP_NODELAY, &no_delay, &length), 0);
    EXPECT_NE(no_delay, 0);
    ::close(client);
}

}  // namespace
}  // namespace vexarin::shell
