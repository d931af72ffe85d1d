// The running agent can leave no core dump: its memory holds the unlocked
// wallet key and, briefly, passwords. The limit is read from outside, as the
// kernel reports it for the agent's process.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/agent_process.hpp"

namespace vexarin::testing {
namespace {

// The soft and hard values of one line of /proc/<pid>/limits.
std::string limit_line(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(name)) {
            std::istringstream rest(line.substr(name.size()));
            std::string soft, hard;
            rest >> soft >> hard;
            return soft + " " + hard;
        }
    }
    return "missing";
}

TEST(CoreDumpProcessTest, TheAgentRunsWithACoreFileLimitOfZero) {
    AgentProcess agent;
    ASSERT_TRUE(agent.started()) << agent.start_error();
    EXPECT_EQ(limit_line(agent.pid(), "Max core file size"), "0 0");
    // Its own /proc entries stay readable to the test harness (memory and CPU figures).
    EXPECT_TRUE(agent.rss_kib().has_value());
    EXPECT_TRUE(agent.cpu_seconds().has_value());
    EXPECT_EQ(agent.log_text().find("Core dumps of the agent could not be turned off"), std::string::npos);
    EXPECT_EQ(agent.terminate(), 0);
}

}  // namespace
}  // namespace vexarin::testing
