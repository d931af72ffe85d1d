// The clone filter as the front end reaches it: whitelist_token and
// get_anti_clone_stats through the router, and the one process-wide filter
// the registry hands out.
#include "feed/clone_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/async_test_util.hpp"
#include "core/log.hpp"
#include "shell/command.hpp"
#include "shell/router.hpp"

namespace vexarin::feed {
namespace {

// Sends requests through a real CommandRouter and compares the replies, so argument checks, the
// filter call and the JSON text are tested together. The fixture's one io_context runs both the
// router's handlers and the filter's coroutines. A test first installs the commands on a filter,
// then feeds tokens straight into that filter and reads the effect back through the commands.
// Tests that touch the process-wide slot hold a SlotRestorer, so filter state does not pass from
// one to the next.
constexpr std::int64_t T0 = 1'700'000'000;

// Keeps the registry's filter slot as it was found.
class SlotRestorer {
public:
    // The old filter is read in the initialiser list, before the body empties the slot; in the
    // other order null would be saved.
    SlotRestorer() : saved_(anti_clone_filter_slot().get()) { anti_clone_filter_slot().set(nullptr); }
    // Runs on the early return of a failed ASSERT as well. A slot that was empty at the start is
    // emptied again.
    ~SlotRestorer() { anti_clone_filter_slot().set(saved_); }

private:
    std::shared_ptr<AntiCloneFilter> saved_;
};

class CloneCommandsTest : public testing::Test {
protected:
    void install(CloneFilterSource source) {
        router_ = std::make_unique<shell::CommandRouter>(io_.get_executor());
        register_clone_commands(*router_, std::move(source));
        ASSERT_TRUE(router_->status().ok());
    }
    void install_on(std::shared_ptr<AntiCloneFilter> filter) {
        // The lambda holds its own shared_ptr, so the filter lives on even when the test passes in
        // a temporary.
        install([filter] { return filter; });
    }

    shell::CommandReply call(std::string command, std::string_view args = "{}") {
        auto parsed = core::parse_json(args);
        EXPECT_TRUE(parsed.ok());
        shell::CommandRequest request;
        request.command = std::move(command);
        request.args = *parsed;
        // Replies are collected in a vector, so a handler that answers twice fails the size check
        // below.
        std::vector<shell::CommandReply> replies;
        EXPECT_TRUE(router_->handle(std::move(request), [&replies](shell::CommandReply r) {
            replies.push_back(std::move(r));
        }));
        // A run that ends for lack of work leaves the context stopped; without the restart the
        // next run would return at once.
        io_.restart();
        io_.run();
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? shell::CommandReply{} : replies.front();
    }

    void check(AntiCloneFilter& filter, std::string mint, std::string name, std::string symbol, std::int64_t at,
               bool expected) {
        auto outcome = core::test::spawn(io_, filter.is_token_safe(std::move(mint), std::move(name), std::move(symbol),
                                                                   std::nullopt, at));
        io_.restart();
        io_.run();
        // Three layers are opened in turn: the coroutine finished, its Result holds no error, and
        // the bool inside is the verdict.
        ASSERT_TRUE(outcome->value);
        ASSERT_TRUE(outcome->value->ok());
        EXPECT_EQ(**outcome->value, expected);
    }

    // Two originals; MintB and MintC rejected as clones of MintA.
    void seed(AntiCloneFilter& filter) {
        check(filter, "MintA", "Pepe", "PEPE", T0, true);
        // MintB and MintC differ from MintA in letter case alone, and 100 s and 200 s lie inside
        // the two-hour window. Seeding leaves 2 originals, 2 blocked and 2 detected.
        check(filter, "MintB", "pepe", "Pepe", T0 + 100, false);
        check(filter, "MintC", "PEPE", "pepe", T0 + 200, false);
        check(filter, "MintD", "Doge", "DOGE", T0 + 300, true);
    }

