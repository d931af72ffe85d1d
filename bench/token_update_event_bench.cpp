// "individual-token-update" at the radar's pace to two connected pages: the
// shell's real event socket (IpcServer on 127.0.0.1), the main and the splash
// window's page each listening over its own WebSocket, and the emitter as the
// radar calls it, on a runtime sized as the agent's (at least 2 threads, one
// per usable core).
//
// BM_IndividualTokenUpdate  1,000 tokens a second, each a full record (every
//                           optional field set), paced by a timer on the
//                           runtime at absolute 1 ms steps
//
// Reported:
//   p50_us, p99_us, max_us  a page's receive latency, from just before the
//                           emit call to the message read by the page (both
//                           pages' messages together); target p99 < 5 ms
//   agent_cpu_pct           CPU time of the agent side (runtime threads: the
//                           emitter, the hub, the socket writers) in percent of
//                           one core, over the session's wall time: the
//                           process's CPU time minus the two pages' threads'
//   pages_cpu_pct           the two pages' threads together, for comparison
//   ctx_switches            voluntary and involuntary switches of the whole
//                           process during the session
//   received                messages read by both pages (2 x the emitted)
//   loadavg_1m              the machine's one-minute load average at the end;
//                           with other work running judge by the CPU figures,
//                           the latency is disturbed by it
//
// VEXARIN_BENCH_TOKEN_UPDATES sets how many updates are sent (default 5,000:
// five seconds; 500 for a quick run).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_runtime.hpp"
#include "core/cpu_cores.hpp"
#include "core/json.hpp"
#include "events/token_update_event.hpp"
#include "model/live_token_data.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"
#include "shell/headless_host.hpp"
#include "shell/ipc_server.hpp"
#include "shell/router.hpp"
#include "shell/window_host.hpp"
#include "shell/window_sessions.hpp"

