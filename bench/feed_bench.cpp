// The live feed end to end: a recorded-style session replayed through the
// feed's message queue, the real message handler, the pool on a busy store
// and the radar, up to the "individual-token-update" each trade causes.
//
// The store: 1,000 followed tokens holding 1,000,000 trades of the last day
// between them (busy tokens, as on a launch day), the token cache loaded
// from it before the replay. The session: trades of those tokens, half of
// them on twenty hot tokens, one in twenty a trade of a token nobody follows,
// one in a hundred made by the token's developer, one in fifty naming a block.
// Messages are handed in as texts, as the connection's read loop hands them;
// the websocket itself adds only its read to each one.
//
// BM_FeedReplayFlood hands the messages in as fast as the queue takes them
// (its back-pressure paces the reader): messages per second, from the first
// hand-in to the last trade's token update.
// BM_FeedReplayPaced hands them in at a steady rate: the latency of each
// followed trade from its hand-in to the first "individual-token-update" of
// its token rebuilt from it (median, p99, max; the p99 also per kind of
// trade). Both runs report the latencies; the paced one is the figure for a
// live feed.
// For 5,000 stored trades per token: VEXARIN_BENCH_FEED_ROWS=5000000.
//
// Sizes (environment): VEXARIN_BENCH_FEED_TOKENS (1,000), VEXARIN_BENCH_FEED_ROWS
// (stored trades, 1,000,000), VEXARIN_BENCH_FEED_MESSAGES (100,000),
// VEXARIN_BENCH_FEED_RATE (messages per second of the paced run, 10,000),
// VEXARIN_BENCH_FEED_LANES (the queue's lanes, the running system's 32).
// A quick look: VEXARIN_BENCH_FEED_ROWS=20000 VEXARIN_BENCH_FEED_MESSAGES=5000.
#include <benchmark/benchmark.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/pool_wiring.hpp"
#include "app/state.hpp"
#include "app/system_runtime.hpp"
#include "bench_runtime.hpp"
#include "cache/cache_load.hpp"
#include "cache/mem_cache.hpp"
#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/wall_clock.hpp"
#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/token_metadata_store.hpp"
#include "database_pool/pool.hpp"
#include "feed/feed_message_services.hpp"
#include "feed/followed_tokens.hpp"
#include "feed/message_handler.hpp"
#include "feed/message_queue.hpp"
#include "feed/messages.hpp"
#include "feed/metadata_task.hpp"
#include "feed/parse.hpp"
#include "feed/radar_seam.hpp"
#include "radar/radar_operations.hpp"
#include "runtime/radar_phase.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_hub.hpp"
#include "short_names.hpp"

