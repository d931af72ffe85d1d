// The rebuild's reads: one metadata row, the token's trade window (read from
// the store only when the token has none), the settings. Everything computed
// from them is in rebuild_stages.
#include "cache/token_rebuild.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "core/cpu_cores.hpp"
#include "core/blocking_pool.hpp"
#include "core/oneshot.hpp"
#include "core/wall_clock.hpp"
#include "cache/mem_cache.hpp"
#include "cache/rebuild_indicators.hpp"
#include "cache/rebuild_settings.hpp"
#include "cache/rebuild_stages.hpp"
#include "cache/rebuild_start_record.hpp"
#include "cache/token_rebuild_inputs.hpp"
#include "cache/trade_window_registry.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"

namespace vexarin::cache {

using Rebuilt = core::Result<model::LiveTokenData>;

namespace {

// Rows the windows are read into, kept with their buffers between rebuilds:
// a read then allocates nothing.
class ScratchLists {
public:
    std::unique_ptr<TradeRows> take() {
        std::lock_guard lock(mutex_);
        if (free_.empty()) return std::make_unique<TradeRows>();
        auto list = std::move(free_.back());
        free_.pop_back();
        return list;
    }
    void give_back(std::unique_ptr<TradeRows> list) {
        std::lock_guard lock(mutex_);
        if (free_.size() < kKept) free_.push_back(std::move(list));
    }

private:
    static constexpr std::size_t kKept = 8;
    std::mutex mutex_;
    std::vector<std::unique_ptr<TradeRows>> free_;
};

ScratchLists& scratch_lists() {
    static ScratchLists lists;
    return lists;
}

class ScratchLease {
public:
    ScratchLease() : list_(scratch_lists().take()) {}
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    ~ScratchLease() { scratch_lists().give_back(std::move(list_)); }
    TradeRows& rows() { return *list_; }

private:
    std::unique_ptr<TradeRows> list_;
};

std::int64_t now_of(const RebuildInputs& inputs) { return inputs.now_ms ? inputs.now_ms() : core::now_millis(); }

// The SOL/USD price and the timeframe (unless read already); the MACD
// periods only when the trades are enough for MACD (they matter nowhere
// else).
core::Task<RebuildContext> read_settings(const RebuildInputs& inputs, bool with_macd,
                                         std::optional<std::uint64_t> timeframe = std::nullopt) {
    RebuildContext context;
    auto price_read = sol_usd_price_or_fallback(inputs.sol_price);
    context.sol_usd_price = co_await std::move(price_read);
    if (timeframe) {
        context.timeframe_seconds = *timeframe;
    } else {
        auto timeframe_read = load_timeframe_config(inputs.pool);
        context.timeframe_seconds = co_await std::move(timeframe_read);
    }
    if (with_macd) {
        auto macd_read = load_macd_config(inputs.pool);
        context.macd = co_await std::move(macd_read);
    }
    co_return context;
}

}  // namespace

RebuildInputs production_rebuild_inputs(const runtime::Runtime& rt) {
    return RebuildInputs{rt.current_pool(), sol_usd_price_source(), rt.now_millis};
}

core::Task<Rebuilt> rebuild_token_from_trade_window(std::string mint, RebuildInputs inputs) {
    if (!inputs.pool) co_return Rebuilt::failure("Database pool not available");
    auto& pool = *inputs.pool;

    auto metadata_read = database_pool::get_token_metadata(pool, mint);
    auto metadata = co_await std::move(metadata_read);
    if (!metadata) co_return Rebuilt::failure(fmt::format("Failed to fetch token metadata: {}", metadata.error()));
    if (!*metadata) co_return Rebuilt::failure("Token metadata not found");

    // The token's window; the store itself while another read of the same
    // window is under way or when the window could not be read (the store's
    // reader then says why). Every stage reads the same rows either way.
    ScratchLease scratch;
    TradeRows& trades = scratch.rows();
    auto window_read = load_trade_window(mint, inputs.pool);
    auto loaded = co_await std::move(window_read);
    std::shared_ptr<TradeWindow> window = loaded ? std::move(*loaded) : nullptr;
    // The timeframe before the rows: a window hands its candles over with them.
    auto timeframe_read = load_timeframe_config(inputs.pool);
    const std::uint64_t timeframe = co_await std::move(timeframe_read);
    if (window) {
        window->read_rows(trades, timeframe);
    } else {
        auto trades_read = pool.request(database_pool::GetTransactionsByMint{mint});
        auto read = co_await std::move(trades_read);
        if (!read) {
            co_return Rebuilt::failure(fmt::format("Failed to fetch transactions for mint {}: {}", mint, read.error()));
        }
        fill_trade_rows(*read, trades);
    }
    if (trades.empty()) co_return create_default_live_token_data(mint, **metadata);

    auto settings_read = read_settings(inputs, trades.size() >= kIndicatorMinimumTrades, timeframe);
    RebuildContext context = co_await std::move(settings_read);
    context.now_ms = now_of(inputs);

    co_return build_token_record(mint, **metadata, trades, context);
}

core::Task<Rebuilt> rebuild_token_from_trade_window(std::string mint, const runtime::Runtime& rt) {
    return rebuild_token_from_trade_window(std::move(mint), production_rebuild_inputs(rt));
}

TokenRebuild production_token_rebuild(const runtime::Runtime& rt) {
    return [rt](std::string mint) { return rebuild_token_from_trade_window(std::move(mint), rt); };
}

namespace {

// One token of a bulk rebuild whose window is in memory.
struct BulkJob {
    std::size_t position = 0;
    std::shared_ptr<TradeWindow> window;
    std::int64_t now_ms = 0;
};

// What the threads of a bulk rebuild share; it outlives every one of them.
struct BulkWork {
    std::vector<model::TokenMetadata> tokens;
    std::vector<BulkJob> jobs;
    RebuildContext with_macd;
    RebuildContext without_macd;
    std::vector<Rebuilt> results;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> workers_left{0};

