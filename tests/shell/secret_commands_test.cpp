// Commands that carry secrets (passwords, key texts): the router knows them
// by name for the transport, wipes what it took and made of their arguments,
// and writes a text answer in one allocation that still reads exactly like
// any other answer.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.hpp"
#include "shell/app_handle.hpp"
#include "shell/command_binding.hpp"
#include "shell/event_hub.hpp"
#include "shell/headless_host.hpp"
#include "shell/ipc_server.hpp"
#include "shell/router.hpp"
#include "shell/window_sessions.hpp"
#include "core/json_string.hpp"
#include "solana/wipe.hpp"
#include "support/blocking_beast_client.hpp"

namespace vexarin::shell {
namespace {

using core::Json;
using core::Result;
using core::Task;

const std::string kLong = "a password much longer than a short string's inline buffer";
// Eight characters, which is the 8 that check_key answers further down.
const std::string kShort = "pw-short";

// Every byte of a string's buffer, its capacity included, is zero.
bool all_zero(const std::string& s) {
    // The loop runs to capacity() and not to size(): a wiped string is empty, so a loop over its
    // size would check nothing and pass.
    for (std::size_t i = 0; i < s.capacity(); ++i) {
        if (s.data()[i] != '\0') return false;
    }
    return true;
}

TEST(SecretWipe, EveryTextOfTakenArgumentsAndResultsIsZeroed) {
    std::string text = kLong;
    text.resize(5);  // a shortened text still had the rest in its buffer
    std::optional<std::string> maybe = kShort;
    // Texts sit at three depths, one of them inside an array, with numbers between them, so a wipe
    // that stopped at the top level would leave some behind.
    Json args = {{"password", kLong}, {"nested", {{"key", kLong}, {"list", Json::array({kShort, 7})}}}, {"n", 3}};
    Result<std::string> returned = kLong;
    std::tuple<std::string, std::optional<std::string>, int> taken{kLong, kShort, 5};

    solana::wipe(text);
    binding::wipe_taken(maybe);
    binding::wipe_taken(args);
    binding::wipe_taken(returned);
    binding::wipe_taken(taken);

    // Both halves are needed, because clear() alone would make the string empty and leave its old
    // bytes in the buffer.
    EXPECT_TRUE(text.empty() && all_zero(text));
    EXPECT_TRUE(maybe->empty() && all_zero(*maybe));
    // Only the texts change: keys, array length and the numbers 7 and 3 stay as they were.
    EXPECT_EQ(args, (Json{{"password", ""}, {"nested", {{"key", ""}, {"list", Json::array({"", 7})}}}, {"n", 3}}));
    // get_ptr reaches the string held inside the JSON value. A copy would have a buffer of its own
    // and would say nothing about the wiped one.
    EXPECT_TRUE(all_zero(*args["password"].get_ptr<std::string*>()));
    EXPECT_TRUE(returned->empty() && all_zero(*returned));
    EXPECT_TRUE(std::get<0>(taken).empty() && all_zero(std::get<0>(taken)));
    EXPECT_TRUE(std::get<1>(taken)->empty());
    EXPECT_EQ(std::get<2>(taken), 5);
}

TEST(SecretWipe, TheGuardWipesOnlyWhenAsked) {
    std::string kept = kLong;
    std::string wiped = kLong;
    {
        // The flag decides at run time whether the guard wipes its target. The inner block ends
        // before the checks, so both destructors have already run by then.
        binding::WipeAtExit<std::string> no{&kept, false};
        binding::WipeAtExit<std::string> yes{&wiped, true};
    }
    EXPECT_EQ(kept, kLong);
    EXPECT_TRUE(wiped.empty() && all_zero(wiped));
}

// The one-allocation writer gives the very text the JSON writer gives.
TEST(SecretWipe, JsonStringTextIsTheWritersText) {
    // The explicit length 12 takes in the literal's closing NUL after its 11 characters, so a zero
    // byte has to be escaped as well. The last text is not valid UTF-8, and both writers must
    // treat it alike.
    const std::string texts[] = {"", "5Kd3NBUAdUnhyzenEwVLy9pBKxSwXvE9FMPyR4UKZvpe6E3AgLr",
                                 "[1,2,3]", "quote \" backslash \\ slash /", std::string("ctl \x01\x1f\t\n\r\b\f", 12),
                                 "ünïcødé ✓ \u2028", "del \x7f", "\xff\xfe not UTF-8"};
    for (const std::string& t : texts) EXPECT_EQ(core::json_string_text(t), core::dump_json(Json(t))) << t;
    const std::string key = "5Kd3NBUAdUnhyzenEwVLy9pBKxSwXvE9FMPyR4UKZvpe6E3AgLr";
    // This key needs no escapes, so its 51 characters and two quotes make 53. An exact capacity
    // speaks for one allocation of the final size; a string that grew on the way would have left
    // parts of the key in the buffers it gave up.
    EXPECT_EQ(core::json_string_text(key).capacity(), key.size() + 2);
}

class SecretCommands : public ::testing::Test {
protected:
    SecretCommands() {
        router_.add_async("open_key", {"password"}, [](std::string password) -> Task<Result<std::string>> {
            co_return "key of " + password + " \"quoted\"";
        });
        // An inline command with a number for its answer, so that marking is also tried on a
        // command that returns no text.
        router_.add_inline("check_key", {"password"}, [](std::string password) { return password.size(); });
        router_.add_async("plain", {"text"}, [](std::string text) -> Task<std::string> { co_return text; });
        // Marking comes after registration, since a name the router does not know turns status()
        // false.
        router_.mark_secret("open_key");
        router_.mark_secret("check_key");
    }

