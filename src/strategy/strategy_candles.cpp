/*
 * Turns a token's stored trades into candles and saves repeated store reads with a memo shared by
 * the whole process. A read first asks the trade-window registry for the token's version; a memo
 * entry with that version and timeframe answers at once. Otherwise the trades are requested from
 * the pool, built into candles and kept under the version taken at the start. Without a version
 * the memo is neither asked nor filled.
 */
#include "strategy/strategy_candles.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "cache/chart_data_processor.hpp"
#include "cache/trade_window_registry.hpp"
#include "core/process_state.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"

namespace vexarin::strategy {
namespace {

// The newest read of each token, under the window version it was read at.
// Bounded by tokens, as many as a busy cache's candidates; beyond that it
// starts afresh (it only saves reads, it never decides an answer).
class CandleMemo {
public:
    static constexpr std::size_t kBound = 4096;

    std::shared_ptr<const CandleRead> find(const std::string& mint, std::uint64_t version,
                                           std::uint64_t timeframe) const {
        std::lock_guard lock(mutex_);
        auto it = kept_.find(mint);
        // Any difference in version is a miss, and as one entry is kept per mint, asking for two
        // timeframes in turn misses each time.
        if (it == kept_.end() || it->second.version != version || it->second.timeframe != timeframe) return nullptr;
        return it->second.read;
    }
    void keep(const std::string& mint, std::uint64_t version, std::uint64_t timeframe,
              std::shared_ptr<const CandleRead> read) {
        std::lock_guard lock(mutex_);
        // With 4096 mints kept, a new mint empties the map first, while a kept mint only has its
        // entry replaced, which adds none.
        if (kept_.size() >= kBound && !kept_.contains(mint)) kept_.clear();
        kept_.insert_or_assign(mint, Kept{version, timeframe, std::move(read)});
    }

private:
    struct Kept {
        std::uint64_t version = 0;
        std::uint64_t timeframe = 0;
        // Shared, so a reader can copy the candles after the lock is released even if the entry is
        // replaced meanwhile.
        std::shared_ptr<const CandleRead> read;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Kept> kept_;
};

CandleMemo& candle_memo() { return core::state<CandleMemo>(); }

std::atomic<std::uint64_t>& store_reads() {
    struct Cell {
        std::atomic<std::uint64_t> reads{0};
    };
    return core::state<Cell>().reads;
}

}  // namespace

core::Task<CandleRead> read_strategy_candles(PoolPtr pool, std::string mint, std::uint64_t timeframe_seconds) {
    CandleRead read;
    if (!pool) {
        read.error = "Database pool not available";
        co_return read;
    }
    // Taken before the read, so that a trade stored meanwhile leaves the
    // kept candles behind a newer version.
    const std::optional<std::uint64_t> version = cache::trade_windows().version_of(mint, pool);
    if (version) {
        if (auto kept = candle_memo().find(mint, *version, timeframe_seconds)) co_return *kept;
    }
    // Counted before the request, so failed reads count too, and memo hits do not.
    store_reads().fetch_add(1, std::memory_order_relaxed);
    auto task = pool->request(database_pool::GetTransactionsByMint{mint});
    auto transactions = co_await std::move(task);
    if (!transactions) {
        read.error = transactions.error();
        co_return read;
    }
    if (transactions->empty()) {
        read.no_transactions = true;
    } else {
        read.candles = cache::charts::ChartDataProcessor::calculate_ohlcv_dynamic(*transactions, timeframe_seconds);
    }
    // An answer without transactions is kept as well; a failed read has returned before this
    // point.
    if (version) candle_memo().keep(mint, *version, timeframe_seconds, std::make_shared<const CandleRead>(read));
    co_return read;
}

std::uint64_t strategy_candle_store_reads() { return store_reads().load(std::memory_order_relaxed); }

const indicators::IndicatorConfig& strategy_indicator_config() {
    static const indicators::IndicatorConfig config{};  // 12/26/9, 14, 30, 20 × 2.0
    return config;
}

}  // namespace vexarin::strategy
