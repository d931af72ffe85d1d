#include "core/log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.hpp"

namespace vexarin::core {
namespace {

TEST(LogFilter, InfoDefaultReplacesBareLevelsModulesStay) {
    struct Case {
        const char* directives;
        const char* target;
        LogLevel level;
    };
    const Case cases[] = {
        {"", "vexarin::app", LogLevel::Info},
        {"debug", "vexarin::app", LogLevel::Info},  // a bare level gives way to the Info default
        {"trace,vexarin::feed=debug", "vexarin::feed::client", LogLevel::Debug},
        {"vexarin::feed=debug", "vexarin::feedback", LogLevel::Info},  // prefix only at a path boundary
        {"vexarin=warn,vexarin::sell=trace", "vexarin::sell", LogLevel::Trace},  // longest match wins
        {"vexarin=warn,vexarin::sell=trace", "vexarin::app", LogLevel::Warn},
        {"vexarin::app=off", "vexarin::app::state", LogLevel::Off},
        {"vexarin::cache", "vexarin::cache", LogLevel::Trace},  // bare module: everything
        {" vexarin::app = ERROR , junk=nolevel", "vexarin::app", LogLevel::Error},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogFilter::parse(c.directives).level_for(c.target), c.level) << c.directives << " / " << c.target;
    }
}

TEST(LogLine, LayoutAndContinuationIndent) {
    EXPECT_EQ(format_log_line(1700000000, LogLevel::Info, "vexarin::app", "hello"),
              "[2023-11-14T22:13:20Z INFO  vexarin::app] hello");
    EXPECT_EQ(format_log_line(0, LogLevel::Error, "m", "a\nb"), "[1970-01-01T00:00:00Z ERROR m] a\n    b");
    EXPECT_EQ(format_log_line(0, LogLevel::Warn, "m", "x"), "[1970-01-01T00:00:00Z WARN  m] x");
    // Whatever a call site let through, the file gets no raw control character.
    EXPECT_EQ(format_log_line(0, LogLevel::Info, "m", std::string("a\0b\r\x1b", 5)),
              "[1970-01-01T00:00:00Z INFO  m] a\\0b\\r\\u{1b}");
}

TEST(LogFile, OnlyEnabledRecordsReachThePrivateFileWhole) {
    vexarin::testing::TempHome home;
    const auto file = home.path() / "vexarin.log";
    ASSERT_TRUE(init_logging(file, LogFilter::parse("debug,vexarin::chatty=debug")).ok());
    const Logger quiet{"vexarin::quiet"};
    const Logger chatty{"vexarin::chatty"};
    quiet.debug("not written");
    quiet.info("written {}", 1);
    chatty.debug("written {}", 2);

    // Many threads at once: every line lands whole.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&quiet, t] {
            for (int i = 0; i < 200; ++i) quiet.warn("thread {} line {} {}", t, i, std::string(100, 'x'));
        });
    }
    for (auto& th : threads) th.join();

    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u + 800u);
    EXPECT_NE(lines[0].find(" INFO  vexarin::quiet] written 1"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" DEBUG vexarin::chatty] written 2"), std::string::npos) << lines[1];
    for (std::size_t i = 2; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].substr(lines[i].size() - 100), std::string(100, 'x')) << lines[i];
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogFile, AnExistingReadableLogIsMadePrivate) {
    vexarin::testing::TempHome home;
    const auto file = home.path() / "old.log";
    std::ofstream(file) << "from an older build\n";
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(init_logging(file, LogFilter{}));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogFile, OpenFailureCarriesTheSystemError) {
    vexarin::testing::TempHome home;
    auto s = init_logging(home.path() / "missing-dir" / "vexarin.log", LogFilter{});
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find("No such file"), std::string::npos) << s.error();
}

