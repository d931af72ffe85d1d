// Runs a program of this build to its end and collects what it printed.
//
//   auto run = testing::run_program(program_path, {file.string(), "3"});
//   EXPECT_EQ(run.exit_status, 0) << run.output;
#pragma once

#include <string>
#include <vector>

namespace vexarin::testing {

struct ProgramRun {
    int exit_status = -1;  // -1 when the program did not run or end normally
    std::string output;    // standard output, then standard error
};

// Starts `program` with `args` (no shell), with no descriptor of the test
// process but its standard output and error, and waits until it ends.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace vexarin::testing
