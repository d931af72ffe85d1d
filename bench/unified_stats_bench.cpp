// The unified statistics on a real pool over a file of simulation trades:
// N closed (10,000 and 100,000), 100 open and 20 partial, beside N / 10
// closed real trades that must not count; rows as wide as the agent writes
// them (steps, the swaps' raw answers).
//
//   BM_UnifiedStats/N         one whole calculation as get_unified_stats makes
//                             it, the realtime balance manager's snapshot
//                             included (target at 100,000: under 20 ms)
//   BM_UnifiedStatsRead/N     the store's part alone: the per-strategy sums,
//                             the live trades and the 2,000 newest closes
//
// The initial balance's lines go to standard output on every calculation;
// they are sent to /dev/null while the iterations run.
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "balances/realtime_balance.hpp"
#include "balances/snapshot_calculation.hpp"
#include "balances/unified_stats.hpp"
#include "bench_runtime.hpp"
#include "database/database.hpp"
#include "database/unified_stats_reads.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/job.hpp"

namespace vexarin::bench {
namespace {

// Fills a temporary trades database with rows whose state, dates and profit follow from the row
// number, then times the statistics over it through a database pool. StatsFile writes the rows,
// Setup puts the runtime, pool and balance manager on top of them, and two small coroutines carry
// the requests of the two benchmarks. The rows' dates count back from one fixed instant, which the
// manager and the calculation also get as their clock. Each iteration checks its answer against
// what StatsFile wrote, so a change to the mix of rows must be carried into those checks.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr int kOpen = 100;
constexpr int kPartial = 20;

// Built on the first call and returned by reference, so the rows share one text instead of
// building it again for each insert.
const std::string& raw_answer() {
    static const std::string text = "{\"signature\":\"" + std::string(88, 'S') + "\",\"inAmount\":\"100000000\","
                                    "\"outAmount\":\"123456789\",\"routePlan\":[" + std::string(200, ' ') + "]}";
    return text;
}

class StatsFile {
public:
    explicit StatsFile(int closed) {
        file_ = dir_.path() / "vexarin.db";
        {
            auto db = database::Database::open(file_);
            if (!db) std::abort();
        }
        SQLite::Database raw(file_, SQLite::OPEN_READWRITE);
        SQLite::Transaction tx(raw);
        SQLite::Statement insert(
            raw,
            "INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, open_date, close_date, status, mode, "
            "strategy, pnl, realized_pnl, final_pnl, net_pnl, total_fees_sol, steps_json, buy_response_raw, "
            "sell_response_raw, take_profit_mode) VALUES (?1, ?2, 'SYM', 'Token name', 0.1, 0.0001, ?3, ?4, ?5, ?6, "
            "?7, ?8, ?8, ?8, ?9, 0.001, '[{\"id\":\"tp1\",\"status\":\"executed\"}]', ?10, ?10, ?11)");
        // The row number alone decides the kind of row. With closed = 10,000 there are 11,120
        // rows: 0 to 99 open, 100 to 119 partial, 120 to 10,119 closed simulation trades, and
        // 10,120 to 11,119 closed real ones.
        const int real = closed / 10;
        // The null entry is stored as a NULL strategy and forms a fourth group beside the three
        // names. BM_UnifiedStatsRead expects exactly 4, so the two must change together.
        const char* strategies[] = {"rsi", "macd", "momentum", nullptr};
        for (int i = 0; i < closed + real + kOpen + kPartial; ++i) {
            const bool is_open = i < kOpen;
            const bool is_partial = !is_open && i < kOpen + kPartial;
            const bool is_real = i >= kOpen + kPartial + closed;
            const double pnl = i % 3 == 0 ? -0.02 : 0.03;
            insert.bind(1, fmt::format("sim-mint{}pump-{}", i % 5000, i));
            insert.bind(2, fmt::format("mint{}pump", i % 5000));
            // Higher row numbers are older: trades start one second apart, and a closed one ends
            // exactly an hour after it opened. The real trades, numbered last, are therefore the
            // oldest closes.
            insert.bind(3, static_cast<std::int64_t>(kNow - 3'600'000LL - i * 1000LL));
            if (is_open || is_partial) insert.bind(4); else insert.bind(4, static_cast<std::int64_t>(kNow - i * 1000LL));
            insert.bind(5, is_open ? "open" : is_partial ? "partial" : "closed");
            insert.bind(6, is_real ? "real" : "simulation");
            if (const char* s = strategies[i % 4]) insert.bind(7, s); else insert.bind(7);
            // The gross profit goes into pnl, realized_pnl and final_pnl, the net one into
            // net_pnl. They differ by the 0.001 of total_fees_sol, so a winning row holds 0.031
            // gross and 0.03 net.
            insert.bind(8, pnl + 0.001);
            insert.bind(9, pnl);
            insert.bind(10, raw_answer());
            insert.bind(11, is_partial ? "partial_steps" : "sell_all");
            insert.exec();
            insert.reset();
        }
        tx.commit();
        raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    const std::filesystem::path& file() const { return file_; }

private:
    TempDir dir_;
    std::filesystem::path file_;
};

// Member order matters: the pool is created on the file and the runtime's executor, and the
// manager on the pool. Destruction runs the other way, so the manager goes first and the file
// last.
struct Setup {
    explicit Setup(int closed) : file(closed), runtime(2) {
        database::forget_schema_setups_for_testing();
        database_pool::PoolServices services;
        services.executor = runtime.io().get_executor();
        auto created = database_pool::DatabasePool::create(file.file(), std::move(services));
        if (!created) std::abort();
        pool = *created;
        balances::RealtimeBalanceOptions options;
        options.watch_prices = false;
        manager = balances::RealtimeBalanceManager::start(
            runtime.io().get_executor(), balances::pool_balance_sources(pool, nullptr, [] { return kNow; }), options);
    }
    // Closes the pool while the runtime and the file still exist, since members are destroyed only
    // after this body.
    ~Setup() { pool->close(); }

