// A second stop signal while the agent shuts down (an impatient Ctrl-C, a
// supervisor that repeats its SIGTERM) changes nothing: the shutdown the first
// one began runs to its end and the process exits 0, whether the signal comes
// as the shutdown begins or after "Agent stopped", while the process tears
// down what the run built. The agent waits at the moment asked (a test hold)
// while the signal is sent.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/agent_process.hpp"
#include "support/temp_home.hpp"

namespace vexarin::testing {
namespace {

using namespace std::chrono_literals;

struct SecondSignal {
    const char* name;
    // The test hold the agent waits at when the second signal comes.
    const char* hold;
    int signal;
    // Whether the shutdown has logged its end by then.
    bool stopped_before;
};

class AgentSecondStopSignalTest : public ::testing::TestWithParam<SecondSignal> {};

TEST_P(AgentSecondStopSignalTest, IsIgnoredAndTheAgentExitsZero) {
    const SecondSignal& c = GetParam();
    TempHome home;
    AgentHold hold(home.path(), c.hold);
    AgentProcess agent({.env = {hold.env_entry()}, .home = home.path()});
    ASSERT_TRUE(agent.started()) << agent.start_error();

    agent.send_signal(SIGTERM);
    ASSERT_TRUE(hold.wait_reached(agent, 60s)) << agent.describe_end() << "\n" << agent.log_text();
    EXPECT_EQ(agent.log_text().find("Agent stopped") != std::string::npos, c.stopped_before) << agent.log_text();
    agent.send_signal(c.signal);
    hold.release();

    EXPECT_EQ(agent.wait_for_exit(30s), 0) << agent.describe_end();
    EXPECT_NE(agent.log_text().find("👋 [SHUTDOWN] Agent stopped"), std::string::npos) << agent.log_text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentSecondStopSignalTest,
    ::testing::Values(SecondSignal{"SigtermAsTheShutdownBegins", "VEXARIN_TEST_HOLD_SHUTDOWN", SIGTERM, false},
                      SecondSignal{"SigtermAfterAgentStopped", "VEXARIN_TEST_HOLD_EXIT", SIGTERM, true},
                      SecondSignal{"SigintAfterAgentStopped", "VEXARIN_TEST_HOLD_EXIT", SIGINT, true}),
    [](const ::testing::TestParamInfo<SecondSignal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexarin::testing
