// The sell engines at scale: 1,000 open trades, each watched by its own
// engine on one price bus, and 1,000 price updates per second spread evenly
// over their 1,000 mints (each token once a second), for a few seconds.
//
// Each update runs the real exit rules (check_sell_conditions) as the running
// agent does: the token's price from the token cache (cache/mem_cache.hpp,
// written before each publish as the radar writes it), the configuration from
// the configuration cache, the trade from the engine's own copy (read once),
// the peak kept, every rule evaluated, and the no-sell ending: the trading
// cache re-priced, the live figures written through the pool (group commits
// on its write worker) and the trade shown. The prices stay within 5 % of
// the buy price, so no rule sells.
//
// Two phases on the same engines: idle, then while a parameter optimisation
// runs (the optimiser's own walk on a SearchThreads thread, the way the
// command starts it, over a generated history of feed trades (by default
// 1,000 tokens × 2,000 trades), started again whenever it ends so that it runs
// through the whole phase). Its sell engines must not starve: the phase's p99
// stays within 2× of the idle one's.
//
// BM_SellEngines reports:
//   p50_us, p99_us, max_us   decision time, idle: publish → the trade's check
//                            returned (its price stored)
//   opt_p50_us, opt_p99_us, opt_max_us   the same while the optimiser runs
//   opt_ratio_p99            opt_p99_us / p99_us (target ≤ 2)
//   opt_sets_per_s           parameter sets the optimiser walked per second
//                            of that phase (it really ran)
//   reads_per_decision       pool reads per check once the engines run
//                            (their copies of their trades make it 0)
//   heap_per_engine_b        heap in use per idle engine (glibc mallinfo2 delta
//                            / engines): frames, receiver, waits, copy of the trade
//   rss_per_engine_b         resident memory delta / engines
//   engine_b, receiver_b     sizeof of the engine record and of its mint receiver
//   cpu_s_per_s              process CPU time (user + system) per second of the
//                            idle phase; ctx_switches the context switches then
//   load1                    the machine's 1-minute load average at the end
//   late                     checks that never came (lag) — should be 0
// Timings are disturbed by anything else the machine runs: read them with
// cpu_s_per_s and load1 beside them.
//
// VEXARIN_BENCH_SELL_ENGINES (default 1,000), VEXARIN_BENCH_SELL_SECONDS
// (each phase, default 3), VEXARIN_BENCH_SELL_THREADS (runtime threads,
// default 2, the smallest the agent runs with), VEXARIN_BENCH_SELL_HISTORY_TOKENS
// and VEXARIN_BENCH_SELL_HISTORY_TRADES (the optimiser's history, default
// 1,000 × 2,000; 0 tokens skips the optimisation phase).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "backtest/grid.hpp"
#include "backtest/optimizer.hpp"
#include "backtest/search_threads.hpp"
#include "backtest/seeded_history.hpp"
#include "bench_runtime.hpp"
#include "cache/mem_cache.hpp"
#include "core/asio.hpp"
#include "core/process_state.hpp"
#include "database/database.hpp"
#include "database_pool/pool.hpp"
#include "strategy/config_cache.hpp"
#include "strategy/config_cache_access.hpp"
#include "trades/trading_cache.hpp"
#include "trading/exit_rules.hpp"
#include "trading/price_bus.hpp"
#include "trading/sell_engine.hpp"

