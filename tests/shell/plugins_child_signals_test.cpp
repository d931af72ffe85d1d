// A program the agent starts (the system opener, the desktop notifier)
// begins with the default signal actions and nothing blocked, whatever the
// agent's own: it ignores SIGPIPE always and SIGINT/SIGTERM once it shuts
// down, and its runtime threads, which run the commands, block every signal.
#include <pthread.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <sstream>
#include <string>

#include "shell/plugins.hpp"
#include "support/recording_opener.hpp"

namespace vexarin::shell {
namespace {

// The mask of a "Sig…:" line of /proc status (hexadecimal, bit n-1 for signal n).
std::uint64_t mask_of(const std::string& lines, const std::string& field) {
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    }
    ADD_FAILURE() << "no " << field << " line in: " << lines;
    return ~std::uint64_t{0};
}

TEST(PluginChildSignalsTest, AStartedProgramGetsTheDefaultSignalActionsAndNoBlockedSignal) {
    constexpr int kSignals[] = {SIGINT, SIGTERM, SIGPIPE};
    struct sigaction saved[3];
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &ignore, &saved[i]);
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);

    testing::RecordingOpener opener;
    const auto opened = open_with_system_handler("https://example.org/");

    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &saved[i], nullptr);

    ASSERT_TRUE(opened) << opened.error();
    ASSERT_NE(opener.wait_for_line("https://example.org/").find("https://example.org/"), std::string::npos);
    const std::string lines = opener.signal_lines();
    const std::uint64_t ignored = mask_of(lines, "SigIgn");
    const std::uint64_t blocked = mask_of(lines, "SigBlk");
    for (const int s : kSignals) {
        const std::uint64_t bit = std::uint64_t{1} << (s - 1);
        EXPECT_EQ(ignored & bit, 0u) << "signal " << s << " ignored in the child: " << lines;
        EXPECT_EQ(blocked & bit, 0u) << "signal " << s << " blocked in the child: " << lines;
    }
}

}  // namespace
}  // namespace vexarin::shell