    // Takes jobs in turn until none is left.
    void work() {
        ScratchLease scratch;
        for (std::size_t at = next.fetch_add(1); at < jobs.size(); at = next.fetch_add(1)) {
            const BulkJob& job = jobs[at];
            const model::TokenMetadata& metadata = tokens[job.position];
            Rebuilt& out = results[job.position];
            try {
                TradeRows& trades = scratch.rows();
                job.window->read_rows(trades, with_macd.timeframe_seconds);
                if (trades.empty()) {
                    out = create_default_live_token_data(metadata.mint, metadata);
                    continue;
                }
                RebuildContext context = trades.size() >= kIndicatorMinimumTrades ? with_macd : without_macd;
                context.now_ms = job.now_ms;
                out = build_token_record(metadata.mint, metadata, trades, context);
            } catch (const std::exception& e) {
                out = Rebuilt::failure(fmt::format("Token rebuild failed: {}", e.what()));
            }
        }
    }
};

// Held by the posted workers only: the last one to finish answers; if the
// blocking pool drops them unrun, the sender goes with them and the wait
// ends with an error.
struct BulkAnswer {
    explicit BulkAnswer(core::OneshotSender<void> sender) : done(std::move(sender)) {}
    core::OneshotSender<void> done;
};

// Computes the records of `work.jobs` on up to one thread per core of the
// blocking pool; false when the pool stopped before all were done.
core::Task<bool> compute_in_parallel(std::shared_ptr<BulkWork> work) {
    if (work->jobs.empty()) co_return true;
    auto [done, finished] = core::oneshot<void>();
    auto answer = std::make_shared<BulkAnswer>(std::move(done));
    const std::size_t cores = core::usable_cores();
    const std::size_t workers = std::min(work->jobs.size(), cores);
    work->workers_left.store(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        asio::post(core::blocking_pool().executor(), [work, answer] {
            work->work();
            if (work->workers_left.fetch_sub(1) == 1) answer->done.send();
        });
    }
    answer.reset();
    auto all_done = co_await finished.receive();
    co_return all_done.ok();
}

}  // namespace

core::Task<std::vector<Rebuilt>> recalculate_tokens_in_bulk(std::vector<model::TokenMetadata> tokens,
                                                            RebuildInputs inputs) {
    if (!inputs.pool) {
        co_return std::vector<Rebuilt>(tokens.size(), Rebuilt::failure("Database pool not available"));
    }
    auto work = std::make_shared<BulkWork>();
    work->results.assign(tokens.size(), Rebuilt::failure("Token rebuild stopped before it ran"));
    auto settings_read = read_settings(inputs, true);
    work->with_macd = co_await std::move(settings_read);
    work->without_macd = work->with_macd;
    work->without_macd.macd = MacdPeriods{};

    std::vector<std::size_t> alone;  // no window in memory: rebuilt the usual way
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (auto window = trade_windows().usable(tokens[i].mint, inputs.pool)) {
            work->jobs.push_back(BulkJob{i, std::move(window), now_of(inputs)});
        } else {
            alone.push_back(i);
        }
    }
    work->tokens = std::move(tokens);
    auto computing = compute_in_parallel(work);
    co_await std::move(computing);
    for (std::size_t i : alone) {
        auto rebuild = rebuild_token_from_trade_window(work->tokens[i].mint, inputs);
        work->results[i] = co_await std::move(rebuild);
    }
    co_return std::move(work->results);
}

core::Task<Rebuilt> get_or_calculate_token_mem(std::string mint, RebuildInputs inputs) {
    auto rebuild = rebuild_token_from_trade_window(mint, std::move(inputs));
    auto rebuilt = co_await std::move(rebuild);
    if (rebuilt) {
        put_cached_token_mem(mint, *rebuilt);
        co_return rebuilt;
    }
    if (auto cached = get_cached_token_mem(mint)) co_return std::move(*cached);
    co_return Rebuilt::failure("Token calculation failed: " + rebuilt.error());
}

core::Task<Rebuilt> get_or_calculate_token_mem(std::string mint, const runtime::Runtime& rt) {
    return get_or_calculate_token_mem(std::move(mint), production_rebuild_inputs(rt));
}

}  // namespace vexarin::cache
