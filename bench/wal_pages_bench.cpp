// What storing feed trades costs the write-ahead log, counted rather than
// timed, so that a busy machine does not change the answer: log pages (frames)
// written per stored feed trade, and syncs of the log and of the main file per
// 1,000 trades, with the checkpoints behind them.
//
// Every file SQLite opens in this process goes through a counting layer over
// the default one (it counts each frame the log gets, each page a checkpoint
// copies into the main file and every sync of either). A pool with its
// checkpoint thread stores VEXARIN_BENCH_WAL_TRADES feed trades (default
// 20,000) over 1,000 mints into a store already holding
// VEXARIN_BENCH_WAL_STORED trades (default 200,000), each followed by its
// score as the radar's step writes it. Arg group: how many trades go into one
// transaction. The writer is held while a group's inserts are queued, so each
// group is one commit whatever the timing (1: every trade and every score
// commits alone, as at a feed rate the writer keeps up with), and the group's
// scores go in one request afterwards. Arg small_steps: 1 checkpoints the log
// as the pool did before (the thread woken every 250 pages from 2,000 on, the
// settle from 8,000, no wake ahead of it), for comparison.
// The log's pages per trade do not depend on timing; the checkpoints and
// syncs counted do somewhat (the thread runs beside the writer, and catches
// up with the log whenever the writer idles, as it does here between two
// requests). So the bench also plays the commits it counted, with their mean
// size, through the checkpoint schedule as under constant writes (the log
// starting over only at the settles): modelled_* are the thread's wakes,
// its settles and the syncs of both (two each, at least)
// per 1,000 trades, which do not depend on timing.
//
//   build/bench/wal_pages_bench
//   VEXARIN_BENCH_WAL_TRADES=5000 VEXARIN_BENCH_WAL_STORED=50000 build/bench/wal_pages_bench   # a quick run
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench_runtime.hpp"
#include "core/wall_clock.hpp"
#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "short_names.hpp"

