// The pool under the feed's load: stored feed trades pushed through the
// write worker with the follow-ups of the running system (a statistics
// refresh per stored trade, coalesced, each reading the token counts back
// through the read queue), and the latency of a token's trade list on the
// read worker while the writer is kept busy.
//
// Stored trades per second go into a store that already holds busy tokens
// (VEXARIN_BENCH_POOL_STORED trades, default 1,000,000, over 1,000 mints:
// 1,000 each, as on a launch day), in three forms: each trade awaited before
// the next is sent (one transaction each); 32 senders each awaiting its own
// trades, as the feed's 32 lanes do (the worker commits what they have queued
// together); and every trade sent at once, the senders waiting only for room
// in the bounded queue. The last also shows the queue's bound holding:
// max_queued_writes never exceeds queue_bound however many are sent.
// The read latency compares the reading connection with and without a
// memory mapping of the file while the writer commits. The store cases also
// count the log's checkpoints: those of the pool's checkpoint thread, and the
// full ones the writer had to run itself (0 unless the log hit its bound); the
// awaited ones time each insert from sending to its answer (reply_*_us), and
// all count the CPU seconds of the write worker and the checkpoint thread. The
// scored case writes the scores by signature, one by one, or by each trade's
// whole key.
//
// VEXARIN_BENCH_FEED_TRADES sets how many feed trades are pushed (default
// 100000); the read fixture holds the same number spread over 1,000 mints.
//
//   VEXARIN_BENCH_FEED_TRADES=20000 VEXARIN_BENCH_POOL_STORED=100000 ./database_pool_bench   # a quick run
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include "bench_runtime.hpp"
#include "core/wall_clock.hpp"
#include "core/asio.hpp"
#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/follow_ups.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/token_jobs.hpp"
#include "database_pool/token_write_operations.hpp"
#include "radar/transaction_processing.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"
#include "short_names.hpp"
#include "trades/trade_neighbours.hpp"
#include "trades/trade_views.hpp"
#include "trades/write_follow_ups.hpp"

