// The radar under a live feed: 1,000 live tokens in a real pool on a
// temporary file (each with its metadata row and its stored trades of the
// last hours), the pool, the application handle and the trade layer's
// neighbours registered as the start-up registers them.
//
// BM_RadarUpdates/<stored per token>/<lanes>: a feed of trades spread evenly
// across the tokens, whose stores hold 10, 1,000 or 5,000 trades each (quiet
// and busy tokens, as on a launch day). The tokens' trade windows are read
// first, as the cache load at start reads them. Each trade is stored through
// the pool's write queue as the feed stores it and then handed to the radar
// (rebuild from the token's window, cache insert, "individual-token-update";
// the open-trade re-price and the score write are queued behind it), on the
// runtime's threads as in the running agent.
// With 1 lane each trade's step is awaited before the next trade: the
// latency of the radar step alone (median, p99). With the feed's 32 lanes the
// lanes go on while the steps run, as the feed does: the throughput. Both
// report radar updates per second: trades stored and covered by their
// token's announcement, until the last step and its writes are done.
//
// BM_RadarHotToken: 50,000 feed trades (VEXARIN_BENCH_RADAR_HOT_TRADES) on
// the feed's 32 lanes, 30 % of them for one hot token whose store holds 5,000
// trades (its window full, every trade pushing the oldest out), the rest
// spread over the other tokens (10 stored each): the radar updates per
// second and the process's CPU time per trade, rebuilds, announcements and
// writes included.
//
// BM_LiveUpdateCycle: the radar's ten-second cycle over the 1,000 cached
// tokens: the steady cycle (cache and store agree, the usual case; median and
// max over several) and the catch-up cycle that finds the cache empty and
// rebuilds every live token.
//
// VEXARIN_BENCH_RADAR_TRADES sets how many feed trades are replayed
// (default 5,000), VEXARIN_BENCH_RADAR_TOKENS how many live tokens there are
// (default 1,000). A quick run:
//   VEXARIN_BENCH_RADAR_TOKENS=20 VEXARIN_BENCH_RADAR_TRADES=200 build/bench/radar_bench
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "bench_runtime.hpp"
#include "app/state.hpp"
#include "app/system_runtime.hpp"
#include "app/trade_wiring.hpp"
#include "core/wall_clock.hpp"
#include "cache/mem_cache.hpp"
#include "cache/token_cache_view_impl.hpp"
#include "cache/trade_window_registry.hpp"
#include "core/asio.hpp"
#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/token_metadata_store.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/token_write_operations.hpp"
#include "radar/live_updates.hpp"
#include "radar/open_trade_reprice_seam.hpp"
#include "radar/transaction_processing.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"
#include "short_names.hpp"
#include "trades/trade_neighbours.hpp"
#include "trades/trading_cache.hpp"

