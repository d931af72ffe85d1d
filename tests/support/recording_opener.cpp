/*
 * Writes a shell script into a fresh temporary directory and makes it the system opener; each run
 * leaves its signals, environment and arguments in three files there. The script overwrites the
 * first two per run but appends arguments, so the log gathers those of all runs. The readers just
 * load these files, and the destructor resets the opener and deletes the directory.
 */
#include "support/recording_opener.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "shell/plugins.hpp"

namespace vexarin::testing {
namespace {

constexpr auto kWaitLimit = std::chrono::seconds(30);

// A file that is not there yet reads as an empty string, which lets wait_for_line poll before the
// script has run.
std::string read_whole(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

RecordingOpener::RecordingOpener() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexarin-opener-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real directory name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    log_ = dir_ / "opened.txt";
    env_ = dir_ / "environment.txt";
    const auto script = dir_ / "opener.sh";
    signals_ = dir_ / "signals.txt";
    // The script's own signal lines, read with the shell's builtins first:
    // a program it started could find the shell inside a fork, while the
    // shell blocks every signal for a moment of its own.
    std::ofstream(script) << "#!/bin/sh\nwhile read -r l; do case $l in SigBlk:*|SigIgn:*) printf '%s\\n' \"$l\";; "
                             "esac; done < /proc/$$/status > '"
                          << signals_.string() << "'\nenv > '" << env_.string() << "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                          << log_.string() << "'; done\n";
    ::chmod(script.c_str(), 0700);
    // Set last, when the script is written, closed and executable.
    shell::set_system_opener_for_tests(script.string());
}

RecordingOpener::~RecordingOpener() {
    // Reset before the directory goes, so that no later open is pointed at a deleted script.
    shell::set_system_opener_for_tests("xdg-open");
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string RecordingOpener::text() const { return read_whole(log_); }

std::string RecordingOpener::environment() const { return read_whole(env_); }

std::string RecordingOpener::signal_lines() const { return read_whole(signals_); }

std::string RecordingOpener::wait_for_line(const std::string& line) const {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    std::string seen = text();
    // The newline is part of the search, so a line whose end is not written yet does not match. On
    // time-out the text seen so far is returned, and the caller's comparison fails.
    while (seen.find(line + "\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        seen = text();
    }
    return seen;
}

}  // namespace vexarin::testing
