// What a re-price of open trades reads and writes in the trading cache: a
// cached trade's figures, the arithmetic of a new price, the pending write of
// the figures, and the cache as the re-price reaches it (TradingCacheManager
// in the running system, a fake in tests).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "model/trade_record.hpp"

namespace vexarin::trades {

// The figures of a cached open trade that a re-price reads and writes.
struct CachedTradeFigures {
    double buy_price = 0.0;
    double amount_sol = 0.0;
    double current_price = 0.0;
    double change_pct = 0.0;
    double pnl_sol = 0.0;
    double highest_price = 0.0;

    // A trade not cached before: at its buy price, no change, no P&L.
    static CachedTradeFigures from_trade(const model::TradeRecord& trade);
};

// Moves the figures to `price`: change and P&L against the buy price (only
// the current price when the buy price is not positive); the highest price
// never decreases.
void apply_price(CachedTradeFigures& figures, double price);

// A pending write of a re-priced trade's figures.
struct PriceFlushEntry {
    std::string trade_id;
    double current_price = 0.0;
    double change_pct = 0.0;
    double pnl_sol = 0.0;
};

class TradingCache {
public:
    virtual ~TradingCache() = default;
    // Adds the trade (CachedTradeFigures::from_trade) unless its id is cached.
    virtual void get_or_insert_trade(const model::TradeRecord& trade) = 0;
    // Runs `change` on the cached trade under its exclusive entry lock;
    // false when the id is not cached. `change` must not block.
    virtual bool update_trade(const std::string& trade_id,
                              const std::function<void(CachedTradeFigures&)>& change) = 0;
    // A copy of the cached trade, taken under a shared entry lock.
    virtual std::optional<CachedTradeFigures> read_trade(const std::string& trade_id) const = 0;
    // Queues the figures for writing (PriceFlushQueue: bounded, by trade).
    virtual void push_flush(PriceFlushEntry entry) = 0;
};

}  // namespace vexarin::trades