namespace {

namespace vx = vexarin;
namespace asio = boost::asio;
namespace bt = vexarin::backtest;
namespace trading = vexarin::trading;
namespace core = vexarin::core;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kOpenedMs = 1'700'000'000'000;
constexpr double kBuyPrice = 0.000001;

int engine_count() { return vx::bench::env_count("VEXARIN_BENCH_SELL_ENGINES", 1'000, 20'000); }
int seconds() { return vx::bench::env_count("VEXARIN_BENCH_SELL_SECONDS", 3, 60); }
unsigned threads() { return static_cast<unsigned>(vx::bench::env_count("VEXARIN_BENCH_SELL_THREADS", 2, 64)); }
std::uint32_t history_tokens() {
    const char* text = std::getenv("VEXARIN_BENCH_SELL_HISTORY_TOKENS");
    if (text != nullptr && std::string(text) == "0") return 0;
    return static_cast<std::uint32_t>(vx::bench::env_count("VEXARIN_BENCH_SELL_HISTORY_TOKENS", 1'000, 10'000));
}
std::uint32_t history_trades() {
    return static_cast<std::uint32_t>(vx::bench::env_count("VEXARIN_BENCH_SELL_HISTORY_TRADES", 2'000, 100'000));
}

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
                             "mode, original_token_amount, remaining_token_amount) VALUES (?1, ?2, 'SYM', 'Token', "
                             "0.1, ?3, ?4, 'open', 'simulation', 100000.0, 100000.0)");
    for (int i = 0; i < n; ++i) {
        insert.bind(1, trade_of(i));
        insert.bind(2, mint_of(i));
        insert.bind(3, kBuyPrice);
        insert.bind(4, static_cast<std::int64_t>(kOpenedMs));
        insert.exec();
        insert.reset();
    }
    tx.commit();
}

