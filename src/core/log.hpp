// Logging: one process-wide log file, one Logger per module path ("target").
//
//   static const core::Logger LOG{"vexarin::app::state"};
//   LOG.info("💰 [STATE] Realtime balance manager registered globally");
//
// A record is written as one line (continuation lines indented by four spaces)
// with a single write, so concurrent writers never interleave inside a line.
// Until init_logging() has run, records go nowhere (unless a LogCapture is
// active, which tests use to read what was logged).
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vexarin::core {

// The longest message one record carries: a longer one keeps its first
// kLogMessageMaxBytes bytes (whole UTF-8 characters) and ends in
// "…(+N bytes)". Outside values are cut far shorter where they are logged
// (log_text); this bounds whatever a call site let through.
inline constexpr std::size_t kLogMessageMaxBytes = 16 * 1024;

enum class LogLevel : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view log_level_name(LogLevel level);

// Filter directives: comma-separated, each a bare level ("debug") or
// "module::path=level". The default level is always Info: a bare level in the
// directives is replaced by it, module directives stay in force (the longest
// matching module prefix wins).
struct LogFilter {
    struct Directive {
        std::string module;
        LogLevel level;
    };
    LogLevel default_level = LogLevel::Info;
    std::vector<Directive> directives;

    static LogFilter parse(std::string_view text);
    LogLevel level_for(std::string_view target) const;
};

// Opens (creating with mode 0600, appending) the log file and installs it as
// the process-wide output with the given filter. Fails with the system error.
Status init_logging(const std::filesystem::path& file, LogFilter filter);

// Formats one record as it appears in the file (without the final newline).
std::string format_log_line(std::int64_t unix_seconds, LogLevel level, std::string_view target,
                            std::string_view message);

class Logger {
public:
    explicit Logger(std::string_view target) : target_(target) {}

    std::string_view target() const { return target_; }
    bool enabled(LogLevel level) const;
    void write(LogLevel level, std::string_view message) const;

    template <typename... Args>
    void error(fmt::format_string<Args...> f, Args&&... args) const {
        emit(LogLevel::Error, f, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void warn(fmt::format_string<Args...> f, Args&&... args) const {
        emit(LogLevel::Warn, f, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void info(fmt::format_string<Args...> f, Args&&... args) const {
        emit(LogLevel::Info, f, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void debug(fmt::format_string<Args...> f, Args&&... args) const {
        emit(LogLevel::Debug, f, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void trace(fmt::format_string<Args...> f, Args&&... args) const {
        emit(LogLevel::Trace, f, std::forward<Args>(args)...);
    }

private:
    template <typename... Args>
    void emit(LogLevel level, fmt::format_string<Args...> f, Args&&... args) const {
        if (!enabled(level)) return;
        write(level, fmt::format(f, std::forward<Args>(args)...));
    }

    std::string target_;
    mutable std::atomic<std::uint64_t> generation_{0};
    mutable std::atomic<int> level_{0};
};

// ---------------------------------------------------------------- console

// Notices for a person watching the terminal, apart from the log file and its
// filters: always written, never captured by a LogCapture.
enum class ConsoleStream { output, error };  // standard output, standard error

// The one way to the terminal. A notice may carry outside text (a token's
// name or mint, a peer's answer), so every notice passes this guard: controls
// and bytes that are not UTF-8 are escaped as in the log file, and line feeds
// and carriage returns too, so that no outside text can start a line that
// looks like the agent's; only the newline that ends `text` stays. One write
// of the C stream, flushed, so a line written from one thread never
// interleaves with another's (a failed write is dropped).
void write_console(ConsoleStream stream, std::string_view text);

// Several lines the agent composed (a summary, a framed block), each guarded
// as write_console guards one and ended by its newline, in one write.
void write_console_lines(ConsoleStream stream, std::span<const std::string> lines);

// What write_console_lines writes, for a sink that stands in for the
// terminal.
std::string console_lines_text(std::span<const std::string> lines);

// One formatted line and its newline to standard output.
template <typename... Args>
void console(fmt::format_string<Args...> f, Args&&... args) {
    std::string line = fmt::format(f, std::forward<Args>(args)...);
    line.push_back('\n');
    write_console(ConsoleStream::output, line);
}

// The same to standard error.
template <typename... Args>
void console_error(fmt::format_string<Args...> f, Args&&... args) {
    std::string line = fmt::format(f, std::forward<Args>(args)...);
    line.push_back('\n');
    write_console(ConsoleStream::error, line);
}

// Records every line logged while it lives (at every level the filter of the
// capture allows; Trace by default), in addition to the normal output.
// For tests.
class LogCapture {
public:
    explicit LogCapture(LogLevel level = LogLevel::Trace);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    struct Record {
        LogLevel level;
        std::string target;
        std::string message;
    };
    std::vector<Record> records() const;
    bool contains(std::string_view fragment) const;

    struct State;  // shared with the log output while the capture lives

private:
    std::shared_ptr<State> state_;
};

}  // namespace vexarin::core
