/*
 * Runs the page commands that open links with the desktop's handler, and shows desktop
 * notifications. An open request has its argument read and checked against the URL allow rule,
 * then goes to the opener program; a notification is logged and then handed to `notify-send` if
 * PATH has it. Both routes end in one spawn helper, which gives the child a filtered environment
 * and reset signal state and does not wait for its outcome. The opener's name is the only mutable
 * state shared between calls, and a mutex guards it.
 */
#include "shell/plugins.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <array>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/json.hpp"
#include "core/log.hpp"
#include "shell/capability.hpp"

extern char** environ;

namespace vexarin::shell {
namespace {

const core::Logger LOG{"vexarin::shell::plugins"};

// Guards `g_opener`, so take it for each read or write of that string.
std::mutex g_opener_mutex;
std::string g_opener = "xdg-open";

// What a child needs to find the user's session and handlers; everything else
// (RPC URLs with their API keys above all) stays in this process.
constexpr std::array<std::string_view, 14> kChildVariables{
    "PATH",    "HOME",    "USER",           "LOGNAME",         "LANG",           "LANGUAGE", "DISPLAY",
    "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "DESKTOP_SESSION", "BROWSER", "KDE_FULL_SESSION",
    "GNOME_DESKTOP_SESSION_ID"};
constexpr std::array<std::string_view, 2> kChildVariablePrefixes{"LC_", "XDG_"};

// Returns a copy, so the lock is released before the slow work of spawning starts.
std::string opener_program() {
    std::lock_guard lock(g_opener_mutex);
    return g_opener;
}

// Takes one `NAME=value` entry and judges the name alone. `LC_ALL=C` passes by its prefix and
// `PATH=/bin` by exact match, while `PATHS=/bin` is dropped, as is an entry with no `=`.
bool passed_to_children(std::string_view entry) {
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view name = entry.substr(0, eq);
    for (std::string_view prefix : kChildVariablePrefixes) {
        if (name.starts_with(prefix)) return true;
    }
    return std::find(kChildVariables.begin(), kChildVariables.end(), name) != kChildVariables.end();
}

// Starts a program with its arguments (no shell involved); a detached thread
// reaps it so no zombie is left behind.
core::Status spawn_detached(const std::vector<std::string>& argv) {
    // `args` and `env` only borrow pointers into `argv` and `env_entries`, so both vectors must
    // stay alive and unchanged until the spawn call returns. `argv` needs at least one element,
    // since `args[0]` names the program. Each array ends with the null pointer that the exec
    // family requires.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> env_entries = child_environment();
    std::vector<char*> env;
    for (const auto& e : env_entries) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    // The child starts with the default signal actions and nothing blocked:
    // the agent ignores SIGPIPE always and SIGINT/SIGTERM once it shuts down,
    // and its runtime threads block every signal; none of that is the child's.
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int s : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, s);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), env.data());
    ::posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself and does not report through errno, so `rc` goes
    // to strerror. Success means only that the child was started; its exit status is never
    // reported to the caller.
    if (rc != 0) return core::Status::failure(std::string("failed to start ") + argv[0] + ": " + std::strerror(rc));
    // `pid` is captured by value because the thread outlives this call.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return core::Status::success();
}

// Walks PATH one directory at a time. With `/usr/bin::/bin` it tries `/usr/bin`, skips the empty
// part and tries `/bin`; after the last part `rest` becomes empty and the loop ends. An unset PATH
// counts as not found.
bool program_exists(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace

// Builds the list anew on each call from the current environment, as owned copies of the entries
// that pass the filter.
std::vector<std::string> child_environment() {
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (passed_to_children(*e)) entries.emplace_back(*e);
    }
    return entries;
}

const std::vector<std::string>& plugin_names() {
    static const std::vector<std::string> names{"opener", "clipboard-manager", "shell", "notification"};
    return names;
}

void set_system_opener_for_tests(std::string program) {
    std::lock_guard lock(g_opener_mutex);
    g_opener = std::move(program);
}

// Checks only for an empty target and a leading dash. Whether a URL is allowed at all is decided
// by the caller beforehand, as `run_plugin_command` does.
core::Status open_with_system_handler(const std::string& target) {
    if (target.empty()) return core::Status::failure("Nothing to open");
    // A target starting with '-' would be read as an option of the opener.
    if (target.front() == '-') return core::Status::failure("Refusing to open " + target);
    return spawn_detached({opener_program(), target});
}

// The log line comes first, so the message is recorded even where `notify-send` is absent or fails
// to start. The `--` ends option parsing, so a title such as `-5 degrees` is taken as text.
void notify(const std::string& title, const std::string& body) {
    LOG.info("🔔 {}: {}", title, body);
    if (program_exists("notify-send")) {
        if (auto s = spawn_detached({"notify-send", "--app-name=Vexarin", "--", title, body}); !s) {
            LOG.warn("⚠️ Desktop notification failed: {}", s.error());
        }
    }
}

// The arrays are static because the returned span points into them after the function has
// returned.
std::span<const ServedPluginCommand> served_plugin_commands() {
    static constexpr std::array<std::string_view, 2> kEmitKeys{"event", "payload"};
    static constexpr std::array<std::string_view, 1> kUrlKeys{"url"};
    static constexpr std::array<std::string_view, 1> kPathKeys{"path"};
    static constexpr std::array<ServedPluginCommand, 3> kServed{{
        {"plugin:event|emit", kEmitKeys},
        {"plugin:opener|open_url", kUrlKeys},
        {"plugin:shell|open", kPathKeys},
    }};
    return kServed;
}

// Gives back JSON text, so a successful open yields the string `null`. The allow check must stay
// ahead of the open call. Names without a branch here, `plugin:event|emit` included, fall through
// to the last error.
core::Result<std::string> run_plugin_command(std::string_view command, const core::Json& args) {
    // Yields nothing when the arguments are not an object, the key is absent or its value is not a
    // string, so `{"url": 5}` gets the same missing key error as `{}`.
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
        if (!args.is_object()) return std::nullopt;
        auto it = args.find(key);
        if (it == args.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    if (command == "plugin:opener|open_url") {
        const auto url = text_arg("url");
        if (!url) return core::Error{"invalid args `url` for command `open_url`: command open_url missing required key url"};
        if (!opener_url_allowed(*url)) return core::Error{"Not allowed to open url " + *url};
        if (auto s = open_with_system_handler(*url); !s) return s.take_error();
        return std::string("null");
    }
    if (command == "plugin:shell|open") {
        const auto path = text_arg("path");
        if (!path) return core::Error{"invalid args `path` for command `open`: command open missing required key path"};
        // The shell plugin's default scope: web and mail links only.
        if (!opener_url_allowed(*path)) return core::Error{"Not allowed to open " + *path};
        if (auto s = open_with_system_handler(*path); !s) return s.take_error();
        return std::string("null");
    }
    return core::Error{std::string(command) + " is not available in this application"};
}

}  // namespace vexarin::shell