namespace {

namespace shell = vexarin::shell;
namespace events = vexarin::events;
namespace model = vexarin::model;
namespace core = vexarin::core;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kStep = std::chrono::microseconds(1'000);  // 1,000 tokens a second
constexpr std::int64_t kFirstTrade = 1'700'000'000'000;
constexpr const char* kEvent = "individual-token-update";

int updates_to_send() { return vexarin::bench::env_count("VEXARIN_BENCH_TOKEN_UPDATES", 5'000, 1'000'000); }

double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct ProcessUsage {
    double cpu_seconds = 0;
    long switches = 0;
};

ProcessUsage process_usage() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw + usage.ru_nivcsw};
}

// A token as the radar announces it: every field set, the optional ones too.
model::LiveTokenData busy_token(int n) {
    model::LiveTokenData t;
    t.mint = "BenchMint" + std::to_string(n % 1'000) + "pump";
    t.symbol = "BENCH";
    t.name = "Bench token";
    t.image = "https://example.invalid/bench.png";
    t.twitter = "https://example.invalid/x";
    t.telegram = "https://example.invalid/t";
    t.website = "https://example.invalid";
    t.risk_level = "MEDIUM";
    t.macd_signal = "bullish";
    t.price_formatted = "0.000000031";
    t.change24h_formatted = "+12.50%";
    t.volume_formatted = "48.20 SOL";
    t.market_cap_formatted = "$4.6K";
    t.liquidity_formatted = "$1.1K";
    t.transactions_formatted = "1,284";
    t.age_formatted = "14m";
    t.last_activity_formatted = "now";
    t.zone_category = "hot";
    t.transaction_count = 1'284;
    t.first_transaction = kFirstTrade - 840'000;
    // Unique per update: the pages match each message to its emit by it.
    t.last_transaction = kFirstTrade + n;
    t.buy_volume = 30.1;
    t.sell_volume = 18.1;
    t.total_volume = 48.2;
    t.avg_price = 2.9e-8;
    t.max_price = 3.4e-8;
    t.min_price = 2.1e-8;
    t.max_market_cap = 34.0;
    t.min_market_cap = 21.0;
    t.current_price = 3.1e-8;
    t.current_market_cap = 31.0;
    t.price_change_total = 12.5;
    t.comprehensive_score = 71.25;
    t.explosion_score = 40.5;
    t.frontend_score = 72.0;
    t.tx_velocity_per_hour = 5'500.0;
    t.tx_velocity_per_minute = 91.6;
    t.volume_ratio = 1.66;
    t.momentum_score = 63.0;
    t.freshness_score = 88.0;
    t.activity_score = 77.0;
    t.buy_sell_ratio = 1.66;
    t.behavior_score = 58.0;
    t.bot_activity_ratio = 0.12;
    t.top_wallet_ratio = 0.08;
    t.liquidity_usd = 1'100.0;
    t.sol_usd_price = 148.3;
    t.top_10_holders_ratio = 0.31;
    t.dev_percentage = 2.4;
    t.macd_dif = 1.2e-10;
    t.macd_dea = 0.9e-10;
    t.macd_histogram = 0.3e-10;
    t.macd_score = 66.0;
    t.boll_upper = 3.3e-8;
    t.boll_middle = 2.9e-8;
    t.boll_lower = 2.5e-8;
    t.rsi_value = 61.4;
    t.obv_value = 120.5;
    t.ma_obv_value = 101.2;
    t.buy_sell_ratio_1m = 2.1;
    t.liquidity_market_cap_ratio = 0.24;
    t.total_buy_sell_ratio = 1.4;
    t.buy_pressure_pct = 62.0;
    t.holder_count = 212;
    t.buy_count_1m = 42;
    t.sell_count_1m = 20;
    t.total_buy_count = 760;
    t.total_sell_count = 524;
    t.priority_level = 2;
    t.should_animate = true;
    return t;
}

// The update number a message carries (its last_transaction), or -1.
long long update_number(std::string_view message) {
    constexpr std::string_view key = "\"last_transaction\":";
    const auto at = message.find(key);
    if (at == std::string_view::npos) return -1;
    return std::strtoll(message.data() + at + key.size(), nullptr, 10) - kFirstTrade;
}

// The agent: the runtime, the event hub and the loopback server as the shell
// builds them, with the two windows' sessions.
struct Agent {
    Agent() {
        auto router = std::make_shared<shell::CommandRouter>();
        router->set_executor(runtime.get_executor());
        auto hub = std::make_shared<shell::EventHub>(runtime.get_executor());
        app = std::make_shared<shell::AppHandle>(runtime.get_executor(), hub,
                                                 std::make_shared<shell::HeadlessWindowHost>(),
                                                 std::make_shared<shell::ManagedState>());
        auto started = shell::IpcServer::start(runtime.get_executor(), 0, {router, app, sessions});
        if (started) server = *started;
    }
    ~Agent() {
        if (server) server->stop();
        runtime.stop();
        runtime.join();
    }
    std::string secret_of(const char* window) {
        return sessions->redeem(sessions->issue_launch_code(window)).value_or("");
    }

    asio::thread_pool runtime{static_cast<std::size_t>(std::max<std::size_t>(2, core::usable_cores()))};
    std::shared_ptr<shell::WindowSessions> sessions = std::make_shared<shell::WindowSessions>();
    std::shared_ptr<shell::AppHandle> app;
    std::shared_ptr<shell::IpcServer> server;
};

// One page on the event socket, on a thread of its own: says hello, listens,
// then reads until it has every update (or the connection ends).
class Page {
public:
    Page(std::uint16_t port, std::string secret, int expected, const std::vector<std::atomic<std::int64_t>>& sent)
        : port_(port), secret_(std::move(secret)), expected_(expected), sent_(sent) {
        latencies_us.reserve(static_cast<std::size_t>(expected));
        thread_ = std::thread([this] { run(); });
    }
    ~Page() {
        if (thread_.joinable()) thread_.join();
    }
    void wait_ready() { ready_.get_future().wait(); }
    void join() { thread_.join(); }

    std::vector<double> latencies_us;
    double cpu_seconds = 0;  // from listening to the last message
    std::string failure;

private:
    void run() {
        bool signalled = false;
        try {
            asio::io_context io;
            websocket::stream<tcp::socket> ws(io);
            ws.next_layer().connect({asio::ip::address_v4::loopback(), port_});
            ws.next_layer().set_option(tcp::no_delay(true));
            const std::string host = "127.0.0.1:" + std::to_string(port_);
            ws.set_option(websocket::stream_base::decorator([host](websocket::request_type& req) {
                req.set(beast::http::field::origin, "http://" + host);
            }));
            ws.handshake(host, "/events");
            ws.text(true);
            ws.write(asio::buffer(core::dump_json(core::Json{{"type", "hello"}, {"secret", secret_}})));
            beast::flat_buffer buffer;
            ws.read(buffer);  // welcome
            buffer.clear();
            ws.write(asio::buffer(core::dump_json(core::Json{{"type", "listen"}, {"id", 1}, {"event", kEvent}})));
            ws.read(buffer);  // ack
            buffer.clear();
            const double cpu_start = thread_cpu_seconds();
            ready_.set_value();
            signalled = true;
            while (static_cast<int>(latencies_us.size()) < expected_) {
                ws.read(buffer);
                const auto got = Clock::now().time_since_epoch().count();
                const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
                const long long n = update_number(text);
                if (n < 0 || n >= static_cast<long long>(sent_.size())) {
                    failure = "a message without its update number";
                    break;
                }
                const auto at = sent_[static_cast<std::size_t>(n)].load(std::memory_order_acquire);
                latencies_us.push_back(static_cast<double>(got - at) / 1e3);
                buffer.clear();
            }
            cpu_seconds = thread_cpu_seconds() - cpu_start;
            beast::error_code ignored;
            ws.next_layer().close(ignored);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!signalled) ready_.set_value();
    }

    std::uint16_t port_;
    std::string secret_;
    int expected_;
    const std::vector<std::atomic<std::int64_t>>& sent_;
    std::promise<void> ready_;
    std::thread thread_;
};

// The radar's side: one update a millisecond, at absolute steps, each stamped
// just before the emit call.
core::Task<int> send_updates(std::shared_ptr<shell::AppHandle> app, int count,
                             std::vector<std::atomic<std::int64_t>>& sent) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto start = Clock::now();
    int failed = 0;
    for (int n = 0; n < count; ++n) {
        const model::LiveTokenData token = busy_token(n);
        timer.expires_at(start + n * kStep);
        co_await timer.async_wait(asio::use_awaitable);
        sent[static_cast<std::size_t>(n)].store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        auto emitting = events::emit_individual_token_update(app, token);
        if (!(co_await std::move(emitting))) ++failed;
    }
    co_return failed;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void BM_IndividualTokenUpdate(benchmark::State& state) {
    const int count = updates_to_send();
    for (auto _ : state) {
        Agent agent;
        if (!agent.server) {
            state.SkipWithError("the server did not start");
            return;
        }
        std::vector<std::atomic<std::int64_t>> sent(static_cast<std::size_t>(count));
        Page main_page(agent.server->port(), agent.secret_of(shell::kMainWindow), count, sent);
        Page splash_page(agent.server->port(), agent.secret_of(shell::kSplashWindow), count, sent);
        main_page.wait_ready();
        splash_page.wait_ready();

        const ProcessUsage before = process_usage();
        const auto wall_start = Clock::now();
        const int failed = asio::co_spawn(agent.runtime, send_updates(agent.app, count, sent), asio::use_future).get();
        main_page.join();
        splash_page.join();
        const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
        const ProcessUsage after = process_usage();

        for (const Page* page : {&main_page, &splash_page}) {
            if (!page->failure.empty()) {
                state.SkipWithError(("a page failed: " + page->failure).c_str());
                return;
            }
        }
        if (failed > 0) {
            state.SkipWithError("an emit failed");
            return;
        }
        std::vector<double> all = main_page.latencies_us;
        all.insert(all.end(), splash_page.latencies_us.begin(), splash_page.latencies_us.end());
        const double pages_cpu = main_page.cpu_seconds + splash_page.cpu_seconds;
        const double agent_cpu = after.cpu_seconds - before.cpu_seconds - pages_cpu;
        double load[1] = {0};
        ::getloadavg(load, 1);

        state.SetIterationTime(wall);
        state.counters["p50_us"] = percentile(all, 0.50);
        state.counters["p99_us"] = percentile(all, 0.99);
        state.counters["max_us"] = percentile(all, 1.0);
        state.counters["agent_cpu_pct"] = 100.0 * agent_cpu / wall;
        state.counters["pages_cpu_pct"] = 100.0 * pages_cpu / wall;
        state.counters["ctx_switches"] = static_cast<double>(after.switches - before.switches);
        state.counters["received"] = static_cast<double>(all.size());
        state.counters["loadavg_1m"] = load[0];
    }
}
BENCHMARK(BM_IndividualTokenUpdate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
