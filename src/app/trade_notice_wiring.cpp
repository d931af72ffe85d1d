#include "app/trade_notice_wiring.hpp"

#include <memory>

#include "app/chain_wiring.hpp"
#include "app/state.hpp"
#include "balances/realtime_balance.hpp"
#include "wallet/sol_price_stream.hpp"

namespace vexarin::app {
namespace {

// The balance the page shows: in simulation the initial balance plus the
// total P&L, not the part of it left free of the open trades.
core::Task<core::Result<double>> balance_sol_of(std::shared_ptr<balances::RealtimeBalanceManager> manager) {
    if (!manager) co_return 0.0;
    auto snapshot = co_await manager->get_snapshot();
    if (!snapshot) co_return snapshot.take_error();
    co_return snapshot->total_sol;
}

}  // namespace

trading::TradeNoticeServices production_trade_notice_services(const runtime::Runtime& rt) {
    trading::TradeNoticeServices s;
    s.now_millis = rt.now_millis;
    core::Clock* clock = rt.clock;
    s.sol_price_stream = [clock] { return get_binance_ws_safe(*clock); };
    s.balance_sol = [] { return balance_sol_of(state::get_realtime_balance_clone()); };
    return s;
}

trading::TradeNoticeServices trade_notice_services_with_balance(
    const runtime::Runtime& rt, std::shared_ptr<balances::RealtimeBalanceManager> manager) {
    trading::TradeNoticeServices s = production_trade_notice_services(rt);
    s.balance_sol = [manager = std::move(manager)] { return balance_sol_of(manager); };
    return s;
}

}  // namespace vexarin::app