namespace {

using vexarin::bench::Runtime;
using vexarin::bench::TempDir;

namespace asio = vexarin::asio;
using Clock = std::chrono::steady_clock;

constexpr int kMints = 1000;

int feed_trades() { return vexarin::bench::env_count("VEXARIN_BENCH_FEED_TRADES", 100'000, 10'000'000); }
int stored_before() { return vexarin::bench::env_count("VEXARIN_BENCH_POOL_STORED", 1'000'000, 50'000'000); }

std::string mint_of(int i) { return "BenchMint" + std::to_string(i % kMints) + "pump"; }

// A function run on a worker's connection, in the order of its queue.
template <dp::Worker W, typename F>
struct OnWorker {
    static constexpr dp::Worker worker = W;
    static constexpr std::string_view name = "OnWorker";
    using Answer = void;
    F f;
    core::Status run(dp::JobContext& c) {
        f(c.db);
        return {};
    }
};

template <dp::Worker W, typename F>
bool run_on(dp::DatabasePool& pool, F f) {
    return pool.submit(OnWorker<W, F>{std::move(f)}).has_value();
}

model::RawTransaction feed_trade(const std::string& signature, const std::string& mint, std::int64_t timestamp) {
    model::RawTransaction t;
    t.signature = signature;
    t.mint = mint;
    t.trader_public_key = "Trader1111111111111111111111111111111111111";
    t.tx_type = timestamp % 3 == 0 ? "sell" : "buy";
    t.token_amount = 35'000.0;
    t.sol_amount = 0.25;
    t.v_tokens_in_bonding_curve = 1e9;
    t.v_sol_in_bonding_curve = 30.0;
    t.price = 2.8e-8 * (1 + timestamp % 17);
    t.market_cap_sol = 28.0;
    t.pool = "pump";
    t.timestamp = timestamp;
    return t;
}

// `rows` trades over the 1,000 mints, written before the pool opens, older
// than `before_ms`. Empty, or the error.
std::string seed_store(const fs::path& file, int rows, std::int64_t before_ms) {
    auto direct = db::Database::open(file);
    if (!direct) return direct.error();
    std::vector<model::RawTransaction> batch;
    constexpr int kBatch = 20'000;
    batch.reserve(kBatch);
    for (int i = 0; i < rows; ++i) {
        batch.push_back(feed_trade("seed-" + std::to_string(i), mint_of(i), before_ms - rows + i));
        if (static_cast<int>(batch.size()) == kBatch || i + 1 == rows) {
            auto stored = db::insert_raw_transactions_batch(*direct, batch);
            if (!stored) return stored.error();
            batch.clear();
        }
    }
    return {};
}

// The threads of this process, by id.
std::set<pid_t> own_threads() {
    std::set<pid_t> ids;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) ids.insert(std::stoi(entry.path().filename()));
    return ids;
}

// CPU seconds (user and system) a thread of this process has used so far; 0
// when it is gone.
double thread_cpu_seconds(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0.0;
    // Fields after the command name (which may hold spaces): state is the
    // first, user and system time the 12th and 13th.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0.0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// What the statistics refreshes did: how many ran, how many ran at once at
// most, and the longest read queue a refresh found when it asked.
struct RefreshLoad {
    std::atomic<std::int64_t> runs{0};
    std::atomic<int> running{0};
    std::atomic<int> max_running{0};
    std::atomic<std::size_t> max_queued_reads{0};

    static void raise(std::atomic<std::size_t>& to, std::size_t v) {
        auto seen = to.load();
        while (v > seen && !to.compare_exchange_weak(seen, v)) {
        }
    }
    static void raise(std::atomic<int>& to, int v) {
        auto seen = to.load();
        while (v > seen && !to.compare_exchange_weak(seen, v)) {
        }
    }
};

// A pool with the running system's follow-ups, whose statistics emitter
// reads GetTokenStats back through the same pool.
struct PoolUnderLoad {
    explicit PoolUnderLoad(const fs::path& file, std::int64_t read_mmap_bytes = 0) {
        auto hub = std::make_shared<vexarin::shell::EventHub>(runtime.io().get_executor());
        auto handle = std::make_shared<vexarin::shell::AppHandle>(runtime.io().get_executor(), hub, nullptr, nullptr);
        auto slot = std::make_shared<std::weak_ptr<dp::DatabasePool>>();
        auto load_ptr = &load;

        trades::FollowUpServices services;
        services.executor = runtime.io().get_executor();
        services.app_handle = [handle] { return handle; };
        services.emit_realtime_database_stats = [slot, load_ptr,
                                                 handle](std::shared_ptr<vexarin::shell::AppHandle> h)
            -> core::Task<core::Status> {
            auto pool = slot->lock();
            if (!pool) co_return core::Status::failure("no pool");
            const int now_running = ++load_ptr->running;
            RefreshLoad::raise(load_ptr->max_running, now_running);
            RefreshLoad::raise(load_ptr->max_queued_reads, pool->queued(dp::Worker::read));
            auto asking = pool->request(dp::GetTokenStats{});
            auto stats = co_await std::move(asking);
            if (stats) {
                h->emit("database-stats-update",
                        core::Json{{"tokens", stats->total_tokens}, {"transactions", stats->total_transactions}});
            }
            --load_ptr->running;
            ++load_ptr->runs;
            co_return core::Status();
        };

        dp::PoolServices pool_services;
        pool_services.executor = runtime.io().get_executor();
        pool_services.answer_groups_on_executor = true;
        pool_services.follow_ups = trades::make_write_follow_ups(std::move(services));
        pool_services.open_options.read_mmap_bytes = read_mmap_bytes;
        const auto before = own_threads();
        auto created = dp::DatabasePool::create(file, std::move(pool_services));
        if (!created) {
            error = created.error();
            return;
        }
        pool = std::move(*created);
        *slot = pool;
        // The pool's own threads: its two workers and the checkpoint thread.
        writer_tid = worker_thread<dp::Worker::write>();
        const pid_t reader_tid = worker_thread<dp::Worker::read>();
        for (pid_t tid : own_threads()) {
            if (!before.contains(tid) && tid != writer_tid && tid != reader_tid) checkpoint_tid = tid;
        }
    }

    template <dp::Worker W>
    pid_t worker_thread() {
        std::promise<pid_t> id;
        auto future = id.get_future();
        if (!run_on<W>(*pool, [&id](db::Database&) { id.set_value(::gettid()); })) {
            std::abort();
        }
        return future.get();
    }

    // CPU seconds of the write worker and of the checkpoint thread so far.
    std::pair<double, double> cpu_seconds() const {
        return {thread_cpu_seconds(writer_tid), checkpoint_tid != 0 ? thread_cpu_seconds(checkpoint_tid) : 0.0};
    }

    // The CPU the write worker and the checkpoint thread used since `from`.
    void count_cpu(benchmark::State& state, std::pair<double, double> from) const {
        const auto now = cpu_seconds();
        state.counters["writer_cpu_s"] = now.first - from.first;
        state.counters["checkpoint_cpu_s"] = now.second - from.second;
    }

    // Blocks until everything queued on the worker before it has been served.
    template <dp::Worker W>
    void drain() {
        std::promise<void> done;
        auto future = done.get_future();
        if (!run_on<W>(*pool, [&done](db::Database&) { done.set_value(); })) std::abort();
        future.wait();
    }

    // The log's checkpoints so far, all on the pool's checkpoint thread: its
    // passive steps, the settles that let the log start over, and the starts.
    void count_checkpoints(benchmark::State& state) const {
        const auto* checkpointer = pool->wal_checkpointer();
        state.counters["log_checkpoints"] = checkpointer ? static_cast<double>(checkpointer->checkpoints()) : -1.0;
        state.counters["log_settles"] = checkpointer ? static_cast<double>(checkpointer->settles()) : -1.0;
        state.counters["log_restarts"] = checkpointer ? static_cast<double>(checkpointer->restarts()) : -1.0;
    }

    Runtime runtime;
    pid_t writer_tid = 0;
    pid_t checkpoint_tid = 0;
    RefreshLoad load;
    std::shared_ptr<dp::DatabasePool> pool;
    std::string error;
};

// A pool with the running system's follow-ups on a store seeded with
// `stored` trades older than `before_ms`; null (the benchmark skipped with
// the error) when either fails.
std::unique_ptr<PoolUnderLoad> busy_pool(benchmark::State& state, const fs::path& file, int stored,
                                         std::int64_t before_ms) {
    db::forget_schema_setups_for_testing();
    if (auto seeded = seed_store(file, stored, before_ms); !seeded.empty()) {
        state.SkipWithError(seeded.c_str());
        return nullptr;
    }
    auto under = std::make_unique<PoolUnderLoad>(file);
    if (!under->error.empty()) {
        state.SkipWithError(under->error.c_str());
        return nullptr;
    }
    return under;
}

// One sender: each trade sent through the bounded queue as the pool's own
// typed writes do (waiting for room, never refused for a full queue), its
// answer awaited before the next is sent unless `await_each` is false. The
// number of trades that failed.
core::Task<int> send_trades(dp::DatabasePool& pool, std::vector<model::RawTransaction> trades, bool await_each,
                            std::atomic<std::size_t>* max_queued, std::vector<double>* waits_us) {
    std::vector<dp::QueuedReply<void>> replies;
    replies.reserve(await_each ? 0 : trades.size());
    int failed = 0;
    for (auto& t : trades) {
        const auto sent = Clock::now();
        auto sending = pool.queue_request(dp::InsertRawTransaction{std::move(t)});
        dp::QueuedReply<void> queued = co_await std::move(sending);
        RefreshLoad::raise(*max_queued, pool.queued(dp::Worker::write));
        if (await_each) {
            auto reply = co_await queued.result();
            if (!reply) ++failed;
            waits_us->push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        } else {
            replies.push_back(std::move(queued));
        }
    }
    for (auto& queued : replies) {
        auto reply = co_await queued.result();
        if (!reply) ++failed;
    }
    co_return failed;
}

// Every trade stored by `senders` senders side by side on the runtime (trade
// i goes to sender i % senders), each awaiting its answers one by one; 0
// senders: all sent at once by one. Blocks until all are answered; the
// number of trades that failed.
int store_all(asio::io_context& io, dp::DatabasePool& pool, std::vector<model::RawTransaction> trades, int senders,
              std::atomic<std::size_t>* max_queued, std::vector<double>& waits_us) {
    const bool at_once = senders == 0;
    std::vector<std::vector<model::RawTransaction>> shares(static_cast<std::size_t>(at_once ? 1 : senders));
    for (std::size_t i = 0; i < trades.size(); ++i) shares[i % shares.size()].push_back(std::move(trades[i]));
    std::vector<std::vector<double>> waits(shares.size());
    std::vector<std::future<int>> running;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        running.push_back(asio::co_spawn(io, send_trades(pool, std::move(shares[i]), !at_once, max_queued, &waits[i]),
                                         asio::use_future));
    }
    int failed = 0;
    for (auto& f : running) failed += f.get();
    for (const auto& w : waits) waits_us.insert(waits_us.end(), w.begin(), w.end());
    return failed;
}

// The q-quantile of the values (sorted in place); 0 when there are none.
double quantile(std::vector<double>& values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

// The feed trades stored into the busy store; the clock stops when the last
// answer is in. Arg: the senders side by side (1: one transaction each; 32:
// the feed's lanes), 0: every trade sent at once.
void BM_StoreFeedTradesWithFollowUps(benchmark::State& state) {
    const int n = feed_trades();
    const int stored = stored_before();
    const int senders = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        const std::int64_t start_ms = core::now_millis() - n;
        auto under = busy_pool(state, dir.path() / "vexarin.db", stored, start_ms);
        if (!under) return;
        std::vector<model::RawTransaction> trades;
        trades.reserve(n);
        for (int i = 0; i < n; ++i) trades.push_back(feed_trade("sig-" + std::to_string(i), mint_of(i), start_ms + i));
        std::atomic<std::size_t> max_queued_writes{0};
        std::vector<double> waits_us;
        waits_us.reserve(n);
        state.ResumeTiming();

        const auto cpu0 = under->cpu_seconds();
        const auto t0 = Clock::now();
        const int failed =
            store_all(under->runtime.io(), *under->pool, std::move(trades), senders, &max_queued_writes, waits_us);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();

        state.PauseTiming();
        // The last refreshes are still reading: let them end before counting.
        under->drain<dp::Worker::read>();
        if (failed > 0) state.SkipWithError("some feed trades were not stored");
        state.counters["feed_trades"] = n;
        state.counters["stored_before"] = stored;
        state.counters["senders"] = senders;
        state.counters["stored_trades_per_s"] = n / seconds;
        state.counters["queue_bound"] = static_cast<double>(dp::DEFAULT_QUEUE_BOUND);
        state.counters["max_queued_writes"] = static_cast<double>(max_queued_writes.load());
        state.counters["stats_refreshes"] = static_cast<double>(under->load.runs.load());
        under->count_checkpoints(state);
        state.counters["max_refreshes_at_once"] = under->load.max_running.load();
        state.counters["max_queued_reads"] = static_cast<double>(under->load.max_queued_reads.load());
        under->count_cpu(state, cpu0);
        // From sending an insert to its answer (awaited senders only).
        state.counters["reply_p50_us"] = quantile(waits_us, 0.50);
        state.counters["reply_p99_us"] = quantile(waits_us, 0.99);
        state.counters["reply_max_us"] = quantile(waits_us, 1.0);
        under.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StoreFeedTradesWithFollowUps)
    ->Arg(1)
    ->Arg(32)
    ->Arg(0)
    ->ArgNames({"senders"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- stored trades with their scores

// The radar's step writes behind a rebuild that costs nothing: the pool sees
// what the running system sends per stored trade (its re-price, skipped for
// tokens known to have no open trade, and the score of every trade the
// rebuild covered). `one_by_one`: each covered trade's score as a request of
// its own, as the step sent them before they went in one request.
std::shared_ptr<const vexarin::radar::TransactionProcessingServices> scoring_steps(std::shared_ptr<dp::DatabasePool> pool,
                                                                           bool one_by_one) {
    vexarin::radar::TransactionProcessingServices s;
    s.rebuild = [](std::string mint) -> core::Task<core::Result<model::LiveTokenData>> {
        model::LiveTokenData token;
        token.mint = std::move(mint);
        token.current_price = 2.8e-8;
        token.comprehensive_score = 61.5;
        co_return token;
    };
    s.pool = [pool] { return pool; };
    s.update_cache_price = [](std::shared_ptr<dp::DatabasePool> p, std::string mint, double price) {
        return trades::update_cache_price(*p, trades::trade_neighbours(), std::move(mint), price);
    };
    if (one_by_one) {
        s.update_transaction_scores = [](std::shared_ptr<dp::DatabasePool> p, std::vector<std::string> signatures,
                                         double score) -> core::Task<std::vector<core::Status>> {
            std::vector<core::Status> outcomes;
            for (auto& signature : signatures) {
                auto one = p->request(dp::UpdateTransactionScore{std::move(signature), score});
                outcomes.push_back(co_await std::move(one));
            }
            co_return outcomes;
        };
    } else {
        s.update_transaction_scores = [](std::shared_ptr<dp::DatabasePool> p, std::vector<std::string> signatures,
                                         double score) {
            return dp::update_transaction_scores(*p, std::move(signatures), score);
        };
    }
    return std::make_shared<const vexarin::radar::TransactionProcessingServices>(std::move(s));
}

// One feed lane: each trade stored (awaited, as the feed's lane awaits its
// insert), then handed to its token's step, which runs apart. The number of
// trades that failed to store.
core::Task<int> store_and_hand_over(dp::DatabasePool& pool, std::vector<model::RawTransaction> trades,
                                    std::shared_ptr<const vexarin::radar::TransactionProcessingServices> steps) {
    const auto executor = co_await asio::this_coro::executor;
    int failed = 0;
    for (auto& t : trades) {
        auto insert = dp::insert_raw_transaction(pool, t);
        if (!co_await std::move(insert)) {
            ++failed;
            continue;
        }
        if (auto step = vexarin::radar::hand_over_token_transaction(std::move(t), steps)) {
            asio::co_spawn(executor, std::move(*step), asio::detached);
        }
    }
    co_return failed;
}

// Feed trades stored by the feed's 32 lanes while the radar's step writes
// score them (one score per stored trade, into the rows just stored); the
// clock stops when every trade is stored and every step's writes are done.
// Arg one_by_one: 1 sends each trade's score as a request of its own.
void BM_StoreAndScoreFeedTrades(benchmark::State& state) {
    constexpr int kLanes = 32;
    const int n = feed_trades();
    const int stored = stored_before();
    const bool one_by_one = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        const std::int64_t start_ms = core::now_millis() - n;
        auto under = busy_pool(state, dir.path() / "vexarin.db", stored, start_ms);
        if (!under) return;
        std::vector<std::vector<model::RawTransaction>> lanes(kLanes);
        for (int i = 0; i < n; ++i) {
            lanes[i % kLanes].push_back(feed_trade("sig-" + std::to_string(i), mint_of(i), start_ms + i));
        }
        const auto steps = scoring_steps(under->pool, one_by_one);
        state.ResumeTiming();

        const auto cpu0 = under->cpu_seconds();
        const auto t0 = Clock::now();
        std::vector<std::future<int>> running;
        for (auto& lane : lanes) {
            running.push_back(asio::co_spawn(under->runtime.io(), store_and_hand_over(*under->pool, std::move(lane), steps),
                                             asio::use_future));
        }
        int failed = 0;
        for (auto& f : running) failed += f.get();
        while (vexarin::radar::steps_pending() > 0) std::this_thread::yield();
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();

        state.PauseTiming();
        under->count_cpu(state, cpu0);
        under->drain<dp::Worker::read>();
        std::promise<std::int64_t> scored;
        auto count = scored.get_future();
        (void)run_on<dp::Worker::read>(*under->pool, [&scored](db::Database& d) {
            auto q = d.statement("SELECT COUNT(*) FROM raw_transactions WHERE comprehensive_score IS NOT NULL");
            scored.set_value(q->executeStep() ? q->getColumn(0).getInt64() : -1);
        });
        const std::int64_t scored_rows = count.get();
        if (failed > 0) state.SkipWithError("some feed trades were not stored");
        if (scored_rows != n) state.SkipWithError("some stored trades were not scored");
        state.counters["feed_trades"] = n;
        state.counters["stored_before"] = stored;
        state.counters["scored_trades_per_s"] = n / seconds;
        state.counters["stats_refreshes"] = static_cast<double>(under->load.runs.load());
        under->count_checkpoints(state);
        under.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StoreAndScoreFeedTrades)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("one_by_one")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The newest trades of a mint through the read queue; -1 on an error.
core::Task<std::int64_t> count_trades_of(dp::DatabasePool& pool, std::string mint) {
    // Named, not a temporary of the co_await expression (see pool.hpp).
    auto asking = pool.request(dp::GetTransactionsByMint{mint});
    auto rows = co_await std::move(asking);
    co_return rows ? static_cast<std::int64_t>(rows->size()) : -1;
}

// A token's newest trades (GetTransactionsByMint) for random mints among
// 1,000 while another thread keeps the writer storing feed trades. Arg: the
// reading connection's memory mapping in MiB (0: none, as the pool opens it).
void BM_ReadLatencyWhileWriterBusy(benchmark::State& state) {
    const std::int64_t mmap_bytes = state.range(0) * 1024 * 1024;
    const int n = feed_trades();
    TempDir dir;
    const fs::path file = dir.path() / "vexarin.db";
    db::forget_schema_setups_for_testing();
    if (auto seeded = seed_store(file, n, core::now_millis()); !seeded.empty()) {
        state.SkipWithError(seeded.c_str());
        return;
    }
    PoolUnderLoad under(file, mmap_bytes);
    if (!under.error.empty()) {
        state.SkipWithError(under.error.c_str());
        return;
    }

    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> written{0};
    std::thread writer([&] {
        // Batches of 256 with a marker: the writer is never idle and its
        // queue stays bounded.
        std::int64_t i = 0;
        while (!stop.load()) {
            for (int k = 0; k < 256; ++k, ++i) {
                (void)under.pool->submit(dp::InsertRawTransaction{
                    feed_trade("busy-" + std::to_string(i), mint_of(static_cast<int>(i)), core::now_millis())});
            }
            under.drain<dp::Worker::write>();
            written += 256;
        }
    });

    std::vector<double> micros;
    std::uint64_t seed = 42;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::string mint = mint_of(static_cast<int>((seed >> 33) % kMints));
        const auto start = Clock::now();
        auto future = asio::co_spawn(under.runtime.io(), count_trades_of(*under.pool, mint), asio::use_future);
        const std::int64_t rows = future.get();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (rows <= 0) {
            state.SkipWithError("the read failed or found nothing");
            break;
        }
        benchmark::DoNotOptimize(rows);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    stop = true;
    writer.join();
    under.drain<dp::Worker::read>();

    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros.empty() ? 0.0 : micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = at(1.0);
    state.counters["writes_per_s"] = written.load() / seconds;
    state.counters["max_queued_reads"] = static_cast<double>(under.load.max_queued_reads.load());
}
BENCHMARK(BM_ReadLatencyWhileWriterBusy)
    ->Arg(0)
    ->Arg(256)
    ->ArgNames({"mmap_mib"})
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
