// The in-memory trading cache: one small record per open trade with its live
// price, change and profit, re-priced whenever a trade of the token moves
// (update_cache_price, through TradeNeighbours::trading_cache).
//
//   auto cache = trades::shared_trading_cache();         // the process-wide one
//   CachedTrade t = cache->get_or_insert_trade(trade.id, trade);
//
// The map is split into shards, each behind its own lock, so re-prices of
// different trades rarely wait for each other; every access holds its shard
// only for one lookup, insert or field update. Re-priced figures go into a
// PriceFlushQueue (bounded, one entry per trade) that nothing has to drain.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/trade_record.hpp"
#include "trades/cached_trade_figures.hpp"
#include "trades/price_flush_queue.hpp"

namespace vexarin::trades {

// One open trade in the trading cache.
struct CachedTrade {
    std::string trade_id;
    std::string mint;
    model::TradeStatus status = model::TradeStatus::open;
    model::TradeMode mode = model::TradeMode::simulation;
    double entry_price = 0.0;
    double amount_sol = 0.0;
    double latest_price = 0.0;
    double change_pct = 0.0;  // (latest - entry) / entry * 100
    double pnl_sol = 0.0;     // amount_sol * (latest - entry) / entry
    double peak_price = 0.0;  // highest latest_price seen
    std::int64_t open_date = 0;  // Unix ms

    bool operator==(const CachedTrade&) const = default;

    // The trade at its buy price: no change, no profit yet.
    static CachedTrade from_trade_record(const model::TradeRecord& trade);
};

class TradingCacheManager final : public TradingCache {
public:
    explicit TradingCacheManager(std::size_t flush_capacity = PriceFlushQueue::DEFAULT_CAPACITY);

    // The entry under `trade_id`, inserted from `trade` when there is none; a
    // copy of what the map holds afterwards (an existing entry wins over
    // `trade`, price updates included).
    CachedTrade get_or_insert_trade(const std::string& trade_id, const model::TradeRecord& trade);

    std::optional<CachedTrade> get_trade(const std::string& trade_id) const;
    // Drops the entry (a closed trade); false when there was none.
    bool remove_trade(const std::string& trade_id);
    std::size_t size() const;

    // The queued re-prices, oldest trade first; the queue is then empty.
    std::vector<PriceFlushEntry> drain_flushes();
    std::size_t pending_flushes() const;
    // Trades pushed out of the full queue so far.
    std::uint64_t dropped_flushes() const;

    // ---- what a re-price reaches it through (TradingCache)
    void get_or_insert_trade(const model::TradeRecord& trade) override;
    bool update_trade(const std::string& trade_id,
                      const std::function<void(CachedTradeFigures&)>& change) override;
    std::optional<CachedTradeFigures> read_trade(const std::string& trade_id) const override;
    void push_flush(PriceFlushEntry entry) override;

private:
    static constexpr std::size_t kShards = 16;
    struct Shard {
        mutable std::shared_mutex mutex;
        std::unordered_map<std::string, CachedTrade> trades;
    };

    Shard& shard_of(const std::string& trade_id);
    const Shard& shard_of(const std::string& trade_id) const;

    std::array<Shard, kShards> shards_;
    PriceFlushQueue flushes_;
};

// The process-wide trading cache, created on first use (thread-safe). This is
// what the start-up hands to the trade layer as TradeNeighbours::trading_cache.
std::shared_ptr<TradingCacheManager> shared_trading_cache();

}  // namespace vexarin::trades