namespace {

using vexarin::bench::Runtime;
using vexarin::bench::TempDir;

namespace asio = vexarin::asio;

constexpr int kMints = 1000;

int feed_trades() { return vexarin::bench::env_count("VEXARIN_BENCH_WAL_TRADES", 20'000, 10'000'000); }
int stored_before() { return vexarin::bench::env_count("VEXARIN_BENCH_WAL_STORED", 200'000, 50'000'000); }

// ---- the counting layer

struct Counts {
    std::atomic<std::uint64_t> log_frames{0};
    std::atomic<std::uint64_t> log_syncs{0};
    std::atomic<std::uint64_t> main_writes{0};
    std::atomic<std::uint64_t> main_syncs{0};

    struct Snapshot {
        double log_frames, log_syncs, main_writes, main_syncs;
    };
    Snapshot now() const {
        return {static_cast<double>(log_frames.load()), static_cast<double>(log_syncs.load()),
                static_cast<double>(main_writes.load()), static_cast<double>(main_syncs.load())};
    }
};

Counts g_counts;
sqlite3_vfs* g_real = nullptr;

// A log frame is written as its 24-byte header, then the page.
constexpr int kFrameHeader = 24;

struct CountingFile {
    sqlite3_file base;
    bool log;
    bool main;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

CountingFile* as_counting(sqlite3_file* f) { return reinterpret_cast<CountingFile*>(f); }
sqlite3_file* real_of(sqlite3_file* f) { return as_counting(f)->real(); }

int c_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int c_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
    return real_of(f)->pMethods->xRead(real_of(f), out, n, at);
}
int c_write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
    CountingFile* c = as_counting(f);
    if (c->log && n == kFrameHeader) ++g_counts.log_frames;
    if (c->main) ++g_counts.main_writes;
    return c->real()->pMethods->xWrite(c->real(), in, n, at);
}
int c_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
int c_sync(sqlite3_file* f, int flags) {
    CountingFile* c = as_counting(f);
    if (c->log) ++g_counts.log_syncs;
    if (c->main) ++g_counts.main_syncs;
    return c->real()->pMethods->xSync(c->real(), flags);
}
int c_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
int c_lock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xLock(real_of(f), level); }
int c_unlock(sqlite3_file* f, int level) { return real_of(f)->pMethods->xUnlock(real_of(f), level); }
int c_check_reserved(sqlite3_file* f, int* out) {
    return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
// The pool's own sync of the main file goes through the file SQLite hands
// out for it, which is this counting one: those syncs are counted too.
int c_file_control(sqlite3_file* f, int op, void* arg) {
    return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int c_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int c_device_characteristics(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int c_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return real_of(f)->pMethods->xShmMap(real_of(f), region, size, extend, out);
}
int c_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void c_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int c_shm_unmap(sqlite3_file* f, int remove) { return real_of(f)->pMethods->xShmUnmap(real_of(f), remove); }

// Version 2: without memory-mapped reads (version 3), whose pages would not
// pass through here; the benchmark's connections do not map the file.
const sqlite3_io_methods kCountingMethods = {
    2,           c_close,       c_read,          c_write,        c_truncate,         c_sync,
    c_file_size, c_lock,        c_unlock,        c_check_reserved, c_file_control, c_sector_size,
    c_device_characteristics, c_shm_map, c_shm_lock, c_shm_barrier, c_shm_unmap, nullptr, nullptr,
};

int c_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    CountingFile* c = as_counting(f);
    c->base.pMethods = nullptr;
    c->log = (flags & SQLITE_OPEN_WAL) != 0;
    c->main = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const int rc = g_real->xOpen(g_real, name, c->real(), flags, out_flags);
    if (c->real()->pMethods != nullptr) c->base.pMethods = &kCountingMethods;
    return rc;
}

sqlite3_vfs g_counting{};

void install_counting_layer() {
    if (g_real != nullptr) return;
    g_real = ::sqlite3_vfs_find(nullptr);
    g_counting = *g_real;
    g_counting.zName = "vexarin-bench-counting";
    g_counting.szOsFile = static_cast<int>(sizeof(CountingFile)) + g_real->szOsFile;
    g_counting.xOpen = c_open;
    g_counting.pNext = nullptr;
    ::sqlite3_vfs_register(&g_counting, 1);
}

// ---- the workload

std::string mint_of(int i) { return "BenchMint" + std::to_string(i % kMints) + "pump"; }

// A signature as the feed's look: 88 characters, spread over the key space.
std::string signature_of(const std::string& tag, int i) {
    std::string s = tag + std::to_string(static_cast<std::uint64_t>(i) * 2654435761u % 4294967291u);
    while (s.size() < 88) s += static_cast<char>('A' + (s.size() * 7 + static_cast<std::size_t>(i)) % 26);
    return s;
}

model::RawTransaction feed_trade(std::string signature, const std::string& mint, std::int64_t timestamp) {
    model::RawTransaction t;
    t.signature = std::move(signature);
    t.mint = mint;
    t.trader_public_key = "Trader1111111111111111111111111111111111111";
    t.tx_type = timestamp % 3 == 0 ? "sell" : "buy";
    t.token_amount = 35'000.0;
    t.sol_amount = 0.25;
    t.v_tokens_in_bonding_curve = 1e9;
    t.v_sol_in_bonding_curve = 30.0;
    t.price = 2.8e-8 * static_cast<double>(1 + timestamp % 17);
    t.market_cap_sol = 28.0;
    t.pool = "pump";
    t.timestamp = timestamp;
    return t;
}

std::string seed_store(const fs::path& file, int rows, std::int64_t before_ms) {
    auto direct = db::Database::open(file);
    if (!direct) return direct.error();
    std::vector<model::RawTransaction> batch;
    constexpr int kBatch = 20'000;
    for (int i = 0; i < rows; ++i) {
        batch.push_back(feed_trade(signature_of("seed", i), mint_of(i), before_ms - rows + i));
        if (static_cast<int>(batch.size()) == kBatch || i + 1 == rows) {
            auto stored = db::insert_raw_transactions_batch(*direct, batch);
            if (!stored) return stored.error();
            batch.clear();
        }
    }
    // The seed's own log is checkpointed away before the count starts.
    (void)direct->connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return {};
}

// Holds the write worker until released: the requests queued meanwhile are
// served as one group.
struct HeldWriter {
    static constexpr dp::Worker worker = dp::Worker::write;
    static constexpr std::string_view name = "HeldWriter";
    using Answer = void;
    std::shared_future<void> release;
    core::Status run(dp::JobContext&) {
        release.wait();
        return {};
    }
};

// One group: its inserts queued behind the held writer, answered, then its
// scores in one request. The number of failures.
core::Task<int> store_group(dp::DatabasePool& pool, std::vector<model::RawTransaction> trades) {
    std::promise<void> release;
    std::vector<std::string> signatures;
    int failed = 0;
    if (trades.size() > 1) {
        if (!pool.submit(HeldWriter{release.get_future().share()}).has_value()) co_return static_cast<int>(trades.size());
    } else {
        release.set_value();
    }
    std::vector<dp::QueuedReply<void>> replies;
    for (auto& t : trades) {
        signatures.push_back(t.signature);
        auto queuing = pool.queue_request(dp::InsertRawTransaction{std::move(t)});
        replies.push_back(co_await std::move(queuing));
    }
    if (trades.size() > 1) release.set_value();
    for (auto& queued : replies) {
        auto reply = co_await queued.result();
        if (!reply) ++failed;
    }
    auto scoring = dp::update_transaction_scores(pool, std::move(signatures), 61.5);
    for (const auto& outcome : co_await std::move(scoring)) {
        if (!outcome) ++failed;
    }
    co_return failed;
}

struct Modelled {
    double wakes_per_1k = 0;
    double settles_per_1k = 0;
    double syncs_per_1k = 0;
};

// `commits` commits of `pages_per_commit` log pages on average under the
// schedule's `limits`, the log starting over after each settle.
Modelled model_schedule(const dp::WalCheckpointLimits& limits, int trades, int commits, double pages_per_commit) {
    dp::CheckpointSchedule schedule(limits);
    double log_pages = 0;
    int wakes = 0;
    int settles = 0;
    for (int i = 0; i < commits; ++i) {
        log_pages += pages_per_commit;
        switch (schedule.committed(static_cast<int>(log_pages))) {
            case dp::CheckpointSchedule::Due::wake_thread: ++wakes; break;
            case dp::CheckpointSchedule::Due::settle:
            case dp::CheckpointSchedule::Due::restart: ++settles; log_pages = 0; break;
            case dp::CheckpointSchedule::Due::nothing: break;
        }
    }
    const double per_1k = 1000.0 / trades;
    return {wakes * per_1k, settles * per_1k, 2.0 * (wakes + settles) * per_1k};
}

void BM_WalPagesPerFeedTrade(benchmark::State& state) {
    install_counting_layer();
    const int n = feed_trades();
    const int stored = stored_before();
    const int group = static_cast<int>(state.range(0));
    const bool small_steps = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        const fs::path file = dir.path() / "vexarin.db";
        const std::int64_t start_ms = core::now_millis() - n;
        db::forget_schema_setups_for_testing();
        if (auto seeded = seed_store(file, stored, start_ms); !seeded.empty()) {
            state.SkipWithError(seeded.c_str());
            return;
        }
        Runtime runtime;
        dp::PoolServices services;
        services.executor = runtime.io().get_executor();
        if (small_steps) {
            services.wal_checkpoint = {.wake_pages = 2000, .wake_step_pages = 250, .settle_pages = 8000,
                                       .settle_lead_pages = 0, .bound_pages = 64'000};
        }
        const dp::WalCheckpointLimits limits = services.wal_checkpoint;
        auto created = dp::DatabasePool::create(file, std::move(services));
        if (!created) {
            state.SkipWithError(created.error().c_str());
            return;
        }
        std::shared_ptr<dp::DatabasePool> pool = std::move(*created);
        state.ResumeTiming();

        const auto before = g_counts.now();
        int failed = 0;
        for (int first = 0; first < n; first += group) {
            std::vector<model::RawTransaction> trades;
            for (int i = first; i < std::min(n, first + group); ++i) {
                trades.push_back(feed_trade(signature_of("sig", i), mint_of(i), start_ms + i));
            }
            failed += runtime.run(store_group(*pool, std::move(trades)));
        }
        const auto after = g_counts.now();

        state.PauseTiming();
        if (failed > 0) state.SkipWithError("some feed trades were not stored or scored");
        const double per_thousand = 1000.0 / n;
        state.counters["feed_trades"] = n;
        state.counters["stored_before"] = stored;
        state.counters["group"] = group;
        state.counters["log_pages_per_trade"] = (after.log_frames - before.log_frames) / n;
        state.counters["log_syncs_per_1k"] = (after.log_syncs - before.log_syncs) * per_thousand;
        state.counters["main_syncs_per_1k"] = (after.main_syncs - before.main_syncs) * per_thousand;
        state.counters["pages_copied_per_trade"] = (after.main_writes - before.main_writes) / n;
        // Each group commits its inserts, then its scores; played for a
        // million trades, so that many of the log's cycles are counted.
        const int commits = 2 * ((n + group - 1) / group);
        constexpr int kModelledTrades = 1'000'000;
        const auto modelled = model_schedule(limits, kModelledTrades, 2 * (kModelledTrades / group),
                                             (after.log_frames - before.log_frames) / commits);
        state.counters["modelled_wakes_per_1k"] = modelled.wakes_per_1k;
        state.counters["modelled_settles_per_1k"] = modelled.settles_per_1k;
        state.counters["modelled_syncs_per_1k"] = modelled.syncs_per_1k;
        const auto* checkpointer = pool->wal_checkpointer();
        state.counters["thread_checkpoints_per_1k"] =
            checkpointer ? static_cast<double>(checkpointer->checkpoints()) * per_thousand : -1.0;
        state.counters["settles_per_1k"] =
            checkpointer ? static_cast<double>(checkpointer->settles()) * per_thousand : -1.0;
        state.counters["full_checkpoints"] = checkpointer ? static_cast<double>(checkpointer->restarts()) : -1.0;
        pool.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WalPagesPerFeedTrade)
    ->ArgsProduct({{1, 4, 16}, {0, 1}})
    ->ArgNames({"group", "small_steps"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
