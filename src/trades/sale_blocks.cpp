#include "trades/sale_blocks.hpp"

#include <utility>

namespace vexarin::trades {

bool SaleBlocks::note(const std::string& trade_id, core::ErrorKind kind, std::string reason) {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[trade_id];
    if (!entry.told.insert(kind).second) return false;
    entry.reason = std::move(reason);
    return true;
}

bool SaleBlocks::clear(const std::string& trade_id) {
    std::lock_guard lock(mutex_);
    return entries_.erase(trade_id) > 0;
}

std::optional<std::string> SaleBlocks::reason_of(const std::string& trade_id) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(trade_id);
    if (it == entries_.end()) return std::nullopt;
    return it->second.reason;
}

void SaleBlocks::mark(model::TradeRecord& trade) const { trade.sale_blocked = reason_of(trade.id); }

void SaleBlocks::mark(std::vector<model::TradeRecord>& trades) const {
    std::lock_guard lock(mutex_);
    if (entries_.empty()) return;
    for (model::TradeRecord& trade : trades) {
        const auto it = entries_.find(trade.id);
        trade.sale_blocked = it == entries_.end() ? std::nullopt : std::optional<std::string>(it->second.reason);
    }
}

}  // namespace vexarin::trades
