/*
 * Routes log messages to one process-wide file and to the captures alive at the moment. That
 * output state sits behind a shared mutex, and a generation counter rises whenever the file,
 * filter or set of captures changes. A Logger caches the highest level an output wants together
 * with the generation it was computed at, so a disabled call normally takes no lock. An admitted
 * message is cut to length, formatted for the file and copied to the captures whose level lets it
 * in. Console text takes a separate path through the C streams and touches none of this state.
 */
#include "core/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include "core/config_dir.hpp"
#include "core/log_rate_limiter.hpp"
#include "core/text.hpp"

namespace vexarin::core {

// The level is set before the capture is registered and then read without this mutex. The mutex
// guards the records, because several writers may append while holding the output lock only in
// shared mode.
struct LogCapture::State {
    LogLevel level;
    mutable std::mutex mutex;
    std::vector<Record> records;
};

namespace {

struct LogOutput {
    std::shared_mutex mutex;  // guards filter, fd and captures
    int fd = -1;
    bool file_installed = false;
    LogFilter filter;
    std::vector<std::shared_ptr<LogCapture::State>> captures;
    // Starts at 1 while a Logger's cached generation starts at 0, so the first enabled() call
    // computes its level.
    std::atomic<std::uint64_t> generation{1};
};

LogOutput& output() {
    static LogOutput* out = new LogOutput();  // lives for the whole process, also during static destruction
    return *out;
}

std::string lower(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return r;
}

std::optional<LogLevel> parse_level(std::string_view text) {
    const std::string t = lower(text);
    if (t == "off") return LogLevel::Off;
    if (t == "error") return LogLevel::Error;
    if (t == "warn" || t == "warning") return LogLevel::Warn;
    if (t == "info") return LogLevel::Info;
    if (t == "debug") return LogLevel::Debug;
    if (t == "trace") return LogLevel::Trace;
    return std::nullopt;
}

// A module directive applies to the module itself and everything below it.
bool module_matches(std::string_view module, std::string_view target) {
    // Module "app::state" matches "app::state" and "app::state::x" but not "app::stateful",
    // because the prefix must end at a "::".
    if (target.size() < module.size() || target.substr(0, module.size()) != module) return false;
    return target.size() == module.size() || target.substr(module.size(), 2) == "::";
}

void write_all(int fd, const std::string& line) {
    const char* p = line.data();
    std::size_t left = line.size();
    // A write may take only part of the line, so the loop goes on from the first byte not taken.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a log write that fails has nowhere to report to
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return "ERROR";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Info: return "INFO";
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Trace: return "TRACE";
        case LogLevel::Off: break;
    }
    return "OFF";
}

// "debug,app=warn,core" yields two directives, app at Warn and core at Trace. An item with an
// unknown level or an empty module name is dropped without an error.
LogFilter LogFilter::parse(std::string_view text) {
    LogFilter filter;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            // A bare level: the default level (Info) replaces it, so only a
            // bare module name counts, meaning "everything for that module".
            if (!parse_level(item)) filter.directives.push_back({std::string(item), LogLevel::Trace});
            continue;
        }
        const auto level = parse_level(trim(item.substr(eq + 1)));
        const std::string_view module = trim(item.substr(0, eq));
        if (level && !module.empty()) filter.directives.push_back({std::string(module), *level});
    }
    return filter;
}

// With "app=warn,app::state=trace", target "app::state::x" gets Trace and "app::other" gets Warn.
// Since >= accepts a tie, the later of two directives for the same module wins.
LogLevel LogFilter::level_for(std::string_view target) const {
    std::size_t best_len = 0;
    LogLevel level = default_level;
    bool found = false;
    for (const auto& d : directives) {
        if (module_matches(d.module, target) && (!found || d.module.size() >= best_len)) {
            best_len = d.module.size();
            level = d.level;
            found = true;
        }
    }
    return level;
}

Status init_logging(const std::filesystem::path& file, LogFilter filter) {
    // Opened before the lock is taken, so a failure leaves the current output in place. O_APPEND
    // puts each write at the end of the file. Mode 0600 applies only when this call creates the
    // file.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return Status::failure(std::strerror(errno));
    make_private_if_owned(file);
    auto& out = output();
    std::unique_lock lock(out.mutex);
    // A second call replaces the output. The exclusive lock ensures that no writer is still using
    // the old descriptor.
    if (out.fd >= 0) ::close(out.fd);
    out.fd = fd;
    out.file_installed = true;
    out.filter = std::move(filter);
    out.generation.fetch_add(1);
    return Status::success();
}

std::uint64_t log_output_generation() { return output().generation.load(std::memory_order_acquire); }