// The token as the radar writes it into the cache, at `price`.
void cache_token(int i, double price) {
    vx::model::LiveTokenData token;
    token.mint = mint_of(i);
    token.symbol = "SYM";
    token.name = "Token";
    token.current_price = price;
    vx::cache::put_cached_token_mem(token.mint, std::move(token));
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

// The decision times of one phase, filled by the checks.
struct Phase {
    explicit Phase(int updates) : latency_us(static_cast<std::size_t>(updates), 0.0), expected(updates) {}
    std::vector<double> latency_us;
    std::atomic<int> seen{0};
    int expected;
};

// A parameter optimisation started again and again on the search threads
// until stopped: the optimiser's walk of the quick grid over the history.
class OptimisationLoad {
public:
    OptimisationLoad(asio::io_context& io, std::shared_ptr<const bt::History> history)
        : history_(std::move(history)), threads_(std::make_shared<bt::SearchThreads>()) {
        asio::co_spawn(io, loop(), asio::detached);
    }
    ~OptimisationLoad() { stop(); }

    std::uint64_t sets() const { return sets_.load(); }
    bool ended() const { return ended_.load(); }
    // Stops the walk under way between two sets and waits until it has.
    void stop() {
        stopping_.store(true);
        threads_->stop_all();
        while (!ended_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    core::Task<void> loop() {
        const bt::OptimizationParams grid = bt::quick_grid();
        const std::uint64_t total = bt::calculate_total_combinations(grid);
        while (!stopping_.load()) {
            std::uint64_t before = sets_.load();
            std::function<core::Result<bt::SearchResults>(const bt::SearchThreads&)> walk =
                [this, grid, total, before](const bt::SearchThreads& t) {
                    auto progress = [this, before](const bt::OptimizationProgress& p) {
                        sets_.store(before + p.completed);
                    };
                    return bt::walk_grid(grid, history_, total, progress, t, Clock::now());
                };
            auto running = threads_->run<bt::SearchResults>(std::move(walk));
            auto walked = co_await std::move(running);
            if (walked) sets_.store(before + walked->size());
            if (!walked) break;  // stopped (or refused: nothing more to run)
        }
        ended_.store(true);
    }

    std::shared_ptr<const bt::History> history_;
    std::shared_ptr<bt::SearchThreads> threads_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> ended_{false};
    std::atomic<std::uint64_t> sets_{0};
};

void BM_SellEngines(benchmark::State& state) {
    const int engines = engine_count();
    const int updates = engines * seconds();
    for (auto _ : state) {
        // The run's own process state (the configuration cache it installs), gone with it.
        const vx::core::ProcessStateScope run_state;
        vx::bench::TempDir dir;
        const auto file = dir.path() / "vexarin.db";
        store_open_trades(file, engines);
        for (int i = 0; i < engines; ++i) cache_token(i, kBuyPrice);

        std::shared_ptr<const bt::History> history;
        if (const std::uint32_t tokens = history_tokens(); tokens > 0) {
            history = std::make_shared<const bt::History>(
                bt::seeded_history({.tokens = tokens, .trades_per_token = history_trades(), .seed = 20240607}));
        }

        vx::bench::Runtime rt(threads());
        vx::database_pool::PoolServices pool_services;
        pool_services.executor = rt.io().get_executor();
        pool_services.answer_groups_on_executor = true;  // as the running agent's pool
        auto pool = vx::database_pool::DatabasePool::create(file, std::move(pool_services));
        if (!pool) {
            state.SkipWithError(pool.error().c_str());
            return;
        }
        auto bus = std::make_shared<trading::PriceUpdateBus>();

        vx::runtime::Runtime runtime;
        runtime.pool = [p = *pool] { return p; };
        runtime.executor = rt.io().get_executor();
        if (auto configured = rt.run(vx::strategy::initialize_config_cache(runtime)); !configured) {
            state.SkipWithError(configured.error().c_str());
            return;
        }

        auto services = std::make_shared<trading::SellEngineServices>();
        services->runtime = runtime;
        services->neighbours.executor = rt.io().get_executor();
        services->neighbours.trading_cache = std::make_shared<vx::trades::TradingCacheManager>();
        // The front end is not there: showing the trade costs its copy only.
        services->neighbours.events.emit_trade_update = [](vx::trades::AppHandlePtr,
                                                           vx::model::TradeRecord) -> core::Task<core::Status> {
            co_return core::Status::success();
        };
        services->trading_config = vx::strategy::config_cache_access(runtime);
        services->cached_token = [](const std::string& mint) { return vx::cache::get_cached_token_mem(mint); };

        // Per engine: when its token's update was published (ns on the steady
        // clock); the phase whose decision times the checks record.
        std::unordered_map<std::string, int> index_of;
        for (int i = 0; i < engines; ++i) index_of.emplace(trade_of(i), i);
        auto published_ns = std::make_unique<std::atomic<std::int64_t>[]>(static_cast<std::size_t>(engines));
        std::atomic<Phase*> phase{nullptr};
        std::atomic<std::uint64_t> checks{0};

        trading::SellCheck check = [&](trading::IndividualSellEngine& engine, const vx::runtime::AppHandlePtr& app,
                                       std::uint64_t count, core::Clock::time_point started, double& last_reported,
                                       bool strategy, trading::SharedPriceUpdate update) -> core::Task<core::Status> {
            auto deciding =
                trading::check_sell_conditions(engine, app, count, started, last_reported, strategy, std::move(update));
            core::Status status = co_await std::move(deciding);
            if (!strategy) {
                checks.fetch_add(1);
                const auto now = Clock::now().time_since_epoch().count();
                Phase* recording = phase.load();
                const int i = index_of.at(engine.trade_id);
                if (recording != nullptr) {
                    const int n = recording->seen.fetch_add(1);
                    if (n < recording->expected) {
                        recording->latency_us[static_cast<std::size_t>(n)] =
                            static_cast<double>(now - published_ns[i].load()) / 1e3;
                    }
                }
            }
            co_return status;
        };

        const double heap_before = heap_in_use();
        const double rss_before = rss_bytes();
        std::string failure;
        auto start_all = [&]() -> core::Task<std::vector<trading::SpawnedSellEngine>> {
            std::vector<trading::SpawnedSellEngine> started;
            for (int i = 0; i < engines; ++i) {
                auto spawning = trading::spawn_for_trade(nullptr, trade_of(i), *pool, bus, nullptr, services, check);
                auto spawned = co_await std::move(spawning);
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
        // Past the first tick: every engine idle in its wait, its trade read.
        std::this_thread::sleep_for(std::chrono::milliseconds(1'500));
        const double heap_per_engine = (heap_in_use() - heap_before) / engines;
        const double rss_per_engine = (rss_bytes() - rss_before) / engines;

        // One phase: every token updated once a second, each update its own
        // price within 5 % of the buy price.
        std::uint64_t published = 0;
        auto publish_phase = [&](Phase& p) {
            phase.store(&p);
            const auto began = Clock::now();
            auto at = began;
            const auto spacing = std::chrono::nanoseconds(std::chrono::seconds(1)) / engines;
            for (int n = 0; n < p.expected; ++n) {
                std::this_thread::sleep_until(at);
                const int i = n % engines;
                cache_token(i, kBuyPrice * (1.0 + 0.05 * std::sin(static_cast<double>(++published))));
                trading::PriceUpdate update;
                update.mint = mint_of(i);
                published_ns[i].store(Clock::now().time_since_epoch().count());
                bus->publish(std::move(update));
                at += spacing;
            }
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (p.seen.load() < p.expected && Clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            phase.store(nullptr);
            return std::chrono::duration<double>(Clock::now() - began).count();
        };
        auto report = [&](Phase& p, const std::string& prefix) {
            const int seen = std::min(p.seen.load(), p.expected);
            p.latency_us.resize(static_cast<std::size_t>(seen));
            state.counters[prefix + "p50_us"] = percentile(p.latency_us, 0.50);
            state.counters[prefix + "p99_us"] = percentile(p.latency_us, 0.99);
            state.counters[prefix + "max_us"] = percentile(p.latency_us, 1.0);
            return p.expected - seen;
        };

        Phase idle(updates);
        const std::uint64_t reads_before = (*pool)->served(vx::database_pool::Worker::read);
        const std::uint64_t checks_before = checks.load();
        const Usage start = usage();
        const double idle_seconds = publish_phase(idle);
        const Usage end = usage();
        const std::uint64_t reads = (*pool)->served(vx::database_pool::Worker::read) - reads_before;
        const std::uint64_t decided = checks.load() - checks_before;
        int late = report(idle, "");

        if (history) {
            OptimisationLoad optimising(rt.io(), history);
            // Measured once the walk is under way.
            while (optimising.sets() == 0 && !optimising.ended()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (optimising.ended()) {
                state.SkipWithError("the optimisation ended before it walked a set");
                return;
            }
            Phase loaded(updates);
            const std::uint64_t sets_before = optimising.sets();
            const double loaded_seconds = publish_phase(loaded);
            state.counters["opt_sets_per_s"] = static_cast<double>(optimising.sets() - sets_before) / loaded_seconds;
            optimising.stop();
            late += report(loaded, "opt_");
            const double idle_p99 = state.counters["p99_us"];
            state.counters["opt_ratio_p99"] = idle_p99 > 0 ? state.counters["opt_p99_us"] / idle_p99 : 0.0;
        }

        state.counters["late"] = late;
        state.counters["reads_per_decision"] = decided > 0 ? static_cast<double>(reads) / static_cast<double>(decided) : 0;
        state.counters["heap_per_engine_b"] = heap_per_engine;
        state.counters["rss_per_engine_b"] = rss_per_engine;
        state.counters["engine_b"] = sizeof(trading::IndividualSellEngine);
        state.counters["receiver_b"] = sizeof(trading::MintUpdateReceiver);
        state.counters["cpu_s_per_s"] = (end.cpu_s - start.cpu_s) / idle_seconds;
        state.counters["ctx_switches"] = static_cast<double>(end.context_switches - start.context_switches);
        double load[1] = {0};
        if (::getloadavg(load, 1) == 1) state.counters["load1"] = load[0];

        running.clear();  // every stop sender dropped: the engines end
        while (bus->receiver_count() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
BENCHMARK(BM_SellEngines)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
