// The feed's message handling under a replay: 100,000 feed messages handed to
// the message handler one after another, as the connection's read loop does,
// each stored through a real pool on a temporary file.
//
// The messages are fed to the handler as texts directly, not through a
// websocket: benchmark programs link only the application library, and the
// connection adds only its read to each message. The mix: trades of 1,000
// followed tokens (one in fifty naming a block, one in a hundred made by the
// token's developer) and one in twenty a trade of a token nobody follows.
// The pool runs the running system's write follow-ups (a paced statistics
// refresh reading the counts back); the radar, own-transaction detection and
// metadata fetching are not registered, as before those subsystems start.
//
// Reported: messages per second, and for every stored trade the time from
// the handler taking its message to the page receiving its
// "transaction-update" (median and p99, microseconds).
//
// VEXARIN_BENCH_FEED_MESSAGES sets how many messages are replayed.
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_runtime.hpp"
#include "core/wall_clock.hpp"
#include "core/asio.hpp"
#include "core/json.hpp"
#include "database/database.hpp"
#include "database/token_metadata_store.hpp"
#include "database_pool/follow_ups.hpp"
#include "database_pool/pool.hpp"
#include "feed/feed_message_services.hpp"
#include "feed/message_handler.hpp"
#include "feed/metadata_task.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"

