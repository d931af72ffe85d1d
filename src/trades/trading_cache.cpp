/*
 * Holds the latest trade figures in memory, spread over shards by a hash of the trade id, each
 * with its own mutex. Readers take a shared lock and get copies; inserts, updates and removals
 * take an exclusive one. Figures to be written wait in a separate queue, filled by push_flush and
 * emptied by drain_flushes, so removing a trade leaves its queued entries in place.
 */
#include "trades/trading_cache.hpp"

#include <mutex>
#include <utility>

#include "core/process_state.hpp"

namespace vexarin::trades {
namespace {

CachedTradeFigures figures_of(const CachedTrade& t) {
    CachedTradeFigures f;
    f.buy_price = t.entry_price;
    f.amount_sol = t.amount_sol;
    f.current_price = t.latest_price;
    f.change_pct = t.change_pct;
    f.pnl_sol = t.pnl_sol;
    f.highest_price = t.peak_price;
    return f;
}

// Mirrors figures_of: a field handled in only one of the two would lose its update or be
// overwritten with a default. Id, mint, status, mode and open date are not among the figures, so
// an update cannot change them.
void write_figures(CachedTrade& t, const CachedTradeFigures& f) {
    t.entry_price = f.buy_price;
    t.amount_sol = f.amount_sol;
    t.latest_price = f.current_price;
    t.change_pct = f.change_pct;
    t.pnl_sol = f.pnl_sol;
    t.peak_price = f.highest_price;
}

}  // namespace

// Entry, latest and peak price all start at the buy price: a trade bought at 0.002 holds 0.002 in
// all three until its first re-price.
CachedTrade CachedTrade::from_trade_record(const model::TradeRecord& trade) {
    CachedTrade t;
    t.trade_id = trade.id;
    t.mint = trade.mint;
    t.status = trade.status;
    t.mode = trade.mode;
    t.entry_price = trade.buy_price;
    t.amount_sol = trade.amount_sol;
    t.latest_price = trade.buy_price;
    t.peak_price = trade.buy_price;
    t.open_date = trade.open_date;
    return t;
}

TradingCacheManager::TradingCacheManager(std::size_t flush_capacity) : flushes_(flush_capacity) {}

TradingCacheManager::Shard& TradingCacheManager::shard_of(const std::string& trade_id) {
    return shards_[std::hash<std::string>{}(trade_id) % kShards];
}

const TradingCacheManager::Shard& TradingCacheManager::shard_of(const std::string& trade_id) const {
    return shards_[std::hash<std::string>{}(trade_id) % kShards];
}

CachedTrade TradingCacheManager::get_or_insert_trade(const std::string& trade_id,
                                                     const model::TradeRecord& trade) {
    Shard& shard = shard_of(trade_id);
    // Held from lookup to insert, so of two callers with the same new id the second gets the first
    // one's entry.
    std::unique_lock lock(shard.mutex);
    auto it = shard.trades.find(trade_id);
    if (it == shard.trades.end()) {
        it = shard.trades.emplace(trade_id, CachedTrade::from_trade_record(trade)).first;
    }
    return it->second;
}

std::optional<CachedTrade> TradingCacheManager::get_trade(const std::string& trade_id) const {
    const Shard& shard = shard_of(trade_id);
    std::shared_lock lock(shard.mutex);
    auto it = shard.trades.find(trade_id);
    if (it == shard.trades.end()) return std::nullopt;
    return it->second;
}

bool TradingCacheManager::remove_trade(const std::string& trade_id) {
    Shard& shard = shard_of(trade_id);
    std::unique_lock lock(shard.mutex);
    return shard.trades.erase(trade_id) > 0;
}

// Locks one shard after another, so under concurrent changes the sum may match no single moment.
std::size_t TradingCacheManager::size() const {
    std::size_t n = 0;
    for (const Shard& shard : shards_) {
        std::shared_lock lock(shard.mutex);
        n += shard.trades.size();
    }
    return n;
}

std::vector<PriceFlushEntry> TradingCacheManager::drain_flushes() { return flushes_.drain(); }

std::size_t TradingCacheManager::pending_flushes() const { return flushes_.size(); }

std::uint64_t TradingCacheManager::dropped_flushes() const { return flushes_.dropped(); }

void TradingCacheManager::get_or_insert_trade(const model::TradeRecord& trade) {
    (void)get_or_insert_trade(trade.id, trade);
}

bool TradingCacheManager::update_trade(const std::string& trade_id,
                                       const std::function<void(CachedTradeFigures&)>& change) {
    Shard& shard = shard_of(trade_id);
    std::unique_lock lock(shard.mutex);
    auto it = shard.trades.find(trade_id);
    if (it == shard.trades.end()) return false;
    auto figures = figures_of(it->second);
    // Runs under the shard's exclusive lock, so the callback must not call back into the cache: an
    // id in the same shard would lock the mutex twice. If it throws, the entry keeps its old
    // figures.
    change(figures);
    write_figures(it->second, figures);
    return true;
}

std::optional<CachedTradeFigures> TradingCacheManager::read_trade(const std::string& trade_id) const {
    auto trade = get_trade(trade_id);
    if (!trade) return std::nullopt;
    return figures_of(*trade);
}

void TradingCacheManager::push_flush(PriceFlushEntry entry) { flushes_.push(std::move(entry)); }

std::shared_ptr<TradingCacheManager> shared_trading_cache() {
    struct Cell {
        const std::shared_ptr<TradingCacheManager> instance = std::make_shared<TradingCacheManager>();
    };
    return core::state<Cell>().instance;
}

}  // namespace vexarin::trades