    asio::io_context io_;
    std::unique_ptr<shell::CommandRouter> router_;
};

TEST_F(CloneCommandsTest, StatsOfAFreshFilter) {
    install_on(std::make_shared<AntiCloneFilter>());
    EXPECT_EQ(call("get_anti_clone_stats"),
              (shell::CommandReply{true, R"({"detection_window_hours":2,"protection_enabled":true,)"
                                         R"("total_clones_blocked":0,"total_clones_detected":0,)"
                                         R"("total_original_tokens":0})"}));
}

TEST_F(CloneCommandsTest, WhitelistAnswersAndTheStatsFollow) {
    auto filter = std::make_shared<AntiCloneFilter>();
    install_on(filter);
    seed(*filter);

    {
        core::LogCapture capture;
        EXPECT_EQ(call("get_anti_clone_stats"),
                  (shell::CommandReply{true, R"({"detection_window_hours":2,"protection_enabled":true,)"
                                             R"("total_clones_blocked":2,"total_clones_detected":2,)"
                                             R"("total_original_tokens":2})"}));
        EXPECT_TRUE(capture.contains("📊 Anti-Clone Stats: 2 originals, 2 clones blocked"));
    }

    struct Step {
        std::string args;
        std::string answer;
        std::uint64_t blocked_after;
    };
    // The steps share one filter, so their order matters: blocked goes from 2 to 1 with MintB,
    // stays there through three refusals, and reaches 0 with MintC. Detected stays at 2 because
    // whitelisting does not undo a detection.
    const Step steps[] = {
        {R"({"mintAddress":"MintB"})", "true", 1},
        {R"({"mintAddress":"MintB"})", "false", 1},   // already off
        {R"({"mintAddress":"MintA"})", "false", 1},   // an original was never on it
        {R"({"mintAddress":"Nobody","extra":1})", "false", 1},
        {R"({"mintAddress":"MintC"})", "true", 0},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(call("whitelist_token", s.args), (shell::CommandReply{true, s.answer})) << s.args;
        auto stats = core::parse_json(call("get_anti_clone_stats").text);
        ASSERT_TRUE(stats.ok());
        EXPECT_EQ((*stats)["total_clones_blocked"], s.blocked_after) << s.args;
        EXPECT_EQ((*stats)["total_clones_detected"], 2) << s.args;
        EXPECT_EQ((*stats)["total_original_tokens"], 2) << s.args;
    }
}

TEST_F(CloneCommandsTest, WhitelistWithoutATextMintIsRefusedByTheRouter) {
    auto filter = std::make_shared<AntiCloneFilter>();
    install_on(filter);
    seed(*filter);
    struct Case {
        const char* args;
        std::string detail_fragment;
    };
    // A missing key, a misnamed key and a value of the wrong type; the reply has to contain the
    // fragment, not equal it.
    const Case cases[] = {
        {"{}", "mintAddress"},
        {R"({"mint":"MintB"})", "mintAddress"},
        {R"({"mintAddress":42})", "expected a string"},
    };
    for (const Case& c : cases) {
        const auto reply = call("whitelist_token", c.args);
        EXPECT_FALSE(reply.ok) << c.args;
        EXPECT_NE(reply.text.find(c.detail_fragment), std::string::npos) << reply.text;
    }
    // Nothing was taken off.
    auto stats = core::parse_json(call("get_anti_clone_stats").text);
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ((*stats)["total_clones_blocked"], 2);
}

TEST_F(CloneCommandsTest, DefaultRegistrationUsesTheProcessWideFilter) {
    // Must come before the first use of the shared filter, so that the counts below start from
    // zero.
    SlotRestorer restore;
    router_ = std::make_unique<shell::CommandRouter>(io_.get_executor());
    register_clone_commands(*router_);
    ASSERT_TRUE(router_->contains("whitelist_token"));
    ASSERT_TRUE(router_->contains("get_anti_clone_stats"));

    auto global = shared_anti_clone_filter();
    ASSERT_TRUE(global);
    // Seeded through the global pointer and read through the commands: the counts match only if
    // both reach the same object.
    seed(*global);
    EXPECT_EQ(call("whitelist_token", R"({"mintAddress":"MintC"})"), (shell::CommandReply{true, "true"}));
    auto stats = core::parse_json(call("get_anti_clone_stats").text);
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ((*stats)["total_clones_blocked"], 1);
    EXPECT_EQ((*stats)["total_original_tokens"], 2);
}

TEST(AntiCloneRegistry, OneFilterPerProcessMadeOnFirstUse) {
    SlotRestorer restore;
    ASSERT_FALSE(anti_clone_filter_slot().get());

    // First callers racing each other still share one filter.
    constexpr int kThreads = 8;
    // Sized up front so that each thread writes its own element without a lock.
    std::vector<std::shared_ptr<AntiCloneFilter>> seen(kThreads);
    {
        // The jthreads join when this scope closes, so every slot of seen is written before it is
        // read.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&seen, i] { seen[i] = shared_anti_clone_filter(); });
        }
    }
    const std::set<AntiCloneFilter*> distinct = [&] {
        std::set<AntiCloneFilter*> s;
        for (const auto& f : seen) s.insert(f.get());
        return s;
    }();
    // A set of one pointer would also result if all threads got null, hence the check that
    // follows.
    ASSERT_EQ(distinct.size(), 1u);
    EXPECT_NE(*distinct.begin(), nullptr);
    EXPECT_EQ(anti_clone_filter_slot().get(), seen.front());
    EXPECT_EQ(shared_anti_clone_filter(), seen.front());

    // A filter placed in the slot is the one handed out from then on.
    auto replacement = std::make_shared<AntiCloneFilter>();
    anti_clone_filter_slot().set(replacement);
    EXPECT_EQ(shared_anti_clone_filter(), replacement);
}

}  // namespace
}  // namespace vexarin::feed
