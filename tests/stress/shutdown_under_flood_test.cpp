// The agent stopped with SIGTERM in the middle of a flood of trades, several
// times over. Each stop comes while the loopback market pours trades in (the
// page has just heard of hundreds of them stored), so handling is under way
// in every part of the agent when the stop arrives; each must end the process
// with status 0 and leave no crash or sanitizer report behind.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/json.hpp"
#include "support/agent_process.hpp"
#include "support/blocking_beast_client.hpp"
#include "support/feed_fake.hpp"

namespace vexarin::stress {
namespace {

namespace vt = vexarin::testing;

constexpr int kRounds = 5;
constexpr double kTradesPerSecond = 10'000;
// Trades the page hears of before the stop: well into the flood.
constexpr int kTradesBeforeStop = 300;

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The page's secret for the agent's launch code; empty when refused.
std::string open_session(const vt::AgentProcess& agent) {
    vt::BlockingHttpConnection http(agent.port());
    auto res = http.send({.method = "POST",
                          .target = "/session",
                          .headers = {{"Content-Type", "application/json"}},
                          .body = core::dump_json(core::Json{{"code", agent.launch_code()}})});
    if (!res.ok() || res->status != 200) return {};
    return core::get_string(core::parse_json(res->body).value_or({}), "secret").value_or("");
}

// Reads the page's events until `count` stored trades were announced.
::testing::AssertionResult hear_trades(const vt::AgentProcess& agent, int count) {
    const std::string secret = open_session(agent);
    if (secret.empty()) return ::testing::AssertionFailure() << "no session";
    vt::BlockingWebSocket events;
    const std::string origin = "http://127.0.0.1:" + std::to_string(agent.port());
    if (auto ec = events.connect(agent.port(), "/events", {{"Origin", origin}})) {
        return ::testing::AssertionFailure() << "event socket: " << ec.message();
    }
    events.send(core::dump_json(core::Json{{"type", "hello"}, {"secret", secret}}));
    if (events.read().text != R"({"type":"welcome"})") return ::testing::AssertionFailure() << "no welcome";
    events.send(R"({"type":"listen","id":1,"event":"transaction-update"})");
    int heard = 0;
    while (heard < count) {
        auto message = events.read();
        if (message.error) return ::testing::AssertionFailure() << heard << " trades heard, then " << message.error.message();
        heard += message.text.find(R"("event":"transaction-update")") != std::string::npos;
    }
    return ::testing::AssertionSuccess();
}

TEST(ShutdownUnderFlood, EveryStopInTheMiddleOfAFloodEndsTheAgentCleanly) {
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        vt::FeedFake market({.tokens = 20, .trades_per_second = kTradesPerSecond, .seed = static_cast<std::uint64_t>(round)});
        vt::AgentOptions options;
        options.settings = "WEBSOCKET_URL=" + market.feed_url() + "\n";
        options.env = {"HELIUS_URL=" + market.metadata_url()};
        vt::AgentProcess agent(options);
        ASSERT_TRUE(agent.started()) << agent.start_error();
        ASSERT_TRUE(hear_trades(agent, kTradesBeforeStop));

        const int status = agent.terminate();
        const std::string errors = read_file(agent.home() / "agent-stderr.txt");
        const int raw = agent.wait_status().value_or(0);
        EXPECT_EQ(status, 0) << (WIFSIGNALED(raw) ? "killed by signal " + std::to_string(WTERMSIG(raw)) : "")
                             << "\nstandard error:\n" << errors;
        for (const char* report : {"Segmentation", "AddressSanitizer", "runtime error:", "terminate called"}) {
            EXPECT_EQ(errors.find(report), std::string::npos) << report << "\n" << errors;
            EXPECT_EQ(agent.output().find(report), std::string::npos) << report;
        }
        EXPECT_NE(agent.log_text().find("👋 [SHUTDOWN] Agent stopped"), std::string::npos)
            << "the ordered shutdown did not run to its end";
        market.stop();
    }
}

}  // namespace
}  // namespace vexarin::stress
