// The trade notice's services in the running agent: the clock of the
// runtime, the application object's SOL/USD stream (waited for at most
// PRICE_FEED_ACCESS_WAIT) and the registered realtime balance manager.
#pragma once

#include <memory>

#include "runtime/runtime.hpp"
#include "trading/trade_notification.hpp"

namespace vexarin::balances {
class RealtimeBalanceManager;
}

namespace vexarin::app {

trading::TradeNoticeServices production_trade_notice_services(const runtime::Runtime& rt);

// The same services with the balance read from `manager` (a close's one
// recalculation, so the notice reads the snapshot that close settled).
trading::TradeNoticeServices trade_notice_services_with_balance(
    const runtime::Runtime& rt, std::shared_ptr<balances::RealtimeBalanceManager> manager);

}  // namespace vexarin::app
