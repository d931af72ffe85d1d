// The trade notice's services in the running agent: the clock of the
// runtime, the application object's SOL/USD stream (waited for at most
// PRICE_FEED_ACCESS_WAIT) and the registered realtime balance manager.
#pragma once

#include "runtime/runtime.hpp"
#include "trading/trade_notification.hpp"

namespace vexarin::app {

trading::TradeNoticeServices production_trade_notice_services(const runtime::Runtime& rt);

}  // namespace vexarin::app
