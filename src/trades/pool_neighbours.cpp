/*
 * Holds one process-wide set of neighbours and supplies the fallbacks used when a member of it is
 * empty. set_pool_neighbours swaps in a complete immutable set and pool_neighbours hands out a
 * copy, so an operation keeps working with the set it started with. The fee and price functions
 * are plain arithmetic that touches no shared state.
 */
#include "trades/pool_neighbours.hpp"

#include <cmath>
#include <utility>

#include "core/slot.hpp"
#include "core/wall_clock.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::trades {
namespace {

// A function-local static is built on first use, so the slot exists even for a caller that runs
// during static initialisation.
core::Slot<const PoolNeighbours>& neighbours_slot() {
    static core::Slot<const PoolNeighbours> neighbours;
    return neighbours;
}

}  // namespace

core::OrderedJson to_ordered_json(const TradeFeesBreakdown& f) {
    core::OrderedJson j = core::OrderedJson::object();
    // JSON has no way to write NaN or infinity, so such a figure becomes null while its key stays
    // present for readers of the object.
    auto put = [&j](const char* key, double value) {
        if (std::isfinite(value)) {
            j[key] = value;
        } else {
            j[key] = nullptr;
        }
    };
    put("input_amount_sol", f.input_amount_sol);
    put("gross_amount_sol", f.gross_amount_sol);
    put("vexarin_platform_fee_sol", f.vexarin_platform_fee_sol);
    put("priority_fee_sol", f.priority_fee_sol);
    put("network_fee_sol", f.network_fee_sol);
    put("slippage_impact_sol", f.slippage_impact_sol);
    put("total_fees_sol", f.total_fees_sol);
    put("net_amount_sol", f.net_amount_sol);
    put("effective_price", f.effective_price);
    return j;
}

// Example with the default settings, 1000 tokens at 0.001: gross 0.99, platform fee 0.00495,
// slippage 0.01, total fees 2 * 0.00495 + 0.00005 + 0.000005 = 0.009955, net 0.980045 and
// effective price 0.000980045.
TradeFeesBreakdown fixed_rate_sell_estimate(const SellFeeSettings& settings, double tokens, double sell_price) {
    // The order of operations is part of the figures' last digits; keep it.
    // No countable tokens: the sale is all fees rather than infinite amounts
    // written into the trade row.
    if (!std::isfinite(tokens) || tokens < 0.0) tokens = 0.0;
    TradeFeesBreakdown f;
    f.gross_amount_sol = (0.99 * sell_price) * tokens;
    f.vexarin_platform_fee_sol = 0.005 * f.gross_amount_sol;
    f.priority_fee_sol = settings.priority_fee_sol;
    f.network_fee_sol = settings.network_fee_sol;
    // Slippage is reported but left out of the total below, because the gross amount is already
    // reduced by it; adding it there would charge it twice.
    f.slippage_impact_sol = tokens * sell_price - f.gross_amount_sol;
    f.total_fees_sol = (2.0 * f.vexarin_platform_fee_sol + f.priority_fee_sol) + f.network_fee_sol;
    // Goes negative when the fees exceed the sale: with 0 tokens and the default settings it is
    // -0.000055.
    f.net_amount_sol = f.gross_amount_sol - f.total_fees_sol;
    f.effective_price = tokens > 0.0 ? f.net_amount_sol / tokens : 0.0;
    f.input_amount_sol = 0.0;
    return f;
}

CachedTradeFigures CachedTradeFigures::from_trade(const model::TradeRecord& trade) {
    CachedTradeFigures c;
    c.buy_price = trade.buy_price;
    c.amount_sol = trade.amount_sol;
    c.current_price = trade.buy_price;
    c.highest_price = trade.buy_price;
    return c;
}

void apply_price(CachedTradeFigures& c, double price) {
    c.current_price = price;
    // Written as a negated comparison so that a NaN buy price also stops here, before the
    // division; change, P&L and highest price then keep their earlier values.
    if (!(c.buy_price > 0.0)) return;
    // Bought at 0.002 with 0.5 SOL and now at 0.003, r is 0.5: change 50 percent, P&L 0.25 SOL.
    const double r = (price - c.buy_price) / c.buy_price;
    c.change_pct = 100.0 * r;
    c.pnl_sol = c.amount_sol * r;
    if (price > c.highest_price) c.highest_price = price;
}

void set_pool_neighbours(PoolNeighbours neighbours) {
    neighbours_slot().set(std::make_shared<const PoolNeighbours>(std::move(neighbours)));
}

PoolNeighbours pool_neighbours() {
    // The local shared pointer keeps this set alive while it is copied, even if another thread
    // replaces it meanwhile.
    const std::shared_ptr<const PoolNeighbours> set = neighbours_slot().get();
    return set ? *set : PoolNeighbours{};
}

AppHandlePtr app_handle_of(const PoolNeighbours& n) { return n.app_handle ? n.app_handle() : nullptr; }

std::int64_t now_millis_of(const PoolNeighbours& n) { return n.now_millis ? n.now_millis() : core::now_millis(); }

// An installed emitter decides the result, even for a null handle. Without one, a null handle
// means there is nobody to tell, which counts as success.
core::Status emit_event(const PoolNeighbours& n, const AppHandlePtr& handle, events::Event event) {
    if (n.events.emit) return n.events.emit(handle, std::string(event.name), std::move(event.payload));
    if (handle) events::emit(*handle, event);
    return core::Status::success();
}

// Nobody waits for the task and its outcome is discarded, so it must own everything it uses and
// report its own errors.
void spawn_detached(const PoolNeighbours& n, const core::Executor& fallback, core::Task<void> task) {
    asio::co_spawn(n.executor ? n.executor : fallback, std::move(task), asio::detached);
}

}  // namespace vexarin::trades
