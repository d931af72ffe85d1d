// The sell engines at scale: 1,000 open trades, each watched by its own
// engine on one price bus, and 1,000 price updates per second spread evenly
// over their 1,000 mints (each token once a second), for a few seconds.
//
// The exit rules are replaced by a stand-in that reads nothing and decides
// nothing (what a check that does not sell costs beyond the loop is the exit
// rules' own figure): the figures are the loop's own.
//
// BM_SellEngines reports:
//   p50_us, p99_us, max_us  decision latency: publish → the trade's check entered
//   heap_per_engine_b       heap in use per idle engine (glibc mallinfo2 delta
//                           / engines): frames, receiver, waits, timer
//   rss_per_engine_b        resident memory delta / engines
//   engine_b, receiver_b    sizeof of the engine record and of its mint receiver
//   cpu_s_per_s             process CPU time (user + system) per second of
//                           publishing; ctx_switches the context switches then
//   load1                   the machine's 1-minute load average at the end
//   late                    checks that never came (lag) — should be 0
// Timings are disturbed by anything else the machine runs: read them with
// cpu_s_per_s and load1 beside them.
//
// Each engine listens to its own token only (PriceUpdateBus::subscribe_mint):
// with a receiver of the whole bus per engine every update woke all 1,000
// engines, which took both runtime threads whole and left p99 above 30 ms.
//
// VEXARIN_BENCH_SELL_ENGINES (default 1,000), VEXARIN_BENCH_SELL_SECONDS
// (default 3), VEXARIN_BENCH_SELL_THREADS (runtime threads, default 2, the
// smallest the agent runs with).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_runtime.hpp"
#include "core/asio.hpp"
#include "database/database.hpp"
#include "database_pool/pool.hpp"
#include "trading/price_bus.hpp"
#include "trading/sell_engine.hpp"