namespace {

using vexarin::bench::Runtime;
using vexarin::bench::TempDir;

namespace radar = vexarin::radar;
namespace shell = vexarin::shell;
namespace state = vexarin::app::state;
namespace asio = vexarin::asio;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMinuteMs = 60'000;
// Quiet tokens' trades are minutes apart, busy tokens' a second or less.
constexpr std::int64_t kSeedSpanMs = 60 * kMinuteMs;

int replayed_trades() { return vexarin::bench::env_count("VEXARIN_BENCH_RADAR_TRADES", 5'000, 1'000'000); }
int hot_replayed_trades() { return vexarin::bench::env_count("VEXARIN_BENCH_RADAR_HOT_TRADES", 50'000, 1'000'000); }
const int kTokens = vexarin::bench::env_count("VEXARIN_BENCH_RADAR_TOKENS", 1'000, 100'000);

std::string mint_of(int token) { return "RadarBenchMint" + std::to_string(token) + "pump"; }

model::RawTransaction trade(std::string signature, int token, int n, std::int64_t timestamp) {
    model::RawTransaction t;
    t.signature = std::move(signature);
    t.mint = mint_of(token);
    t.trader_public_key = "Trader" + std::to_string(n % 60) + "x9Lm2Qp7Rs4Tv8Wy";
    t.tx_type = n % 3 == 2 ? "sell" : "buy";
    t.price = 2.8e-8 * (1.0 + 0.01 * (n % 40));
    t.token_amount = 35'000.0 + 1'000.0 * (n % 11);
    t.sol_amount = 0.05 + 0.01 * (n % 13);
    t.v_tokens_in_bonding_curve = 1.073e9 - 1e4 * n;
    t.v_sol_in_bonding_curve = 30.0 + 0.01 * n;
    t.market_cap_sol = t.price * 1e9;
    t.pool = "pump";
    t.timestamp = timestamp;
    t.timestamp_ms = timestamp;
    t.inserted_at = timestamp;
    return t;
}

// The tokens and their first trades, written before the pool opens (a few
// tokens at a time: the busy stores hold millions of rows).
std::string seed(const fs::path& file, std::int64_t now_ms, int per_token, int hot_stored = 0) {
    auto direct = db::Database::open(file);
    if (!direct) return direct.error();
    std::vector<model::TokenMetadata> rows;
    std::vector<model::RawTransaction> trades;
    const std::int64_t gap = std::max<std::int64_t>(1, kSeedSpanMs / per_token);
    for (int token = 0; token < kTokens; ++token) {
        model::TokenMetadata row;
        row.mint = mint_of(token);
        row.name = "Radar Bench " + std::to_string(token);
        row.symbol = "RB" + std::to_string(token);
        row.uri = "ipfs://QmRadarBench" + std::to_string(token);
        row.fetched_at = now_ms - 61 * kMinuteMs;
        row.total_supply = 1e9;
        row.initial_bonding_curve_supply = 9.65e8;
        row.dev_initial_buy = 3.5e7;
        row.initial_price = 2.8e-8;
        rows.push_back(std::move(row));
        const int stored = token == 0 && hot_stored > 0 ? hot_stored : per_token;
        const std::int64_t step = std::max<std::int64_t>(1, kSeedSpanMs / stored);
        for (int k = 0; k < stored; ++k) {
            trades.push_back(trade("seed-" + std::to_string(token) + "-" + std::to_string(k), token, k,
                                   now_ms - kSeedSpanMs - kMinuteMs + k * (token == 0 ? step : gap) + token % 1000));
        }
        if (trades.size() >= 200'000 || token + 1 == kTokens) {
            auto stored_trades = db::insert_raw_transactions_batch(*direct, trades);
            if (!stored_trades) return stored_trades.error();
            trades.clear();
        }
    }
    auto stored_rows = db::insert_token_metadata_batch(*direct, rows);
    return stored_rows ? std::string() : stored_rows.error();
}

// Counts what reaches the front end; the hub still renders every event's
// wire text for it, as for a real page.
class CountingPage final : public shell::PageEventSink {
public:
    bool wants(std::string_view) const override { return true; }
    void deliver(std::shared_ptr<const std::string>) override { delivered.fetch_add(1); }
    std::atomic<std::int64_t> delivered{0};
};

// The registered agent around a seeded store.
struct Agent {
    explicit Agent(int per_token = 10, int hot_stored = 0) : seeded_per_token(per_token) {
        db::forget_schema_setups_for_testing();
        now_ms = core::now_millis();
        file = dir.path() / "vexarin.db";
        error = seed(file, now_ms, per_token, hot_stored);
        if (!error.empty()) return;

        auto executor = runtime.io().get_executor();
        auto hub = std::make_shared<shell::EventHub>(executor);
        hub->add_page(page);
        handle = std::make_shared<shell::AppHandle>(executor, hub, nullptr, nullptr);

        dp::PoolServices services;
        services.executor = executor;
        services.answer_groups_on_executor = true;
        services.open_options.token_cache = cache::make_token_cache_view();
        auto created = dp::DatabasePool::create(file, std::move(services));
        if (!created) {
            error = created.error();
            return;
        }
        pool = std::move(*created);

        state::set_db_pool_global(pool);
        state::set_app_handle(handle);
        trades::TradeNeighbours neighbours;
        neighbours.executor = executor;
        neighbours.app_handle = [] { return state::get_app_handle_clone(); };
        neighbours.db_pool = [] { return state::get_db_pool_clone(); };
        neighbours.now_millis = [] { return core::now_millis(); };
        neighbours.trading_cache = trades::shared_trading_cache();
        trades::set_trade_neighbours(std::move(neighbours));
        vexarin::app::plug_open_trade_repricer();
        cache::clear_mem_cache();
    }

    ~Agent() {
        radar::set_open_trade_repricer(nullptr);
        trades::set_trade_neighbours({});
        state::set_app_handle(nullptr);
        state::set_db_pool_global(nullptr);
        cache::clear_mem_cache();
        // The pool ends its workers before the runtime goes, as the agent's
        // shutdown closes it.
        if (pool) pool->close();
        pool.reset();
    }

    template <typename T>
    T run(core::Task<T> task) {
        return asio::co_spawn(runtime.io(), std::move(task), asio::use_future).get();
    }

    // Reads every token's trade window, as the cache load at start does.
    std::string read_windows() {
        std::vector<std::string> mints;
        for (int token = 0; token < kTokens; ++token) mints.push_back(mint_of(token));
        core::Status read = run(cache::preload_trade_windows(std::move(mints), pool));
        return read ? std::string() : read.error();
    }

    int seeded_per_token;
    TempDir dir;
    fs::path file;
    std::int64_t now_ms = 0;
    std::string error;
    std::shared_ptr<CountingPage> page = std::make_shared<CountingPage>();
    // As many threads as the running agent's runtime: the rebuilds run there.
    Runtime runtime{vexarin::app::runtime_thread_count()};
    std::shared_ptr<shell::AppHandle> handle;
    std::shared_ptr<dp::DatabasePool> pool;
};

double percentile_us(std::vector<std::int64_t> ns, double q) {
    if (ns.empty()) return 0.0;
    std::sort(ns.begin(), ns.end());
    return static_cast<double>(ns[static_cast<std::size_t>(q * static_cast<double>(ns.size() - 1))]) / 1000.0;
}

std::int64_t elapsed_ns(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count();
}

struct ReplayFigures {
    std::vector<std::int64_t> radar_ns;  // the lone lane's steps
    std::vector<std::int64_t> store_ns;  // per lane
    std::atomic<int> failures{0};
};

// One feed lane: each of its trades stored, then handed to the radar. The
// lone lane (`wait_for_step`) waits for each trade's step before the next
// one, so its steps are timed alone and none is coalesced; the feed's lanes
// go on at once, the step running apart (later trades of a token whose
// rebuild runs are covered by its next rebuild).
core::Task<void> replay_lane(std::shared_ptr<dp::DatabasePool> pool, std::vector<model::RawTransaction> trades,
                             std::shared_ptr<const radar::TransactionProcessingServices> services,
                             std::shared_ptr<ReplayFigures> out, std::shared_ptr<std::vector<std::int64_t>> store_ns,
                             bool wait_for_step) {
    ReplayFigures& figures = *out;
    const auto executor = co_await asio::this_coro::executor;
    for (auto& t : trades) {
        const auto stored_at = Clock::now();
        auto insert = dp::insert_raw_transaction(*pool, t);
        core::Status stored = co_await std::move(insert);
        store_ns->push_back(elapsed_ns(stored_at));
        if (!stored) {
            ++figures.failures;
            continue;
        }
        const auto radar_at = Clock::now();
        auto step = radar::hand_over_token_transaction(std::move(t), services);
        if (!step) continue;
        if (!wait_for_step) {
            asio::co_spawn(executor, std::move(*step), [out](std::exception_ptr e, core::Status done) {
                if (e || !done) ++out->failures;
            });
            continue;
        }
        core::Status updated = co_await std::move(*step);
        figures.radar_ns.push_back(elapsed_ns(radar_at));
        if (!updated) ++figures.failures;
    }
}

void BM_RadarUpdates(benchmark::State& state) {
    const int n = replayed_trades();
    const int per_token = static_cast<int>(state.range(0));
    const int lanes = static_cast<int>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        auto agent = std::make_unique<Agent>(per_token);
        if (agent->error.empty()) agent->error = agent->read_windows();
        if (!agent->error.empty()) {
            state.SkipWithError(agent->error.c_str());
            return;
        }
        // A lane per mint group, as the feed's queue keeps a token's trades in
        // one lane and in order.
        std::vector<std::vector<model::RawTransaction>> by_lane(static_cast<std::size_t>(lanes));
        for (int i = 0; i < n; ++i) {
            // A stride coprime with the token count visits every token in turn.
            const int token = static_cast<int>((static_cast<std::int64_t>(i) * 7919) % kTokens);
            by_lane[static_cast<std::size_t>(token % lanes)].push_back(
                trade("live-" + std::to_string(i), token, per_token + i / kTokens, agent->now_ms - (n - i)));
        }
        auto out = std::make_shared<ReplayFigures>();
        out->radar_ns.reserve(static_cast<std::size_t>(n));
        std::vector<std::shared_ptr<std::vector<std::int64_t>>> store_ns;
        for (int lane = 0; lane < lanes; ++lane) {
            store_ns.push_back(std::make_shared<std::vector<std::int64_t>>());
            store_ns.back()->reserve(by_lane[static_cast<std::size_t>(lane)].size());
        }
        // Built once, as the installed radar builds them.
        const auto services = std::make_shared<const radar::TransactionProcessingServices>(
            radar::production_transaction_processing_services(vexarin::app::system_runtime()));
        const std::int64_t delivered_before = agent->page->delivered.load();
        state.ResumeTiming();

        const auto t0 = Clock::now();
        std::vector<std::future<void>> running;
        for (int lane = 0; lane < lanes; ++lane) {
            running.push_back(asio::co_spawn(agent->runtime.io(),
                                             replay_lane(agent->pool, std::move(by_lane[static_cast<std::size_t>(lane)]),
                                                         services, out, store_ns[static_cast<std::size_t>(lane)],
                                                         lanes == 1),
                                             asio::use_future));
        }
        for (auto& lane : running) lane.get();
        // Every step, re-price and score write counts: the clock stops when
        // the last of them is done.
        while (radar::steps_pending() > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();

        state.PauseTiming();
        std::vector<std::int64_t> all_store_ns;
        for (const auto& lane : store_ns) all_store_ns.insert(all_store_ns.end(), lane->begin(), lane->end());
        state.counters["tokens"] = kTokens;
        state.counters["stored_per_token"] = per_token;
        state.counters["lanes"] = lanes;
        state.counters["trades"] = n;
        state.counters["updates_per_s"] = n / seconds;
        if (lanes == 1) {
            state.counters["radar_median_us"] = percentile_us(out->radar_ns, 0.50);
            state.counters["radar_p99_us"] = percentile_us(out->radar_ns, 0.99);
        }
        state.counters["store_median_us"] = percentile_us(std::move(all_store_ns), 0.50);
        state.counters["events"] = static_cast<double>(agent->page->delivered.load() - delivered_before);
        if (out->failures.load() > 0) state.SkipWithError("a trade was not stored or not processed");
        agent.reset();
        state.ResumeTiming();
    }
}
// The lone lane times the step; the feed's 32 lanes give the throughput.
BENCHMARK(BM_RadarUpdates)
    ->ArgNames({"stored_per_token", "lanes"})
    ->ArgsProduct({{10, 1'000, 5'000}, {1, 32}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_RadarHotToken(benchmark::State& state) {
    const int n = hot_replayed_trades();
    constexpr int kLanes = 32;
    constexpr int kHotStored = 5'000;
    const int hot_percent = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto agent = std::make_unique<Agent>(10, kHotStored);
        if (agent->error.empty()) agent->error = agent->read_windows();
        if (!agent->error.empty()) {
            state.SkipWithError(agent->error.c_str());
            return;
        }
        std::vector<std::vector<model::RawTransaction>> by_lane(kLanes);
        std::vector<int> issued(static_cast<std::size_t>(kTokens), 0);
        for (int i = 0; i < n; ++i) {
            const int token = i % 100 < hot_percent ? 0 : 1 + static_cast<int>((static_cast<std::int64_t>(i) * 7919) % (kTokens - 1));
            const int k = issued[static_cast<std::size_t>(token)]++;
            by_lane[static_cast<std::size_t>(token % kLanes)].push_back(
                trade("live-" + std::to_string(i), token, (token == 0 ? kHotStored : 10) + k, agent->now_ms - (n - i)));
        }
        auto out = std::make_shared<ReplayFigures>();
        std::vector<std::shared_ptr<std::vector<std::int64_t>>> store_ns;
        for (int lane = 0; lane < kLanes; ++lane) store_ns.push_back(std::make_shared<std::vector<std::int64_t>>());
        const auto services = std::make_shared<const radar::TransactionProcessingServices>(
            radar::production_transaction_processing_services(vexarin::app::system_runtime()));
        const std::int64_t delivered_before = agent->page->delivered.load();
        state.ResumeTiming();

        const double cpu_before = process_cpu_seconds();
        const auto t0 = Clock::now();
        std::vector<std::future<void>> running;
        for (int lane = 0; lane < kLanes; ++lane) {
            running.push_back(asio::co_spawn(agent->runtime.io(),
                                             replay_lane(agent->pool, std::move(by_lane[static_cast<std::size_t>(lane)]),
                                                         services, out, store_ns[static_cast<std::size_t>(lane)], false),
                                             asio::use_future));
        }
        for (auto& lane : running) lane.get();
        while (radar::steps_pending() > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = process_cpu_seconds() - cpu_before;

        state.PauseTiming();
        const auto hot = cache::get_cached_token_mem(mint_of(0));
        state.counters["tokens"] = kTokens;
        state.counters["trades"] = n;
        state.counters["hot_percent"] = hot_percent;
        state.counters["hot_window"] = hot ? static_cast<double>(hot->transaction_count) : 0.0;
        state.counters["updates_per_s"] = n / seconds;
        state.counters["cpu_us_per_trade"] = cpu / n * 1e6;
        state.counters["events"] = static_cast<double>(agent->page->delivered.load() - delivered_before);
        if (out->failures.load() > 0) state.SkipWithError("a trade was not stored or not processed");
        agent.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RadarHotToken)->Arg(30)->ArgName("hot_percent")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kSteadyCycles = 10;

void BM_LiveUpdateCycle(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto agent = std::make_unique<Agent>();
        if (!agent->error.empty()) {
            state.SkipWithError(agent->error.c_str());
            return;
        }
        state.ResumeTiming();

        // The cache starts empty: the first cycle rebuilds every live token.
        auto t0 = Clock::now();
        core::Status first = agent->run(radar::process_live_updates(agent->handle, vexarin::app::system_runtime()));
        const std::int64_t catch_up_ns = elapsed_ns(t0);
        const auto cached = agent->run(cache::get_all_cached_tokens_mem(state::get_db_pool_clone())).size();

        std::vector<std::int64_t> steady_ns;
        bool steady_ok = true;
        for (int i = 0; i < kSteadyCycles; ++i) {
            t0 = Clock::now();
            core::Status cycle = agent->run(radar::process_live_updates(agent->handle, vexarin::app::system_runtime()));
            steady_ns.push_back(elapsed_ns(t0));
            steady_ok = steady_ok && cycle.ok();
        }

        state.PauseTiming();
        state.counters["tokens"] = kTokens;
        state.counters["cached_after_catch_up"] = static_cast<double>(cached);
        state.counters["catch_up_cycle_ms"] = static_cast<double>(catch_up_ns) / 1e6;
        state.counters["steady_cycle_median_ms"] = percentile_us(steady_ns, 0.50) / 1000.0;
        state.counters["steady_cycle_max_ms"] = percentile_us(steady_ns, 1.0) / 1000.0;
        if (!first.ok() || !steady_ok) state.SkipWithError("a cycle failed");
        if (cached != static_cast<std::size_t>(kTokens)) state.SkipWithError("not every live token was cached");
        agent.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LiveUpdateCycle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