namespace {

using vexarin::bench::Runtime;
using vexarin::bench::TempDir;

namespace fs = std::filesystem;
namespace db = vexarin::database;
namespace model = vexarin::model;
namespace dp = vexarin::database_pool;
namespace core = vexarin::core;
namespace feed = vexarin::feed;
namespace shell = vexarin::shell;
namespace asio = vexarin::asio;
using Clock = std::chrono::steady_clock;

constexpr int kMints = 1000;
constexpr const char* kDeveloper = "DevWallet1111111111111111111111111111111111";

int replayed_messages() { return vexarin::bench::env_count("VEXARIN_BENCH_FEED_MESSAGES", 100'000, 10'000'000); }

std::string mint_of(int i) { return "FeedBenchMint" + std::to_string(i % kMints) + "pump"; }



// Notes when each "transaction-update" reaches the page. The handler emits
// from its own task, one message at a time, so no two deliveries overlap.
class TimingPage final : public shell::PageEventSink {
public:
    bool wants(std::string_view event) const override { return event == "transaction-update"; }
    void deliver(std::shared_ptr<const std::string>) override {
        latencies_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count());
    }
    Clock::time_point started;
    std::vector<std::int64_t> latencies_ns;
};

std::vector<std::string> build_messages(int n, std::int64_t now_ms) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const bool unfollowed = i % 20 == 19;
        core::Json m = {
            {"txType", i % 3 == 0 ? "sell" : "buy"},
            {"mint", unfollowed ? "Unfollowed" + std::to_string(i % 97) : mint_of(i)},
            {"signature", "FeedBenchSig" + std::to_string(i)},
            {"traderPublicKey", i % 100 == 7 ? std::string(kDeveloper) : "Trader" + std::to_string(i % 5000)},
            {"tokenAmount", 35'000.0 + i % 1000},
            {"solAmount", 0.25},
            {"price", 2.8e-8 * (1 + i % 17)},
            {"marketCapSol", 28.0},
            {"vTokensInBondingCurve", 1e9},
            {"vSolInBondingCurve", 30.0},
            {"pool", "pump"},
            {"timestamp", now_ms - n + i},
        };
        if (i % 50 == 11) m["block"] = 300'000'000 + i % kMints;
        out.push_back(core::dump_json(m));
    }
    return out;
}

// The followed tokens' metadata rows, written before the pool opens.
std::string seed_metadata(const fs::path& file, std::int64_t now_ms) {
    auto direct = db::Database::open(file);
    if (!direct) return direct.error();
    std::vector<model::TokenMetadata> rows;
    for (int i = 0; i < kMints; ++i) {
        model::TokenMetadata row;
        row.mint = mint_of(i);
        row.name = "Bench Token " + std::to_string(i);
        row.symbol = "BT" + std::to_string(i);
        row.uri = "ipfs://QmBench" + std::to_string(i);
        row.fetched_at = now_ms;
        row.total_supply = 1e9;
        row.dev_initial_buy = 35e6;
        row.dev_address = kDeveloper;
        rows.push_back(std::move(row));
    }
    auto stored = db::insert_token_metadata_batch(*direct, rows);
    return stored ? std::string() : stored.error();
}

core::Task<void> replay(feed::FeedMessageHandler& handler, TimingPage& page, const std::vector<std::string>& texts) {
    for (const auto& text : texts) {
        page.started = Clock::now();
        auto task = handler.handle_message(text);
        co_await std::move(task);
    }
}

void BM_ReplayFeedMessages(benchmark::State& state) {
    const int n = replayed_messages();
    for (auto _ : state) {
        state.PauseTiming();
        TempDir dir;
        const fs::path file = dir.path() / "vexarin.db";
        db::forget_schema_setups_for_testing();
        const std::int64_t now_ms = core::now_millis();
        if (auto error = seed_metadata(file, now_ms); !error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }

        auto runtime = std::make_unique<Runtime>();
        auto hub = std::make_shared<shell::EventHub>(runtime->io().get_executor());
        auto page = std::make_shared<TimingPage>();
        page->latencies_ns.reserve(static_cast<std::size_t>(n));
        hub->add_page(page);
        auto handle = std::make_shared<shell::AppHandle>(runtime->io().get_executor(), hub, nullptr, nullptr);

        // The running system's follow-ups: a paced statistics refresh that
        // reads the counts back through the read queue.
        auto pool_slot = std::make_shared<std::weak_ptr<dp::DatabasePool>>();
        dp::FollowUpServices follow;
        follow.executor = runtime->io().get_executor();
        follow.app_handle = [handle] { return handle; };
        follow.emit_realtime_database_stats = [pool_slot](std::shared_ptr<shell::AppHandle> h)
            -> core::Task<core::Status> {
            auto pool = pool_slot->lock();
            if (!pool) co_return core::Status::failure("no pool");
            auto make = [](auto r) { return dp::GetTokenStats{std::move(r)}; };
            auto stats = co_await pool->request<model::TokenStats>(dp::Channel::read, std::move(make));
            if (stats) {
                h->emit("database-stats-update",
                        core::Json{{"tokens", stats->total_tokens}, {"transactions", stats->total_transactions}});
            }
            co_return core::Status::success();
        };
        dp::PoolServices pool_services;
        pool_services.executor = runtime->io().get_executor();
        pool_services.follow_ups = dp::make_write_follow_ups(std::move(follow));
        auto created = dp::DatabasePool::create(file, std::move(pool_services));
        if (!created) {
            state.SkipWithError(created.error().c_str());
            return;
        }
        std::shared_ptr<dp::DatabasePool> pool = std::move(*created);
        *pool_slot = pool;

        feed::FeedMessageServices services;
        services.pool = pool;
        services.now_millis = [] { return core::now_millis(); };
        services.app_handle = [handle] { return handle; };
        services.invalidate_token_cache = [](const std::string&) { return core::Status::success(); };
        services.known_tokens = std::make_shared<core::Mutex<feed::MintSet>>();
        services.metadata_tokens = std::make_shared<core::Mutex<feed::MintSet>>();
        for (int i = 0; i < kMints; ++i) {
            (*services.known_tokens->try_lock())->insert(mint_of(i));
            (*services.metadata_tokens->try_lock())->insert(mint_of(i));
        }
        services.print = [](const std::string&) {};
        feed::FeedMessageHandler handler(services, feed::MetadataTaskRunner::create(runtime->io().get_executor()));
        const std::vector<std::string> texts = build_messages(n, now_ms);
        state.ResumeTiming();

        const auto t0 = Clock::now();
        auto done = asio::co_spawn(runtime->io(), replay(handler, *page, texts), asio::use_future);
        done.get();
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();

        state.PauseTiming();
        std::vector<std::int64_t> sorted = page->latencies_ns;
        std::sort(sorted.begin(), sorted.end());
        auto at = [&](double q) {
            return sorted.empty() ? 0.0 : sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))] / 1000.0;
        };
        state.counters["messages"] = n;
        state.counters["messages_per_s"] = n / seconds;
        state.counters["announced_trades"] = static_cast<double>(sorted.size());
        state.counters["latency_median_us"] = at(0.50);
        state.counters["latency_p99_us"] = at(0.99);
        state.counters["latency_max_us"] = at(1.0);
        const auto expected = static_cast<std::size_t>(n - n / 20);
        if (sorted.size() != expected) state.SkipWithError("not every followed trade was announced");
        pool.reset();
        runtime.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReplayFeedMessages)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
