// The agent started as a process of its own, the way a user starts it:
// headless, on a fresh temporary HOME whose settings keep it on the machine
// (no time servers; feed, RPC and swap addresses on a closed loopback port,
// to be pointed at a fake through AgentOptions::settings) and name its
// database as after the first-run setup (AgentOptions::first_run leaves the
// setup to be done), on a free port. The constructor returns once the agent
// printed its address line; the destructor kills and reaps it if it still
// runs and removes the HOME (unless it was given through AgentOptions::home).
//
//   AgentProcess agent;
//   ASSERT_TRUE(agent.started()) << agent.start_error();
//   BlockingHttpConnection http(agent.port());
//   ... agent.launch_code(), agent.rss_kib(), agent.alive() ...
//   EXPECT_EQ(agent.terminate(), 0);
//
// The binary is $VEXARIN_BINARY when set, else the one this build made.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexarin::testing {

struct AgentOptions {
    // Arguments after the program name.
    std::vector<std::string> args = {"--headless"};
    // NAME=VALUE entries added to (or replacing in) the test's environment.
    std::vector<std::string> env;
    // Lines appended to settings.conf after the ones that turn time sync off.
    std::string settings;
    // No DATABASE_URL line and no mark of a finished setup: the agent waits
    // for its first-run setup.
    bool first_run = false;
    // An existing HOME to start on; the caller removes it. When it holds a
    // settings file (a restart), the lines that keep the agent on the machine
    // and `settings` are appended to it, everything else left as it is.
    std::optional<std::filesystem::path> home;
    // The agent's limit of open files (RLIMIT_NOFILE), when it should differ.
    std::optional<std::uint64_t> open_files;
    // How long the address line may take to appear.
    std::chrono::milliseconds start_limit{60'000};
    // The reader of the agent's standard output goes away once the address
    // line is in, as `vexarin --headless | head -1` does.
    bool close_output_after_address = false;
};

class AgentProcess {
public:
    explicit AgentProcess(AgentOptions options = {});
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    static std::filesystem::path binary();

    bool started() const { return port_ != 0; }
    const std::string& start_error() const { return start_error_; }

    pid_t pid() const { return pid_; }
    std::uint16_t port() const { return port_; }
    // The main window's one-time code from the address line.
    const std::string& launch_code() const { return launch_code_; }
    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path config_dir() const { return home_ / ".local" / "share" / "Vexarin"; }
    // The whole log file as it stands.
    std::string log_text() const;
    // Whether the log holds `text` within `limit`: for work the agent logs
    // from a task of its own, after the answer or event a test waits for.
    bool log_shows_within(std::string_view text, std::chrono::milliseconds limit) const;
    // Everything the agent wrote to standard output so far.
    std::string output() const;

    // Still running (not exited, not killed).
    bool alive();
    // Resident memory (VmRSS) and CPU time used (user + system), from /proc.
    std::optional<std::uint64_t> rss_kib() const;
    // The most resident memory the process has held so far (VmHWM), in KiB.
    std::optional<std::uint64_t> peak_rss_kib() const;
    std::optional<double> cpu_seconds() const;

    // SIGTERM, then waits for the exit: the exit code, or -1 when the agent
    // died of a signal or did not end within `limit` (it is killed then).
    int terminate(std::chrono::milliseconds limit = std::chrono::milliseconds(30'000));
    // One signal to the running agent (nothing once it has been reaped).
    void send_signal(int signal);
    // Waits for the exit as terminate() does, without sending anything.
    int wait_for_exit(std::chrono::milliseconds limit = std::chrono::milliseconds(30'000));
    // The raw wait status once the process ended.
    std::optional<int> wait_status() const { return status_; }
    // "exit 0", "killed by signal 15", "running", for assertion messages.
    std::string describe_end() const;

private:
    void drain_output(int fd);
    void reap(bool block);

    std::filesystem::path home_;
    bool own_home_ = true;
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::uint16_t port_ = 0;
    std::string launch_code_;
    std::string start_error_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool output_closed_ = false;
    bool close_output_after_address_ = false;
    std::thread reader_;
};

// A point of the agent's run where it waits for the test (src/app/test_holds.hpp):
// a FIFO in `dir` and the variable naming it, to pass in AgentOptions::env.
//
//   AgentHold hold(dir, "VEXARIN_TEST_HOLD_EXIT");
//   AgentProcess agent({.env = {hold.env_entry()}});
//   ... ASSERT_TRUE(hold.wait_reached(agent, 30s)); act while it waits; hold.release();
class AgentHold {
public:
    AgentHold(const std::filesystem::path& dir, std::string variable);
    ~AgentHold();
    AgentHold(const AgentHold&) = delete;
    AgentHold& operator=(const AgentHold&) = delete;

    std::string env_entry() const { return variable_ + "=" + fifo_.string(); }
    // True once the agent waits at the point (it opened the FIFO); false when
    // it ended first or `limit` passed.
    bool wait_reached(AgentProcess& agent, std::chrono::milliseconds limit);
    // Lets the agent go on.
    void release();

private:
    std::string variable_;
    std::filesystem::path fifo_;
    int writer_ = -1;
};

// The page's side of a running agent, as a browser tab speaks it: the session
// secret its one-time launch code buys (empty when refused), and one command
// with its reply envelope {"ok", "value" | "error"} (null when no answer came
// within `limit`).
std::string open_agent_session(const AgentProcess& agent);
nlohmann::json invoke_agent(const AgentProcess& agent, const std::string& secret, const std::string& command,
                            const nlohmann::json& args = nlohmann::json::object(),
                            std::chrono::milliseconds limit = std::chrono::seconds(30));
// A command that needs the database answers once the start-up has opened it:
// asked again until it answers ok or `limit` is over; the last reply.
nlohmann::json invoke_agent_once_started(const AgentProcess& agent, const std::string& secret,
                                         const std::string& command,
                                         const nlohmann::json& args = nlohmann::json::object(),
                                         std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace vexarin::testing