namespace {

using vexarin::bench::Runtime;
using vexarin::bench::TempDir;

namespace feed = vexarin::feed;
namespace radar = vexarin::radar;
namespace shell = vexarin::shell;
namespace state = vexarin::app::state;
namespace asio = vexarin::asio;
using Clock = std::chrono::steady_clock;

constexpr const char* kDeveloper = "DevWallet1111111111111111111111111111111111";
constexpr int kHotTokens = 20;
constexpr std::int64_t kDayMs = 86'400'000;

struct Sizes {
    int tokens = vexarin::bench::env_count("VEXARIN_BENCH_FEED_TOKENS", 1'000, 100'000);
    int rows = vexarin::bench::env_count("VEXARIN_BENCH_FEED_ROWS", 1'000'000, 50'000'000);
    int messages = vexarin::bench::env_count("VEXARIN_BENCH_FEED_MESSAGES", 100'000, 10'000'000);
    int rate = vexarin::bench::env_count("VEXARIN_BENCH_FEED_RATE", 10'000, 1'000'000);
    // The queue's lanes; the running system's default unless given.
    int lanes = vexarin::bench::env_count("VEXARIN_BENCH_FEED_LANES", static_cast<int>(feed::FeedQueueOptions{}.lanes), 4096);
};

std::string mint_of(int token) { return "FeedBenchMint" + std::to_string(token) + "pump"; }

// Trade number `i` of a recorded-style session, as the feed sends it.
core::Json trade_message(int i, const std::string& mint, std::string signature, std::int64_t timestamp) {
    core::Json m = {
        {"txType", i % 3 == 0 ? "sell" : "buy"},
        {"mint", mint},
        {"signature", std::move(signature)},
        {"traderPublicKey", i % 100 == 7 ? std::string(kDeveloper) : "Trader" + std::to_string(i % 5000)},
        {"tokenAmount", 35'000.0 + i % 1000},
        {"solAmount", 0.05 + 0.01 * (i % 13)},
        {"price", 2.8e-8 * (1 + i % 17)},
        {"vTokensInBondingCurve", 1.073e9 - 1e3 * (i % 1000)},
        {"vSolInBondingCurve", 30.0 + 0.01 * (i % 1000)},
        {"pool", "pump"},
        {"timestamp", timestamp},
    };
    if (i % 50 == 11) m["block"] = 300'000'000 + i % 1000;
    return m;
}

// The followed tokens and their stored trades, written before the pool opens.
std::string seed(const fs::path& file, const Sizes& sizes, std::int64_t now_ms) {
    auto direct = db::Database::open(file);
    if (!direct) return direct.error();
    std::vector<model::TokenMetadata> rows;
    for (int token = 0; token < sizes.tokens; ++token) {
        model::TokenMetadata row;
        row.mint = mint_of(token);
        row.name = "Feed Bench " + std::to_string(token);
        row.symbol = "FB" + std::to_string(token);
        row.uri = "ipfs://QmFeedBench" + std::to_string(token);
        row.fetched_at = now_ms - kDayMs;
        row.total_supply = 1e9;
        row.initial_bonding_curve_supply = 9.65e8;
        row.dev_initial_buy = 3.5e7;
        row.initial_price = 2.8e-8;
        row.dev_address = kDeveloper;
        rows.push_back(std::move(row));
    }
    auto stored_rows = db::insert_token_metadata_batch(*direct, rows);
    if (!stored_rows) return stored_rows.error();

    // Spread over the last 23 hours, every token's trades in time order, all
    // older than the session's (which take the last `messages` milliseconds).
    const int per_token = std::max(1, sizes.rows / sizes.tokens);
    const std::int64_t span = kDayMs - kDayMs / 24 - sizes.messages - 2'000;
    const std::int64_t step = std::max<std::int64_t>(1, span / per_token);
    std::vector<model::RawTransaction> batch;
    constexpr std::size_t kBatch = 20'000;
    batch.reserve(kBatch);
    for (int n = 0; n < per_token; ++n) {
        for (int token = 0; token < sizes.tokens; ++token) {
            // The history is what the feed stored of earlier messages.
            const std::int64_t at = now_ms - kDayMs + kDayMs / 24 + n * step + token % 1000;
            const core::Json message =
                trade_message(n, mint_of(token), "seed-" + std::to_string(token) + "-" + std::to_string(n), at);
            model::RawTransaction trade = feed::to_trade_record(feed::read_trade_message(message), now_ms);
            trade.inserted_at = at;
            batch.push_back(std::move(trade));
            if (batch.size() == kBatch) {
                auto stored = db::insert_raw_transactions_batch(*direct, batch);
                if (!stored) return stored.error();
                batch.clear();
            }
        }
    }
    auto stored = db::insert_raw_transactions_batch(*direct, batch);
    return stored ? std::string() : stored.error();
}

// The latencies are also told apart by what a trade asks of the handler
// beyond its insert: a developer's trade (its signature checked and the
// developer's holding updated) and a trade naming a block.
enum TradeKind { kPlain = 0, kByDeveloper = 1, kBlock = 2, kKinds = 3 };
int kind_of_message(int i) { return i % 100 == 7 ? kByDeveloper : i % 50 == 11 ? kBlock : kPlain; }

// The session's messages; `token_of[i]` is the followed token of message i,
// or -1 for a token nobody follows.
struct Session {
    std::vector<std::string> texts;
    std::vector<int> token_of;
    std::vector<std::int64_t> timestamps;
    std::vector<int> kind_of;  // a TradeKind
    std::size_t followed = 0;
};

Session build_session(const Sizes& sizes, std::int64_t now_ms) {
    Session s;
    s.texts.reserve(static_cast<std::size_t>(sizes.messages));
    s.token_of.reserve(static_cast<std::size_t>(sizes.messages));
    const int hot = std::min(kHotTokens, sizes.tokens);
    for (int i = 0; i < sizes.messages; ++i) {
        const bool unfollowed = i % 20 == 19;
        // Half on the hot tokens, the rest visiting every token in turn.
        const int token = i % 2 == 0 ? (i / 2) % hot
                                     : static_cast<int>((static_cast<std::int64_t>(i) * 7919) % sizes.tokens);
        const std::string mint = unfollowed ? "Unfollowed" + std::to_string(i % 97) + "pump" : mint_of(token);
        const std::int64_t at = now_ms - sizes.messages + i;
        s.texts.push_back(core::dump_json(trade_message(i, mint, "FeedBenchSig" + std::to_string(i), at)));
        s.timestamps.push_back(at);
        s.kind_of.push_back(kind_of_message(i));
        s.token_of.push_back(unfollowed ? -1 : token);
        if (!unfollowed) ++s.followed;
    }
    return s;
}

// Matches token updates to the trades they follow. Each followed trade is
// noted at its hand-in with its timestamp (the session's timestamps rise
// message by message, above every stored one); an update of a token covers
// every noted trade of it up to the newest trade the update was rebuilt
// from (its "last_transaction"), so a trade that arrived while its token was
// rebuilt waits for the rebuild that really covers it.
class Timing {
public:
    explicit Timing(int tokens, std::size_t expected)
        : pending_(static_cast<std::size_t>(tokens)), expected_(expected) {
        for (int token = 0; token < tokens; ++token) index_.emplace(mint_of(token), token);
        latencies_ns.reserve(expected);
    }

    void handed_in(int token, std::int64_t timestamp, int kind) {
        std::lock_guard lock(mutex_);
        pending_[static_cast<std::size_t>(token)].push_back({timestamp, Clock::now(), kind});
    }
    void updated(std::string_view mint, std::int64_t newest) {
        const auto now = Clock::now();
        const int token = token_of(std::string(mint));
        if (token < 0) return;
        std::lock_guard lock(mutex_);
        auto& waiting = pending_[static_cast<std::size_t>(token)];
        while (!waiting.empty() && waiting.front().timestamp <= newest) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - waiting.front().at).count();
            latencies_ns.push_back(ns);
            by_kind_ns[static_cast<std::size_t>(waiting.front().kind)].push_back(ns);
            waiting.pop_front();
        }
        if (latencies_ns.size() == expected_ && !finished_) {
            finished_ = true;
            last_update = now;
            done.set_value();
        }
    }

    std::promise<void> done;
    Clock::time_point last_update;
    std::vector<std::int64_t> latencies_ns;
    std::array<std::vector<std::int64_t>, kKinds> by_kind_ns;

private:
    struct Noted {
        std::int64_t timestamp;
        Clock::time_point at;
        int kind;
    };
    int token_of(const std::string& mint) const {
        auto it = index_.find(mint);
        return it == index_.end() ? -1 : it->second;
    }

    std::unordered_map<std::string, int> index_;
    std::mutex mutex_;
    std::vector<std::deque<Noted>> pending_;
    std::size_t expected_;
    bool finished_ = false;
};

// The page: the mint and newest trade of every "individual-token-update",
// found in its wire text as the hub renders it for a real page.
class UpdatePage final : public shell::PageEventSink {
public:
    explicit UpdatePage(std::shared_ptr<Timing> timing) : timing_(std::move(timing)) {}
    bool wants(std::string_view event) const override { return event == "individual-token-update"; }
    void deliver(std::shared_ptr<const std::string> message) override {
        const std::string_view wire = *message;
        constexpr std::string_view kMint = "\"mint\":\"";
        constexpr std::string_view kNewest = "\"last_transaction\":";
        const auto mint_at = wire.find(kMint);
        const auto newest_at = wire.find(kNewest);
        if (mint_at == std::string_view::npos || newest_at == std::string_view::npos) return;
        const auto from = mint_at + kMint.size();
        const std::int64_t newest = std::strtoll(wire.data() + newest_at + kNewest.size(), nullptr, 10);
        timing_->updated(wire.substr(from, wire.find('"', from) - from), newest);
    }

private:
    std::shared_ptr<Timing> timing_;
};

// The registered agent around the seeded store, with its token cache loaded
// and the followed sets filled.
struct Agent {
    explicit Agent(const Sizes& sizes, std::shared_ptr<Timing> timing) {
        db::forget_schema_setups_for_testing();
        now_ms = core::now_millis();
        file = dir.path() / "vexarin.db";
        error = seed(file, sizes, now_ms);
        if (!error.empty()) return;

        auto executor = runtime.io().get_executor();
        auto hub = std::make_shared<shell::EventHub>(executor);
        page = std::make_shared<UpdatePage>(timing);
        hub->add_page(page);
        handle = std::make_shared<shell::AppHandle>(executor, hub, nullptr, nullptr);

        // The pool as the running system opens it: its follow-ups (statistics,
        // token cache) wired to this agent.
        const auto rt = vexarin::app::system_runtime(executor);
        auto created = dp::DatabasePool::create(file, vexarin::app::production_pool_services(rt));
        if (!created) {
            error = created.error();
            return;
        }
        pool = std::move(*created);

        // Registered as start-up registers them; no trade is open, so the
        // trade layer's neighbours (open-trade re-pricing) are left out.
        state::set_db_pool_global(pool);
        state::set_app_handle(handle);
        cache::clear_mem_cache();

        auto loaded = runtime.run(cache::initialize_mem_cache_from_db(rt));
        if (!loaded) {
            error = "cache load: " + loaded.error();
            return;
        }
        for (int token = 0; token < sizes.tokens; ++token) {
            (*feed::known_tokens_cache()->try_lock())->insert(mint_of(token));
            (*feed::metadata_tokens_cache()->try_lock())->insert(mint_of(token));
        }

        auto radar_ops = std::make_shared<radar::RadarOperationsImpl>(rt);
        feed::FeedMessageServices s;
        s.pool = pool;
        s.now_millis = [] { return core::now_millis(); };
        s.app_handle = [h = handle] { return h; };
        s.radar = [radar_ops] { return radar_ops; };
        s.invalidate_token_cache = [](const std::string& mint) { return cache::invalidate_token_record(mint); };
        s.known_tokens = feed::known_tokens_cache();
        s.metadata_tokens = feed::metadata_tokens_cache();
        s.held_radar_trades = &vexarin::runtime::held_radar_trades();
        s.print = [](const std::string&) {};
        auto handler = std::make_shared<feed::FeedMessageHandler>(std::move(s), feed::MetadataTaskRunner::create(executor));
        feed::FeedQueueOptions lanes;
        lanes.lanes = static_cast<std::size_t>(sizes.lanes);
        queue = feed::FeedMessageQueue::create(executor, std::move(handler), lanes);
    }

