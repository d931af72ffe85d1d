// The loopback server under attack from local programs: the latency of a
// page's command while others hammer the server.
//
// BM_CommandLatency/0  no attack
// BM_CommandLatency/1  12 clients sending bodies of 16 MiB to /session, over and over
// BM_CommandLatency/2  the same plus 1,000 idle connections opened first
//
// The page's command is strategy_status (answered inline, so the figure is the
// server's own cost) on the page's kept-alive connection, opened before the
// attack as a page's would be. Reported: median and p99 in microseconds, the
// attackers' requests, and the idle connections actually opened.
//
// Both ends of every connection live in this process, so 1,000 idle
// connections need some 2,100 descriptors: the bench raises its own open-file
// limit to the hard limit (`ulimit -Hn`; raise that when it is lower and the
// idle figure comes out below 1,000).
//
// VEXARIN_BENCH_IPC_COMMANDS sets how many commands are timed (default 2,000;
// 200 for a quick run).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/inline_commands.hpp"
#include "bench_runtime.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"
#include "shell/headless_host.hpp"
#include "shell/ipc_server.hpp"
#include "shell/router.hpp"
#include "shell/window_sessions.hpp"

namespace {

namespace shell = vexarin::shell;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr int kAttackers = 12;
constexpr int kIdleConnections = 1'000;
constexpr std::size_t kOversizedBody = 16u << 20;

int timed_commands() { return vexarin::bench::env_count("VEXARIN_BENCH_IPC_COMMANDS", 2'000, 1'000'000); }

std::size_t raise_open_file_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<std::size_t>(limit.rlim_cur);
}

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One kept-alive connection; reads one answer (header and Content-Length body).
class PageConnection {
public:
    PageConnection(std::uint16_t port, std::string secret) : port_(port), secret_(std::move(secret)) {
        fd_ = connect_to(port);
    }
    ~PageConnection() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool command() {
        const std::string request = "POST /ipc/strategy_status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                    "\r\nContent-Type: application/json\r\nX-Vexarin-Session: " + secret_ +
                                    "\r\nContent-Length: 2\r\n\r\n{}";
        if (fd_ < 0 || !send_all(fd_, request)) return false;
        std::string got;
        char chunk[4096];
        for (;;) {
            const auto end = got.find("\r\n\r\n");
            if (end != std::string::npos) {
                const auto at = got.find("Content-Length: ");
                const std::size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
                if (got.size() >= end + 4 + length) return got.starts_with("HTTP/1.1 200");
            }
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            got.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    std::uint16_t port_;
    std::string secret_;
    int fd_ = -1;
};

// Connects, announces a 16 MiB body and sends it until the server ends the
// connection; then again, until told to stop.
void oversized_bodies(std::uint16_t port, const std::atomic<bool>& stop, std::atomic<std::int64_t>& sent) {
    const std::string header = "POST /session HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                               "\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(kOversizedBody) + "\r\n\r\n";
    const std::string block(64 * 1024, ' ');
    while (!stop.load()) {
        const int fd = connect_to(port);
        if (fd < 0) continue;
        if (send_all(fd, header)) {
            for (std::size_t n = 0; n < kOversizedBody && !stop.load() && send_all(fd, block); n += block.size()) {
            }
        }
        ::close(fd);
        ++sent;
    }
}

struct Server {
    Server() {
        auto router = std::make_shared<shell::CommandRouter>();
        router->set_executor(pool.get_executor());
        vexarin::app::register_inline_commands(*router);
        auto hub = std::make_shared<shell::EventHub>(pool.get_executor());
        auto app = std::make_shared<shell::AppHandle>(pool.get_executor(), hub,
                                                      std::make_shared<shell::HeadlessWindowHost>(),
                                                      std::make_shared<shell::ManagedState>());
        auto started = shell::IpcServer::start(pool.get_executor(), 0, {router, app, sessions});
        if (started) server = *started;
        secret = sessions->redeem(sessions->issue_launch_code(shell::kMainWindow)).value_or("");
    }
    ~Server() {
        if (server) server->stop();
        pool.stop();
        pool.join();
    }

    asio::thread_pool pool{4};
    std::shared_ptr<shell::WindowSessions> sessions = std::make_shared<shell::WindowSessions>();
    std::shared_ptr<shell::IpcServer> server;
    std::string secret;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[index];
}

void BM_CommandLatency(benchmark::State& state) {
    const int attack = static_cast<int>(state.range(0));
    const std::size_t fd_limit = raise_open_file_limit();
    Server s;
    if (!s.server) {
        state.SkipWithError("the server did not start");
        return;
    }
    const std::uint16_t port = s.server->port();
    PageConnection page(port, s.secret);
    if (!page.command()) {
        state.SkipWithError("the page's first command failed");
        return;
    }

    std::vector<int> idle;
    if (attack >= 2) {
        // Leave room for the attackers and the server's own descriptors.
        const std::size_t room = fd_limit > 200 ? (fd_limit - 200) / 2 : 0;
        const int wanted = static_cast<int>(std::min<std::size_t>(kIdleConnections, room));
        for (int i = 0; i < wanted; ++i) {
            const int fd = connect_to(port);
            if (fd >= 0) idle.push_back(fd);
        }
    }
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> attacks{0};
    std::vector<std::thread> attackers;
    if (attack >= 1) {
        for (int i = 0; i < kAttackers; ++i) attackers.emplace_back([&] { oversized_bodies(port, stop, attacks); });
    }

    std::vector<double> micros;
    const int commands = timed_commands();
    micros.reserve(static_cast<std::size_t>(commands));
    bool failed = false;
    for (auto _ : state) {
        micros.clear();
        for (int i = 0; i < commands && !failed; ++i) {
            const auto start = Clock::now();
            failed = !page.command();
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    stop.store(true);
    for (auto& t : attackers) t.join();
    for (const int fd : idle) ::close(fd);
    if (failed) {
        state.SkipWithError("the page's command failed under attack");
        return;
    }
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["attacks"] = static_cast<double>(attacks.load());
    state.counters["idle"] = static_cast<double>(idle.size());
}
BENCHMARK(BM_CommandLatency)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