namespace {

namespace vx = vexarin;
namespace trading = vexarin::trading;
namespace core = vexarin::core;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kOpenedMs = 1'700'000'000'000;

int engine_count() { return vx::bench::env_count("VEXARIN_BENCH_SELL_ENGINES", 1'000, 20'000); }
int seconds() { return vx::bench::env_count("VEXARIN_BENCH_SELL_SECONDS", 3, 60); }
unsigned threads() { return static_cast<unsigned>(vx::bench::env_count("VEXARIN_BENCH_SELL_THREADS", 2, 64)); }

std::string mint_of(int i) { return "SellBenchMint" + std::to_string(i) + "pump"; }
std::string trade_of(int i) { return "sell-bench-" + std::to_string(i); }

void store_open_trades(const std::filesystem::path& file, int n) {
    {
        auto db = vx::database::Database::open(file);
        if (!db) std::abort();
    }
    SQLite::Database raw(file, SQLite::OPEN_READWRITE);
    SQLite::Transaction tx(raw);
    SQLite::Statement insert(raw,
                             "INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, open_date, status, "
                             "mode) VALUES (?1, ?2, 'SYM', 'Token', 0.1, 0.000001, ?3, 'open', 'simulation')");
    for (int i = 0; i < n; ++i) {
        insert.bind(1, trade_of(i));
        insert.bind(2, mint_of(i));
        insert.bind(3, static_cast<std::int64_t>(kOpenedMs));
        insert.exec();
        insert.reset();
    }
    tx.commit();
}

double rss_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

double heap_in_use() { return static_cast<double>(::mallinfo2().uordblks); }

struct Usage {
    double cpu_s = 0;
    long context_switches = 0;
};
Usage usage() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return {secs(u.ru_utime) + secs(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw};
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

void BM_SellEngines(benchmark::State& state) {
    const int engines = engine_count();
    const int updates = engines * seconds();
    for (auto _ : state) {
        vx::bench::TempDir dir;
        const auto file = dir.path() / "vexarin.db";
        store_open_trades(file, engines);

        vx::bench::Runtime rt(threads());
        vx::database_pool::PoolServices pool_services;
        pool_services.executor = rt.io().get_executor();
        auto pool = vx::database_pool::DatabasePool::create(file, std::move(pool_services));
        if (!pool) {
            state.SkipWithError(pool.error().c_str());
            return;
        }
        auto bus = std::make_shared<trading::PriceUpdateBus>();

        // Per engine: when its token's update was published (ns on the steady
        // clock), and the latencies seen by the check.
        std::unordered_map<std::string, int> index_of;
        for (int i = 0; i < engines; ++i) index_of.emplace(trade_of(i), i);
        auto published_ns = std::make_unique<std::atomic<std::int64_t>[]>(static_cast<std::size_t>(engines));
        std::vector<double> latency_us(static_cast<std::size_t>(updates), 0.0);
        std::atomic<int> checks{0};

        auto services = std::make_shared<trading::SellEngineServices>();
        services->runtime.executor = rt.io().get_executor();
        services->runtime.pool = [p = *pool] { return p; };
        const vx::model::TradingConfiguration config;
        services->fresh_config = [&config]() -> core::Task<core::Result<vx::model::TradingConfiguration>> {
            co_return config;
        };
        trading::SellCheck check = [&](trading::IndividualSellEngine& engine, const vx::runtime::AppHandlePtr&,
                                       std::uint64_t, core::Clock::time_point, double&,
                                       bool strategy) -> core::Task<core::Status> {
            if (!strategy) {
                const auto now = Clock::now().time_since_epoch().count();
                const int i = index_of.at(engine.trade_id);
                const int n = checks.fetch_add(1);
                if (n < updates) latency_us[static_cast<std::size_t>(n)] = static_cast<double>(now - published_ns[i].load()) / 1e3;
            }
            co_return core::Status::success();
        };

        const double heap_before = heap_in_use();
        const double rss_before = rss_bytes();
        std::string failure;
        auto start_all = [&]() -> core::Task<std::vector<trading::SpawnedSellEngine>> {
            std::vector<trading::SpawnedSellEngine> started;
            for (int i = 0; i < engines; ++i) {
                auto spawned = co_await trading::spawn_for_trade(nullptr, trade_of(i), *pool, bus, nullptr, services, check);
                if (!spawned) {
                    failure = spawned.error();
                    break;
                }
                started.push_back(std::move(*spawned));
            }
            co_return started;
        };
        std::vector<trading::SpawnedSellEngine> running = rt.run(start_all());
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
        while (bus->receiver_count() < static_cast<std::size_t>(engines)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Past the first tick: every engine idle in its wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(1'500));
        const double heap_per_engine = (heap_in_use() - heap_before) / engines;
        const double rss_per_engine = (rss_bytes() - rss_before) / engines;

        const Usage start = usage();
        const auto began = Clock::now();
        auto at = began;
        const auto spacing = std::chrono::nanoseconds(std::chrono::seconds(1)) / engines;
        for (int n = 0; n < updates; ++n) {
            std::this_thread::sleep_until(at);
            const int i = n % engines;
            trading::PriceUpdate update;
            update.mint = mint_of(i);
            published_ns[i].store(Clock::now().time_since_epoch().count());
            bus->publish(std::move(update));
            at += spacing;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (checks.load() < updates && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
        const Usage end = usage();

        const int seen = std::min(checks.load(), updates);
        latency_us.resize(static_cast<std::size_t>(seen));
        state.counters["p50_us"] = percentile(latency_us, 0.50);
        state.counters["p99_us"] = percentile(latency_us, 0.99);
        state.counters["max_us"] = percentile(latency_us, 1.0);
        state.counters["late"] = updates - seen;
        state.counters["heap_per_engine_b"] = heap_per_engine;
        state.counters["rss_per_engine_b"] = rss_per_engine;
        state.counters["engine_b"] = sizeof(trading::IndividualSellEngine);
        state.counters["receiver_b"] = sizeof(trading::MintUpdateReceiver);
        state.counters["cpu_s_per_s"] = (end.cpu_s - start.cpu_s) / elapsed;
        state.counters["ctx_switches"] = static_cast<double>(end.context_switches - start.context_switches);
        double load[1] = {0};
        if (::getloadavg(load, 1) == 1) state.counters["load1"] = load[0];

        running.clear();  // every stop sender dropped: the engines end
        while (bus->receiver_count() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
BENCHMARK(BM_SellEngines)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
