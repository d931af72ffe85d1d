// Points the system opener (shell::open_with_system_handler) at a script that
// records what it was started with: each argument as a line, the
// environment it received, and its blocked and ignored signals. The real opener is restored afterwards.
//
//   testing::RecordingOpener opener;
//   ... the code under test opens a link ...
//   EXPECT_EQ(opener.wait_for_line(link), link + "\n");   // exactly one argument
#pragma once

#include <filesystem>
#include <string>

namespace vexarin::testing {

class RecordingOpener {
public:
    RecordingOpener();
    ~RecordingOpener();
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    // Every argument received so far, one per line.
    std::string text() const;
    // The opener runs as a child process we cannot be told about: watch its
    // file until the line shows up, bounded far beyond a passing run. The
    // whole text seen by then.
    std::string wait_for_line(const std::string& line) const;
    // The environment of the last run, "NAME=value" lines (written before
    // the arguments, so complete once wait_for_line has seen them).
    std::string environment() const;
    // The "SigBlk:" and "SigIgn:" lines of the last run's /proc status:
    // the signals it started with blocked and ignored (written first).
    std::string signal_lines() const;

private:
    std::filesystem::path dir_;
    std::filesystem::path log_;
    std::filesystem::path env_;
    std::filesystem::path signals_;
};

}  // namespace vexarin::testing
