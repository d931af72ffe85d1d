// The realtime balance manager's hot paths on a real pool over a file of
// 10,000 closed and 100 open trades of the simulation mode:
//
//   BM_BalanceSnapshot      one snapshot computation (target: under 5 ms)
//   BM_PriceMoveRecalculation  one look of the price monitor when the prices
//                           of all 100 open trades moved: the open trades read,
//                           the coalesced recalculation and its two events;
//                           reports the events per second sent to a page
//
// VEXARIN_BENCH_CLOSED_TRADES changes the number of closed trades.
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "balances/price_monitor.hpp"
#include "balances/realtime_balance.hpp"
#include "balances/snapshot_calculation.hpp"
#include "bench_runtime.hpp"
#include "core/log.hpp"
#include "database/database.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"

namespace vexarin::bench {
namespace {

constexpr int kOpenTrades = 100;
constexpr std::int64_t kNow = 1'700'000'000'000;

std::string mint_of(int i) { return "mint-" + std::to_string(i) + "pump"; }

class BalanceFile {
public:
    BalanceFile() {
        file_ = dir_.path() / "vexarin.db";
        {
            auto db = database::Database::open(file_);
            if (!db) std::abort();
            if (!db->set_config("initial_balance_simulation", "10")) std::abort();
        }
        const int closed = env_count("VEXARIN_BENCH_CLOSED_TRADES", 10'000, 1'000'000);
        SQLite::Database raw(file_, SQLite::OPEN_READWRITE);
        SQLite::Transaction tx(raw);
        SQLite::Statement insert(raw,
                                 "INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, open_date, "
                                 "close_date, status, mode, pnl, total_fees_sol, original_token_amount, "
                                 "remaining_token_amount) VALUES (?1, ?2, 'SYM', 'Token', 0.1, 0.0001, ?3, ?4, ?5, "
                                 "'simulation', ?6, 0.001, 1000.0, 1000.0)");
        for (int i = 0; i < closed + kOpenTrades; ++i) {
            const bool open = i < kOpenTrades;
            insert.bind(1, "trade-" + std::to_string(i));
            insert.bind(2, mint_of(i % kOpenTrades));
            insert.bind(3, static_cast<std::int64_t>(kNow - 3'600'000LL - i));
            if (open) insert.bind(4); else insert.bind(4, static_cast<std::int64_t>(kNow - i));
            insert.bind(5, open ? "open" : "closed");
            insert.bind(6, open ? 0.0 : (i % 3 == 0 ? -0.02 : 0.03));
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

// Every price of the open trades' tokens, as the token cache would answer.
struct Prices {
    std::unordered_map<std::string, double> by_mint;
    Prices() {
        for (int i = 0; i < kOpenTrades; ++i) by_mint[mint_of(i)] = 0.00012;
    }
    void move_all() {
        for (auto& [mint, price] : by_mint) price *= 1.02;
    }
};

class CountingPage final : public shell::PageEventSink {
public:
    bool wants(std::string_view) const override { return true; }
    void deliver(std::shared_ptr<const std::string>) override { delivered.fetch_add(1); }
    std::atomic<std::int64_t> delivered{0};
};

struct Setup {
    Setup() : runtime(2) {
        database::forget_schema_setups_for_testing();
        database_pool::PoolServices services;
        services.executor = runtime.io().get_executor();
        auto created = database_pool::DatabasePool::create(file.file(), std::move(services));
        if (!created) std::abort();
        pool = *created;
        sources = balances::pool_balance_sources(pool, nullptr, [] { return kNow; });
        auto shared_prices = prices;
        sources.cached_price = [shared_prices](const std::string& mint) -> std::optional<double> {
            auto it = shared_prices->by_mint.find(mint);
            if (it == shared_prices->by_mint.end()) return std::nullopt;
            return it->second;
        };
    }
    ~Setup() { pool->close(); }

    BalanceFile file;
    Runtime runtime;
    std::shared_ptr<database_pool::DatabasePool> pool;
    std::shared_ptr<Prices> prices = std::make_shared<Prices>();
    balances::BalanceSources sources;
};

// The runtime's futures need a value that can be made empty.
core::Task<std::optional<model::RealtimeBalanceSnapshot>> snapshot_of(balances::BalanceSources sources) {
    auto computing = balances::calculate_balance_snapshot(std::move(sources), balances::ManualUpdate{});
    auto snapshot = co_await std::move(computing);
    if (!snapshot) co_return std::nullopt;
    co_return std::move(*snapshot);
}

void BM_BalanceSnapshot(benchmark::State& state) {
    Setup setup;
    for (auto _ : state) {
        auto snapshot = setup.runtime.run(snapshot_of(setup.sources));
        if (!snapshot || snapshot->open_trades != kOpenTrades) {
            state.SkipWithError("the snapshot failed");
            break;
        }
        benchmark::DoNotOptimize(snapshot->total_sol);
    }
}
BENCHMARK(BM_BalanceSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

core::Task<std::size_t> one_look(balances::PriceWatch& watch, const balances::BalanceSources& sources,
                                 balances::RealtimeBalanceManager& manager, std::int64_t now_ms) {
    auto read = sources.read_open_trades();
    auto trades = co_await std::move(read);
    if (!trades) co_return 0;
    balances::PriceTick tick = balances::look_at_prices(watch, *trades, sources.cached_price, now_ms);
    if (!tick.change) co_return 0;
    auto update = manager.update_balance(std::move(*tick.change));
    auto updated = co_await std::move(update);
    co_return updated ? tick.moved : 0;
}

void BM_PriceMoveRecalculation(benchmark::State& state) {
    Setup setup;
    auto page = std::make_shared<CountingPage>();
    auto hub = std::make_shared<shell::EventHub>(setup.runtime.io().get_executor());
    hub->add_page(page);
    auto handle = std::make_shared<shell::AppHandle>(setup.runtime.io().get_executor(), hub, nullptr, nullptr);
    balances::RealtimeBalanceOptions options;
    options.watch_prices = false;  // the looks are made here, one per iteration
    auto manager = balances::RealtimeBalanceManager::start(setup.runtime.io().get_executor(), setup.sources, options);
    if (!manager->set_app_handle(handle)) std::abort();
    balances::PriceWatch watch;
    std::int64_t now_ms = kNow;
    std::int64_t moved = 0;
    for (auto _ : state) {
        setup.prices->move_all();
        now_ms += 5'000;
        moved += static_cast<std::int64_t>(setup.runtime.run(one_look(watch, setup.sources, *manager, now_ms)));
    }
    // The emitted events reach the page on the runtime; wait for the last.
    const std::int64_t expected = 2 * static_cast<std::int64_t>(state.iterations());
    for (int spin = 0; spin < 1000 && page->delivered.load() < expected; ++spin) {
        setup.runtime.run([]() -> core::Task<void> { co_return; }());
    }
    state.counters["events"] = benchmark::Counter(static_cast<double>(page->delivered.load()), benchmark::Counter::kIsRate);
    state.counters["prices_moved_per_look"] =
        benchmark::Counter(static_cast<double>(moved) / static_cast<double>(std::max<std::int64_t>(1, state.iterations())));
}
BENCHMARK(BM_PriceMoveRecalculation)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vexarin::bench