// Warn for "app" at second 0 with a message of a, newline, b starts "[1970-01-01T00:00:00Z WARN
// app] a", and b follows on its own line after four spaces.
std::string format_log_line(std::int64_t unix_seconds, LogLevel level, std::string_view target,
                            std::string_view message) {
    std::tm tm{};
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    ::gmtime_r(&t, &tm);
    std::string line = fmt::format("[{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z {:<5} {}] ", tm.tm_year + 1900, tm.tm_mon + 1,
                                   tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, log_level_name(level), target);
    line.reserve(line.size() + message.size() + 8);
    // The last guard: no raw control character reaches the file, whatever a
    // call site let through (outside values go through log_text there).
    const std::string escaped = log_message_is_clean(message) ? std::string() : escape_log_message(message);
    for (char c : escaped.empty() ? message : std::string_view(escaped)) {
        line.push_back(c);
        if (c == '\n') line.append("    ");
    }
    return line;
}

bool Logger::enabled(LogLevel level) const {
    auto& out = output();
    const std::uint64_t gen = out.generation.load(std::memory_order_acquire);
    if (generation_.load(std::memory_order_acquire) != gen) {
        std::shared_lock lock(out.mutex);
        // The highest level among the outputs counts: an Info filter (3) beside a Trace capture
        // (5) gives 5, and write() then checks each output separately. With neither file nor
        // capture it stays 0 and nothing passes.
        int effective = 0;
        if (out.file_installed) effective = static_cast<int>(out.filter.level_for(target_));
        for (const auto& c : out.captures) effective = std::max(effective, static_cast<int>(c->level));
        level_.store(effective, std::memory_order_relaxed);
        // Stored after the level, with release order, so a thread that sees this generation also
        // sees a level computed for it. The counter cannot move here, as it is raised only under
        // the exclusive lock.
        generation_.store(out.generation.load(std::memory_order_relaxed), std::memory_order_release);
    }
    // Off is 0 and would pass the comparison, so it is refused by name.
    return static_cast<int>(level) <= level_.load(std::memory_order_relaxed) && level != LogLevel::Off;
}

void Logger::write(LogLevel level, std::string_view message) const {
    // Declared outside the branch because message may point into it until the end. An ASCII
    // message of 20000 bytes keeps 16384 and ends in "…(+3616 bytes)".
    std::string cut;
    if (message.size() > kLogMessageMaxBytes) {
        const std::string_view kept = truncate_utf8(message, kLogMessageMaxBytes);
        cut = fmt::format("{}…(+{} bytes)", kept, message.size() - kept.size());
        message = cut;
    }
    auto& out = output();
    // Shared, so threads can log at the same time, while the descriptor, filter and captures stay
    // fixed until the record is delivered.
    std::shared_lock lock(out.mutex);
    if (out.fd >= 0 && static_cast<int>(level) <= static_cast<int>(out.filter.level_for(target_))) {
        std::string line = format_log_line(::time(nullptr), level, target_, message);
        line.push_back('\n');
        write_all(out.fd, line);
    }
    for (const auto& c : out.captures) {
        if (static_cast<int>(level) > static_cast<int>(c->level)) continue;
        std::lock_guard g(c->mutex);
        // A capture gets the message after the cut but without the escaping, header or indentation
        // of the file's line.
        c->records.push_back({level, target_, std::string(message)});
    }
}

namespace {

void put_console(ConsoleStream stream, std::string_view shown) {
    std::FILE* file = stream == ConsoleStream::error ? stderr : stdout;
    std::fwrite(shown.data(), 1, shown.size(), file);
    std::fflush(file);
}

}  // namespace

void write_console(ConsoleStream stream, std::string_view text) {
    const bool ends_line = text.ends_with('\n');
    // Taken off before escaping, which would otherwise turn the closing newline into visible text.
    if (ends_line) text.remove_suffix(1);
    std::string shown = escape_console_line(text);
    if (ends_line) shown.push_back('\n');
    put_console(stream, shown);
}

// A newline inside an element is escaped, so the text has exactly one line per element.
std::string console_lines_text(std::span<const std::string> lines) {
    std::string shown;
    for (const std::string& line : lines) {
        shown += escape_console_line(line);
        shown.push_back('\n');
    }
    return shown;
}

void write_console_lines(ConsoleStream stream, std::span<const std::string> lines) {
    put_console(stream, console_lines_text(lines));
}

LogCapture::LogCapture(LogLevel level) : state_(std::make_shared<State>()) {
    state_->level = level;
    auto& out = output();
    std::unique_lock lock(out.mutex);
    out.captures.push_back(state_);
    out.generation.fetch_add(1);
}

LogCapture::~LogCapture() {
    auto& out = output();
    std::unique_lock lock(out.mutex);
    // Removes this capture by pointer identity. Once the exclusive lock is held, no writer is
    // still walking the list.
    std::erase(out.captures, state_);
    out.generation.fetch_add(1);
}

// Returns a copy, so the caller can read it while other threads go on logging.
std::vector<LogCapture::Record> LogCapture::records() const {
    std::lock_guard g(state_->mutex);
    return state_->records;
}

bool LogCapture::contains(std::string_view fragment) const {
    std::lock_guard g(state_->mutex);
    return std::any_of(state_->records.begin(), state_->records.end(),
                       [&](const Record& r) { return r.message.find(fragment) != std::string::npos; });
}

}  // namespace vexarin::core
