// `vexarin --list-commands` as a user runs it: it prints the command table and
// ends, touching nothing (no configuration directory, settings, log or
// database appear under a fresh HOME).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/command_table.hpp"
#include "app/run.hpp"
#include "app/system_runtime.hpp"
#include "core/json.hpp"
#include "shell/router.hpp"
#include "support/agent_process.hpp"
#include "support/temp_home.hpp"

namespace vexarin::testing {
namespace {

namespace fs = std::filesystem;

TEST(ListCommandsProcessTest, PrintsTheTableAndStartsNothing) {
    TempHome home;
    const std::string command =
        "HOME='" + home.path().string() + "' XDG_DATA_HOME= '" + AgentProcess::binary().string() + "' --list-commands";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << out;

    auto printed = core::parse_ordered_json(out);
    ASSERT_TRUE(printed.ok()) << out;
    shell::CommandRouter router;
    app::register_command_table(router, app::system_runtime());
    EXPECT_EQ(*printed, app::command_listing(router));
    EXPECT_TRUE(fs::is_empty(home.path())) << "nothing is created under HOME";
}

}  // namespace
}  // namespace vexarin::testing