    StatsFile file;
    Runtime runtime;
    std::shared_ptr<database_pool::DatabasePool> pool;
    std::shared_ptr<balances::RealtimeBalanceManager> manager;
};

// Standard output to /dev/null for as long as it lives.
class QuietStdout {
public:
    QuietStdout() {
        // Text buffered before this point belongs to the real output and would otherwise be
        // written to /dev/null by a later flush.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        // If /dev/null cannot be opened, standard output stays as it is.
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    }
    ~QuietStdout() {
        // Flushes while the descriptor still points to /dev/null, so that lines left in the buffer
        // do not appear once the real output is back.
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
    }

private:
    int saved_ = -1;
};

// The runtime's futures need a value that can be made empty.
core::Task<std::optional<model::UnifiedStats>> stats_of(std::shared_ptr<database_pool::DatabasePool> pool,
                                                        balances::UnifiedStatsSources sources) {
    auto computing = balances::calculate_unified_stats(std::move(pool), std::move(sources));
    auto stats = co_await std::move(computing);
    // The error text is dropped here; a failed calculation becomes an empty optional, which the
    // benchmark reports the same way as wrong figures.
    if (!stats) co_return std::nullopt;
    co_return std::move(*stats);
}

void BM_UnifiedStats(benchmark::State& state) {
    const int closed = static_cast<int>(state.range(0));
    Setup setup(closed);
    balances::UnifiedStatsSources sources;
    auto manager = setup.manager;
    sources.manager = [manager] { return manager; };
    sources.now_millis = [] { return kNow; };
    {
        // The scope ends before the function returns, so standard output is restored by the time
        // the benchmark library prints this result.
        QuietStdout quiet;
        for (auto _ : state) {
            auto stats = setup.runtime.run(stats_of(setup.pool, sources));
            // Real trades counted by mistake would show as 11,000 instead of 10,000 closed trades.
            // The curve has one point more than the 2,000 newest closes, and both benchmark sizes
            // exceed that limit, so the same length fits both.
            if (!stats || stats->closed_trades != closed || stats->portfolio_evolution.size() != 2001) {
                state.SkipWithError("the statistics are wrong");
                break;
            }
            benchmark::DoNotOptimize(stats->total_pnl);
        }
    }
    state.counters["closed_trades"] = closed;
}
// Wall time is reported because work done off the benchmark's own thread would be absent from that
// thread's CPU time.
BENCHMARK(BM_UnifiedStats)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

struct ReadFigures {
    static constexpr database_pool::Worker worker = database_pool::Worker::read;
    static constexpr std::string_view name = "ReadFigures";
    using Answer = std::size_t;
    // Answers with just the number of strategies, so the figures themselves are freed inside the
    // job and that cost is part of the measured time.
    core::Result<Answer> run(database_pool::JobContext& c) {
        auto figures = database::read_unified_stats_figures(c.db);
        if (!figures) return figures.take_error();
        return figures->strategies.size();
    }
};

core::Task<std::size_t> strategies_read(std::shared_ptr<database_pool::DatabasePool> pool) {
    auto reading = pool->request(ReadFigures{});
    auto strategies = co_await std::move(reading);
    // A failed read becomes 0, which can never equal the expected 4, so one comparison in the
    // benchmark catches both an error and a wrong grouping.
    co_return strategies ? *strategies : 0;
}

void BM_UnifiedStatsRead(benchmark::State& state) {
    const int closed = static_cast<int>(state.range(0));
    // Building the file and starting the pool happen before the loop and are not timed.
    Setup setup(closed);
    for (auto _ : state) {
        if (setup.runtime.run(strategies_read(setup.pool)) != 4) {
            state.SkipWithError("the read failed");
            break;
        }
    }
}
BENCHMARK(BM_UnifiedStatsRead)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vexarin::bench