    // Sends one command through the router and drives io_ on the calling thread until the work is
    // done, so asynchronous and inline commands can be tested the same way.
    CommandReply call(std::string command, Json args) {
        CommandRequest request;
        request.command = std::move(command);
        request.args = std::move(args);
        std::vector<CommandReply> replies;
        // Replies are gathered in a vector rather than a single slot, so a command that answered
        // twice would show as a size of 2.
        EXPECT_TRUE(router_.handle(std::move(request), [&](CommandReply r) { replies.push_back(std::move(r)); }));
        io_.run();
        // run() leaves the context stopped once it is out of work. Without the restart, run() in
        // the next call would return at once and its reply would be missing.
        io_.restart();
        EXPECT_EQ(replies.size(), 1u);
        // With no reply, a default one is returned, so the test reports a failure instead of
        // reading from an empty vector.
        return replies.empty() ? CommandReply{} : replies.front();
    }

    // Must stay above router_, whose initializer takes this context's executor. Members are
    // destroyed in reverse order, so the context also outlives the router.
    asio::io_context io_;
    CommandRouter router_{io_.get_executor()};
};

TEST_F(SecretCommands, MarkedCommandsAreKnownToTheTransportAndAnswerAsBefore) {
    EXPECT_TRUE(router_.carries_secrets("open_key"));
    EXPECT_TRUE(router_.carries_secrets("check_key"));
    EXPECT_FALSE(router_.carries_secrets("plain"));
    EXPECT_FALSE(router_.carries_secrets("unknown"));
    EXPECT_TRUE(router_.status());

    // The answer holds quotes of its own, so this compares the escaping as well as the envelope
    // with what dump_json gives.
    EXPECT_EQ(call("open_key", {{"password", kLong}}),
              (CommandReply{true, core::dump_json(Json("key of " + kLong + " \"quoted\""))}));
    EXPECT_EQ(call("check_key", {{"password", kShort}}), (CommandReply{true, "8"}));
    EXPECT_EQ(call("plain", {{"text", kShort}}), (CommandReply{true, "\"pw-short\""}));
    // Argument failures answer as for every other command.
    EXPECT_EQ(call("open_key", Json::object()).ok, false);
}

TEST_F(SecretCommands, MarkingAnUnknownCommandIsARegistrationMistake) {
    // The call itself reports nothing here; the mistake shows afterwards in status(), which is
    // where registration has to be checked.
    router_.mark_secret("not_there");
    EXPECT_FALSE(router_.status());
}

// Through the loopback server: a command carrying secrets answers in the same
// envelope, and a malformed body sent to it is refused without the parser's
// quote of what it read (which would be a piece of the password).
TEST(SecretCommandsServer, AnswersAsAnyOtherAndNeverQuotesItsBody) {
    namespace vt = vexarin::testing;
    // The server works on these threads while the blocking client waits on the test's own thread.
    asio::thread_pool pool{2};
    auto hub = std::make_shared<EventHub>(pool.get_executor());
    auto app = std::make_shared<AppHandle>(pool.get_executor(), hub, std::make_shared<HeadlessWindowHost>(),
                                           std::make_shared<ManagedState>());
    auto router = std::make_shared<CommandRouter>();
    auto sessions = std::make_shared<WindowSessions>();
    router->add_async("open_key", {"password"},
                      [](std::string password) -> Task<std::string> { co_return "key of " + password; });
    router->add_async("plain", {"text"}, [](std::string text) -> Task<std::string> { co_return text; });
    router->mark_secret("open_key");
    // Port 0 lets the system pick a free port, which the client then reads from port().
    auto server = IpcServer::start(pool.get_executor(), 0, {router, app, sessions, {}});
    ASSERT_TRUE(server) << server.error();

    vt::BlockingHttpConnection http((*server)->port());
    // A launch code issued by the sessions object is traded here for a session secret, which the
    // later requests send in the X-Vexarin-Session header.
    auto session = http.send({.method = "POST",
                              .target = "/session",
                              .headers = {{"Content-Type", "application/json"}},
                              .body = core::dump_json(Json{{"code", sessions->issue_launch_code(kMainWindow)}})});
    ASSERT_TRUE(session) << session.error();
    const std::string secret = core::get_string(core::parse_json(session->body).value_or({}), "secret").value_or("");
    auto post = [&](const std::string& command, std::string body) {
        return http.send({.method = "POST",
                          .target = "/ipc/" + command,
                          .headers = {{"Content-Type", "application/json"}, {"X-Vexarin-Session", secret}},
                          .body = std::move(body)});
    };

    auto answered = post("open_key", core::dump_json(Json{{"password", kLong}}));
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered->body, R"({"ok":true,"value":"key of )" + kLong + "\"}");

    // The text breaks off inside the string, with no closing quote or brace, so the parser fails
    // just where it holds the password.
    auto refused = post("open_key", R"({"password":"hunter2-secret)");
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->status, 400u);
    EXPECT_EQ(refused->body, "The body is not JSON");
    // Any other command keeps the parser's account of the fault.
    vt::BlockingHttpConnection other((*server)->port());
    auto plain = other.send({.method = "POST",
                             .target = "/ipc/plain",
                             .headers = {{"Content-Type", "application/json"}, {"X-Vexarin-Session", secret}},
                             .body = R"({"text":"unfinished)"});
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->status, 400u);
    // Only the beginning is fixed, because the rest is the parser's own wording.
    EXPECT_TRUE(plain->body.starts_with("The body is not JSON: ")) << plain->body;

    (*server)->stop();
    // The server is stopped before its pool, and join() then waits for the threads, so none of
    // them is still running while the locals are destroyed.
    pool.stop();
    pool.join();
}

}  // namespace
}  // namespace vexarin::shell