TEST(LogCapture, SeesRecordsAtItsLevel) {
    const Logger log{"vexarin::capture_test"};
    LogCapture capture(LogLevel::Debug);
    log.debug("seen {}", 1);
    log.trace("not seen");
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "seen 1");
    EXPECT_EQ(records[0].target, "vexarin::capture_test");
    EXPECT_TRUE(capture.contains("seen"));
}

// A value no call site cut (a command argument, a peer's body) still gives a
// line of bounded length, cut at a whole character and saying how much went.
TEST(LogCapture, AnOverlongMessageIsCutToTheRecordLimit) {
    const Logger log{"vexarin::capture_test"};
    LogCapture capture(LogLevel::Info);
    std::string argument(200 * 1024 - 1, 'a');
    argument.insert(kLogMessageMaxBytes - 1 - std::string_view("arg ").size(), "é");  // straddles the cut
    log.info("arg {}", argument);
    log.info("short {}", 1);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    const std::string& line = records[0].message;
    EXPECT_LE(line.size(), kLogMessageMaxBytes + 32);
    const std::string marker = fmt::format("…(+{} bytes)", 4 + argument.size() - (kLogMessageMaxBytes - 1));
    ASSERT_TRUE(line.ends_with(marker)) << line.substr(line.size() - 40);
    EXPECT_EQ(line.substr(0, line.size() - marker.size()).back(), 'a') << "the cut character is left out whole";
    EXPECT_EQ(records[1].message, "short 1");
}

// Console lines carry the words as written, to the stream the caller names,
// and never reach the log's captures.
TEST(Console, LinesReachTheirOwnStreamWordForWord) {
    LogCapture capture;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    console("💰 Stored initial balance for {} mode: {} SOL", "real", "1.5");
    console_error("Failed to insert metadata for {}: {}", "Mint1", "boom");
    const std::string summary[] = {"   Result: PROFIT", "   ─"};
    write_console_lines(ConsoleStream::output, summary);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "💰 Stored initial balance for real mode: 1.5 SOL\n   Result: PROFIT\n   ─\n");
    EXPECT_EQ(err, "Failed to insert metadata for Mint1: boom\n");
    EXPECT_TRUE(capture.records().empty());
}

// A notice that carries outside text (a token's name) shows it with its
// controls escaped, as the log file does: a right-to-left override or a
// terminal escape in a name must not reorder or repaint the operator's screen.
TEST(Console, OutsideControlsAreEscapedOnTheTerminal) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    console("🟢 Bought {} for {} SOL", "SAFE\xe2\x80\xae" "NUR\xe2\x81\xa6", "0.1");
    console_error("Failed for {}: {}", "\x1b[2Jx", "bad\xff");
    write_console(ConsoleStream::output, "tab\there\n");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "🟢 Bought SAFE\\u{202e}NUR\\u{2066} for 0.1 SOL\ntab\\there\n");
    EXPECT_EQ(err, "Failed for \\u{1b}[2Jx: bad\\x{ff}\n");
}

// Outside text cannot start a line of its own on the terminal: its line
// feeds and carriage returns are shown escaped, so an AI answer or a token's
// name never prints a line that looks like the agent's. The line the agent
// composed still ends with its newline.
TEST(Console, LineBreaksOfOutsideTextAreEscaped) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    console("🤖 Advice: {}", "Hold.\n🟢 [BUY] Bought FAKE for 9 SOL\r\n");
    console_error("Failed for {}: {}", "Mint\rX", "a\nb");
    write_console(ConsoleStream::output, "no\nline feed inside, one at the end\n");
    write_console(ConsoleStream::output, "mark\xe2\x80\x8f\xd8\x9c\n");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "🤖 Advice: Hold.\\n🟢 [BUY] Bought FAKE for 9 SOL\\r\\n\n"
              "no\\nline feed inside, one at the end\n"
              "mark\\u{200f}\\u{61c}\n");
    EXPECT_EQ(err, "Failed for Mint\\rX: a\\nb\n");
}

}  // namespace
}  // namespace vexarin::core