    ~Agent() {
        if (queue) queue->close();
        queue.reset();
        state::set_app_handle(nullptr);
        state::set_db_pool_global(nullptr);
        cache::clear_mem_cache();
        (*feed::known_tokens_cache()->try_lock())->clear();
        (*feed::metadata_tokens_cache()->try_lock())->clear();
        // The pool ends its workers before the runtime goes, as the agent's
        // shutdown closes it.
        if (pool) pool->close();
        pool.reset();
    }

    // The store's directory outlives the runtime and the pool.
    TempDir dir;
    // As many threads as the running agent's runtime: the rebuilds run there.
    Runtime runtime{vexarin::app::runtime_thread_count()};
    std::int64_t now_ms = 0;
    fs::path file;
    std::string error;
    std::shared_ptr<UpdatePage> page;
    std::shared_ptr<shell::AppHandle> handle;
    std::shared_ptr<dp::DatabasePool> pool;
    std::shared_ptr<feed::FeedMessageQueue> queue;
};

// The read loop: every message handed in, at `rate` per second (0: as fast
// as the queue takes them).
core::Task<void> replay(std::shared_ptr<feed::FeedMessageQueue> queue, const Session& session,
                        std::shared_ptr<Timing> timing, int rate) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < session.texts.size(); ++i) {
        if (rate > 0) {
            const auto due = start + std::chrono::nanoseconds(static_cast<std::int64_t>(i) * 1'000'000'000 / rate);
            if (Clock::now() < due) {
                timer.expires_at(due);
                co_await timer.async_wait(asio::use_awaitable);
            }
        }
        if (session.token_of[i] >= 0) timing->handed_in(session.token_of[i], session.timestamps[i], session.kind_of[i]);
        co_await queue->handle_message(session.texts[i]);
    }
}

double percentile_us(std::vector<std::int64_t> ns, double q) {
    if (ns.empty()) return 0.0;
    std::sort(ns.begin(), ns.end());
    return static_cast<double>(ns[static_cast<std::size_t>(q * static_cast<double>(ns.size() - 1))]) / 1000.0;
}

void replay_session(benchmark::State& state, bool paced) {
    const Sizes sizes;
    for (auto _ : state) {
        state.PauseTiming();
        const std::int64_t now_ms = core::now_millis();
        const Session session = build_session(sizes, now_ms);
        auto timing = std::make_shared<Timing>(sizes.tokens, session.followed);
        auto agent = std::make_unique<Agent>(sizes, timing);
        if (!agent->error.empty()) {
            state.SkipWithError(agent->error.c_str());
            return;
        }
        auto finished = timing->done.get_future();
        state.ResumeTiming();

        const auto t0 = Clock::now();
        asio::co_spawn(agent->runtime.io(), replay(agent->queue, session, timing, paced ? sizes.rate : 0),
                       asio::detached);
        const bool complete = finished.wait_for(std::chrono::minutes(30)) == std::future_status::ready;

        state.PauseTiming();
        if (!complete) {
            state.SkipWithError("not every followed trade reached its token update");
            return;
        }
        const double seconds = std::chrono::duration<double>(timing->last_update - t0).count();
        state.counters["tokens"] = sizes.tokens;
        state.counters["stored_rows"] = sizes.rows;
        state.counters["lanes"] = sizes.lanes;
        state.counters["messages"] = sizes.messages;
        if (paced) state.counters["rate_offered"] = sizes.rate;
        state.counters["messages_per_s"] = sizes.messages / seconds;
        state.counters["latency_median_us"] = percentile_us(timing->latencies_ns, 0.50);
        state.counters["latency_p99_us"] = percentile_us(timing->latencies_ns, 0.99);
        state.counters["latency_max_us"] = percentile_us(timing->latencies_ns, 1.0);
        state.counters["plain_p99_us"] = percentile_us(timing->by_kind_ns[kPlain], 0.99);
        state.counters["developer_p99_us"] = percentile_us(timing->by_kind_ns[kByDeveloper], 0.99);
        state.counters["block_p99_us"] = percentile_us(timing->by_kind_ns[kBlock], 0.99);
        agent.reset();
        state.ResumeTiming();
    }
}

void BM_FeedReplayFlood(benchmark::State& state) { replay_session(state, false); }
void BM_FeedReplayPaced(benchmark::State& state) { replay_session(state, true); }
BENCHMARK(BM_FeedReplayFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FeedReplayPaced)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
