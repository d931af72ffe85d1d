// The agent whose standard output loses its reader (`vexarin --headless |
// head -1`): it goes on serving, and SIGTERM still ends it cleanly with its
// shutdown record.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/json.hpp"
#include "support/agent_process.hpp"
#include "support/blocking_beast_client.hpp"

namespace vexarin::testing {
namespace {

using namespace std::chrono_literals;
using core::Json;

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One POST to the agent: the parsed answer, null when there is none.
Json post(const AgentProcess& agent, const std::string& target, const Json& body, const std::string& secret = {}) {
    BlockingHttpConnection http(agent.port());
    HeaderList headers = {{"Content-Type", "application/json"}};
    if (!secret.empty()) headers.emplace_back("X-Vexarin-Session", secret);
    auto res = http.send({.method = "POST", .target = target, .headers = headers, .body = core::dump_json(body)});
    if (!res || res->status != 200) return nullptr;
    auto parsed = core::parse_json(res->body);
    return parsed ? std::move(*parsed) : Json();
}

TEST(AgentOutputProcessTest, AReaderOfStandardOutputThatGoesAwayDoesNotEndTheAgent) {
    AgentProcess agent({.close_output_after_address = true});
    ASSERT_TRUE(agent.started()) << agent.start_error();

    const Json session = post(agent, "/session", Json{{"code", agent.launch_code()}});
    ASSERT_TRUE(session.is_object()) << "the agent still answers once its output has no reader";
    const std::string secret = session.value("secret", "");
    // Once the database is open this command prints the trading mode to
    // standard output, after the reader left (the start-up prints there too).
    Json count;
    const auto until = std::chrono::steady_clock::now() + 30s;
    do {
        count = post(agent, "/ipc/get_closed_trades_count", Json::object(), secret);
    } while (count.is_object() && !count.value("ok", false) && std::chrono::steady_clock::now() < until);
    EXPECT_TRUE(count.is_object() && count.value("ok", false)) << count.dump();
    EXPECT_TRUE(agent.alive());

    EXPECT_EQ(agent.terminate(10s), 0) << "wait status " << agent.wait_status().value_or(-1);
    EXPECT_EQ(read_file(agent.config_dir() / "last_shutdown.txt").size(), 10u) << "the shutdown time is recorded";
    EXPECT_NE(agent.log_text().find("Agent stopped"), std::string::npos);
}

}  // namespace
}  // namespace vexarin::testing
