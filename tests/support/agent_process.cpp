/*
 * Runs the agent binary as a child process for the tests and gives them its output, log, memory
 * and CPU figures and its end. The constructor prepares a home directory and settings, forks, and
 * waits until a reader thread has collected the printed address line, from which the port and
 * launch code come. That thread and the test share the collected output and its closed flag under
 * one mutex, with a condition variable announcing changes. The wait status is collected once and
 * kept, and signals are sent only while it is absent. The functions at the end talk to the agent
 * over HTTP: a session secret comes first, then commands carrying it.
 */
#include "support/agent_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "core/json.hpp"
#include "support/blocking_beast_client.hpp"

// POSIX leaves this declaration to the program. The array ends with a null pointer, which is where
// agent_environment stops.
extern char** environ;

namespace vexarin::testing {
namespace {

// A file that cannot be opened reads as empty text, so a log that does not exist yet simply
// contains nothing.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Compares only what stands before the first '=': "A=1" matches "A=2" but not "AB=1". An entry
// without '=' matches nothing.
bool same_name(std::string_view entry, std::string_view other) {
    const auto eq = entry.find('=');
    const auto oeq = other.find('=');
    return eq != std::string_view::npos && oeq != std::string_view::npos && entry.substr(0, eq) == other.substr(0, oeq);
}

// The test's environment with the agent's HOME, without what would move its
// configuration or fix its port, and with the caller's additions.
std::vector<std::string> agent_environment(const std::filesystem::path& home, const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // This filter covers inherited entries only. The caller's additions bypass it, so a test
        // can still pass a HELIUS_URL of its own.
        if (entry.starts_with("HOME=") || entry.starts_with("XDG_DATA_HOME=") ||
            entry.starts_with("VEXARIN_UI_PORT=") || entry.starts_with("DISPLAY=") ||
            entry.starts_with("WAYLAND_DISPLAY=") || entry.starts_with("HELIUS_") ||
            entry.starts_with("QUICKNODE_")) {
            continue;
        }
        // An inherited entry the caller sets too is left out. Otherwise the name would stand twice
        // in the block, and which value counts would depend on how the reader looks it up.
        bool replaced = false;
        for (const auto& x : extra) replaced = replaced || same_name(entry, x);
        if (!replaced) env.emplace_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// No time servers, and every outside peer on a loopback port where nothing
// listens: whatever the agent starts, it never leaves the machine. Later lines
// (the caller's) win over these.
constexpr const char* kStayOnTheMachine =
    "TIME_SYNC_CONNECTIVITY_URLS=\nTIME_SYNC_NTP_SERVERS=\nTIME_SYNC_HTTP_URLS=\n"
    "WEBSOCKET_URL=ws://127.0.0.1:9/\nPUMPAPI_BASE_URL=http://127.0.0.1:9\n"
    "SOLANA_RPC_URL=http://127.0.0.1:9\nSOLANA_WS_URL=ws://127.0.0.1:9\nJUPITER_API_URL=http://127.0.0.1:9\n"
    "SOL_USD_STREAM_URL=ws://127.0.0.1:9/ws/solusdt@trade\n";

// Returns a descriptor that becomes readable when the process ends, or -1 with errno set.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

std::filesystem::path AgentProcess::binary() {
    // A variable that is set but empty counts as unset.
    if (const char* from_env = std::getenv("VEXARIN_BINARY"); from_env && *from_env) return from_env;
    return VEXARIN_BUILT_BINARY;
}

AgentProcess::AgentProcess(AgentOptions options) {
    // A home handed in outlives this object, so a later AgentProcess can start on the same files.
    // One made here is removed by the destructor.
    if (options.home) {
        home_ = *options.home;
        own_home_ = false;
    } else {
        // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds
        // the real path.
        std::string pattern = (std::filesystem::temp_directory_path() / "vexarin-agent-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        home_ = pattern;
    }
    const std::filesystem::path settings_file = config_dir() / "settings.conf";
    if (std::filesystem::exists(settings_file)) {
        // A restart: the settings the earlier run (and its setup) left, with
        // the lines that keep the agent on the machine again after them (a
        // setup writes the connection defaults), the database line kept.
        std::ofstream settings(settings_file, std::ios::app);
        // The leading newline keeps the first added line from joining a last line that was left
        // without one.
        settings << "\n" << kStayOnTheMachine << options.settings;
    } else {
        std::filesystem::create_directories(config_dir());
        std::filesystem::permissions(config_dir(), std::filesystem::perms::owner_all);
        {
            // The inner block closes the stream, so the text is on file before the permissions
            // change and the agent starts.
            std::ofstream settings(settings_file);
            settings << kStayOnTheMachine;
            // A first run gets neither a database line nor the setup mark.
            if (!options.first_run) {
                settings << "DATABASE_URL=sqlite:" << (config_dir() / "vexarin.db").string() << "\nSETUP_COMPLETE=true\n";
            }
            settings << options.settings;
        }
        std::filesystem::permissions(settings_file,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are allowed.
    const std::string program = binary().string();
    std::vector<std::string> args{program};
    args.insert(args.end(), options.args.begin(), options.args.end());
    // These pointers lead into the strings of args, which must not change or go away before
    // execve. The same holds for envp and env.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = agent_environment(home_, options.env);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string stderr_path = (home_ / "agent-stderr.txt").string();

    int out[2];
    // Both ends close on exec. The copy dup2 makes in the child does not carry that flag, so
    // standard output stays open in the agent.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    // Truncated on each start: after a restart in the same home the file holds the errors of the
    // latest run only.
    const int err_fd = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        // If the file could not be opened, the agent keeps the test's own standard error.
        if (err_fd >= 0) ::dup2(err_fd, STDERR_FILENO);
        // Nothing of the test process (its sockets above all) reaches the agent.
        ::close_range(3, ~0U, 0);
        if (options.open_files) {
            // Soft and hard limit are the same, so an unprivileged agent cannot raise its soft
            // limit again.
            const rlimit limit{*options.open_files, *options.open_files};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent must hold no write end of the pipe: with one left open here, the reader would
    // never see end of file after the agent is gone.
    if (err_fd >= 0) ::close(err_fd);
    if (pid_ < 0) {
        ::close(out[0]);
        start_error_ = std::string("fork failed: ") + std::strerror(errno);
        return;
    }
    // Set before the thread starts, because drain_output reads it.
    close_output_after_address_ = options.close_output_after_address;
    reader_ = std::thread([this, fd = out[0]] { drain_output(fd); });

    static const std::regex address(R"(Vexarin UI: http://127\.0\.0\.1:(\d+)/#c=([0-9a-f]+))");
    std::unique_lock lock(mutex_);
    std::smatch match;
    // Closed output ends the wait too, so an agent that dies early fails at once instead of using
    // up the whole limit. The search comes first, so an address printed just before the close is
    // still found.
    changed_.wait_for(lock, options.start_limit,
                      [&] { return std::regex_search(output_, match, address) || output_closed_; });
    if (!match.empty()) {
        port_ = static_cast<std::uint16_t>(std::stoi(match[1].str()));
        launch_code_ = match[2].str();
    } else {
        start_error_ = "no address line from " + program + "; output: " + output_ +
                       "; errors: " + read_file(stderr_path);
    }
}

AgentProcess::~AgentProcess() {
    // The kill has to come before the join: the reader normally ends only when the pipe's write
    // side closes. The home goes last, when the agent no longer writes there.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    if (reader_.joinable()) reader_.join();
    std::error_code ignored;
    if (own_home_) std::filesystem::remove_all(home_, ignored);
}

// Body of the reader thread, which owns fd and closes it on the way out. Reading on also keeps the
// pipe from filling up and blocking the agent.
void AgentProcess::drain_output(int fd) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // Taken only after read returns, so a silent agent does not hold up output() or the
        // constructor.
        std::lock_guard lock(mutex_);
        if (n <= 0) {
            output_closed_ = true;
            changed_.notify_all();
            break;
        }
        output_.append(chunk, static_cast<std::size_t>(n));
        changed_.notify_all();
        if (close_output_after_address_) {
            const auto line = output_.find("Vexarin UI: ");
            // A chunk may end inside the address line, so the newline after it must have arrived
            // before reading stops. From then on the agent's writes meet a pipe without a reader.
            if (line != std::string::npos && output_.find('\n', line) != std::string::npos) {
                output_closed_ = true;
                break;
            }
        }
    }
    ::close(fd);
}

// A child can be waited for only once and its pid may be reused afterwards, so the first status is
// kept and later calls return early. Without block, waitpid returns 0 for a running child and
// status_ stays empty.
void AgentProcess::reap(bool block) {
    if (pid_ <= 0 || status_) return;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) status_ = status;
}

// Not a mere query: it collects the status of an agent that has just ended, so a zombie does not
// count as alive.
bool AgentProcess::alive() {
    reap(false);
    return pid_ > 0 && !status_;
}

std::string AgentProcess::log_text() const { return read_file(config_dir() / "vexarin.log"); }

bool AgentProcess::log_shows_within(std::string_view text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The log is read before the clock is checked, so even a limit of zero gets one look.
        if (log_text().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The file of another process: read again a little later, leaving the
        // agent the processor on a small machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string AgentProcess::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

namespace {

// A "<field>:  <n> kB" line of the process's /proc status.
std::optional<std::uint64_t> status_kib(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon check keeps a field from matching a longer name that starts the same way.
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            // stoull skips the blanks and stops at the unit: "VmRSS:   51200 kB" gives 51200.
            return std::stoull(line.substr(field.size() + 1));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> AgentProcess::rss_kib() const { return status_kib(pid_, "VmRSS"); }

std::optional<std::uint64_t> AgentProcess::peak_rss_kib() const { return status_kib(pid_, "VmHWM"); }

std::optional<double> AgentProcess::cpu_seconds() const {
    const std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
    // The command name may hold blanks and parentheses: fields follow the last ')'.
    const auto close = stat.rfind(')');
    // Empty text, as for a process already reaped, has no ')' and ends here.
    if (close == std::string::npos) return std::nullopt;
    // Skips the parenthesis and the blank after it, so the first word read is field 3.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 3..13 precede utime (14) and stime (15).
    for (int i = 3; i <= 13 && fields >> field; ++i) {
    }
    if (!(fields >> utime >> stime)) return std::nullopt;
    // Both times are in clock ticks: 150 user and 50 system ticks at 100 per second make 2.0
    // seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Returns the exit status, or -1 when the agent did not exit by itself. For an agent already
// reaped no signal is sent and the kept status is returned.
int AgentProcess::terminate(std::chrono::milliseconds limit) {
    send_signal(SIGTERM);
    return wait_for_exit(limit);
}

void AgentProcess::send_signal(int signal) {
    // Not reaped yet, so the pid is still the agent's (a zombie at worst).
    if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

int AgentProcess::wait_for_exit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    if (!status_) {
        // waitpid has no time limit; polling a pidfd provides one without a SIGCHLD handler or a
        // sleep loop.
        const int pidfd = pidfd_open(pid_);
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            int ready;
            do {
                ready = ::poll(&p, 1, static_cast<int>(limit.count()));
            } while (ready < 0 && errno == EINTR);
            ::close(pidfd);
            // Past the limit the agent is killed, so the wait status shows a signal and the result
            // is -1, never a late success.
            if (ready <= 0) ::kill(pid_, SIGKILL);
        }
        reap(true);
    }
    if (!status_ || !WIFEXITED(*status_)) return -1;
    return WEXITSTATUS(*status_);
}

// Goes by the collected status alone: an agent that has ended reads as "running" until alive() or
// wait_for_exit() has reaped it.
std::string AgentProcess::describe_end() const {
    if (!status_) return "running";
    if (WIFEXITED(*status_)) return "exit " + std::to_string(WEXITSTATUS(*status_));
    if (WIFSIGNALED(*status_)) return "killed by signal " + std::to_string(WTERMSIG(*status_));
    return "wait status " + std::to_string(*status_);
}

// fifo_ is built from variable_, so variable_ must be declared before it in the class.
AgentHold::AgentHold(const std::filesystem::path& dir, std::string variable)
    : variable_(std::move(variable)), fifo_(dir / ("hold-" + variable_)) {
    if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo");
}

AgentHold::~AgentHold() {
    release();
    std::error_code ignored;
    std::filesystem::remove(fifo_, ignored);
}

// Returns true once a reader has the fifo open, and keeps the writing end so that the reader sees
// no end of file before release(). An agent that ends first, or the deadline, gives false.
bool AgentHold::wait_reached(AgentProcess& agent, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A writer's open fails (ENXIO) until the agent holds the reading end: a
    // blocking open would never return if the agent ended before the point.
    while (writer_ < 0) {
        writer_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer_ >= 0) break;
        if (errno != ENXIO && errno != EINTR) return false;
        if (!agent.alive() || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Closing the only writer gives the fifo's reader its end of file. The reset to -1 makes a second
// call harmless, such as the destructor's after an explicit release.
void AgentHold::release() {
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
}

std::string open_agent_session(const AgentProcess& agent) {
    BlockingHttpConnection http(agent.port());
    auto res = http.send({.method = "POST",
                          .target = "/session",
                          .headers = {{"Content-Type", "application/json"}},
                          .body = core::dump_json(nlohmann::json{{"code", agent.launch_code()}})});
    // A failed transport, a refusal and an unreadable body all come back as an empty secret.
    if (!res || res->status != 200) return {};
    auto parsed = core::parse_json(res->body);
    return parsed && parsed->is_object() ? parsed->value("secret", "") : std::string();
}

nlohmann::json invoke_agent(const AgentProcess& agent, const std::string& secret, const std::string& command,
                            const nlohmann::json& args, std::chrono::milliseconds limit) {
    BlockingHttpConnection http(agent.port(), limit);
    auto res = http.send({.method = "POST",
                          .target = "/ipc/" + command,
                          .headers = {{"Content-Type", "application/json"}, {"X-Vexarin-Session", secret}},
                          .body = core::dump_json(args)});
    // A failed transport or a status other than 200 gives a null value, as does a body that does
    // not parse, so callers cannot tell these apart.
    if (!res || res->status != 200) return nullptr;
    auto parsed = core::parse_json(res->body);
    return parsed ? std::move(*parsed) : nlohmann::json();
}

nlohmann::json invoke_agent_once_started(const AgentProcess& agent, const std::string& secret,
                                         const std::string& command, const nlohmann::json& args,
                                         std::chrono::milliseconds limit) {
    nlohmann::json reply;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    // Tries at least once, and returns the last reply even if it was not ok. The limit decides
    // only whether another try starts; it is not passed on to the single call.
    do {
        reply = invoke_agent(agent, secret, command, args);
    } while (!reply.value("ok", false) && std::chrono::steady_clock::now() < give_up);
    return reply;
}

}  // namespace vexarin::testing
