#include "trades/sale_blocks.hpp"

#include <utility>

#include "core/wall_clock.hpp"
#include "model/trade_state.hpp"
#include "swap/sale_confirmation.hpp"

namespace vexarin::trades {
namespace {

void set_mark(model::TradeRecord& trade, const SaleBlock* block) {
    trade.sale_blocked = block ? std::optional<std::string>(block->reason) : std::nullopt;
    trade.sale_blocked_detail = block ? std::optional<std::string>(block->detail) : std::nullopt;
    // A sale of it being confirmed, and a close waiting for the chain's word.
    trade.sale_confirming = model::is_open(trade.status)
                                ? swap::shown_confirming_sale(trade.id, core::now_millis())
                                : std::nullopt;
    trade.close_waiting = model::is_open(trade.status) && swap::close_waiting(trade.id)
                              ? std::optional<bool>(true)
                              : std::nullopt;
}

}  // namespace

bool SaleBlocks::note(const std::string& trade_id, core::ErrorKind kind, SaleBlock block) {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[trade_id];
    // The row says why the latest attempt failed, also when its kind was told
    // before (A, then B, then A again shows A).
    entry.block = std::move(block);
    return entry.told.insert(kind).second;
}

bool SaleBlocks::clear(const std::string& trade_id) {
    std::lock_guard lock(mutex_);
    return entries_.erase(trade_id) > 0;
}

std::optional<SaleBlock> SaleBlocks::block_of(const std::string& trade_id) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(trade_id);
    if (it == entries_.end()) return std::nullopt;
    return it->second.block;
}

void SaleBlocks::mark(model::TradeRecord& trade) const {
    const std::optional<SaleBlock> block = block_of(trade.id);
    set_mark(trade, block ? &*block : nullptr);
}

void SaleBlocks::mark(std::vector<model::TradeRecord>& trades) const {
    std::lock_guard lock(mutex_);
    for (model::TradeRecord& trade : trades) {
        const auto it = entries_.find(trade.id);
        set_mark(trade, it == entries_.end() ? nullptr : &it->second.block);
    }
}

}  // namespace vexarin::trades
