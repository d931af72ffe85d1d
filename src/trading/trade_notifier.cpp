#include "trading/trade_notifier.hpp"

#include <utility>

#include "core/log.hpp"
#include "core/slot.hpp"
#include "trading/trading_state.hpp"

namespace vexarin::trading {
namespace {

core::Slot<TradeClosedNotifier>& slot() {
    return trading_state().trade_closed_notifier;
}

}  // namespace

void set_trade_closed_notifier(std::shared_ptr<TradeClosedNotifier> notifier) { slot().set(std::move(notifier)); }

std::shared_ptr<TradeClosedNotifier> trade_closed_notifier() { return slot().get(); }

core::Task<core::Status> notify_trade_closed(model::TradeNotification notification) {
    core::console("📱 [TELEGRAM] notify_trade_closed called for trade: {} in mode: {}", notification.trade_id,
                  notification.mode);
    std::shared_ptr<TradeClosedNotifier> notifier = trade_closed_notifier();
    if (!notifier) {
        core::console("📱 [TELEGRAM] Notifications not configured - skipping");
        co_return core::Status::success();
    }
    co_return co_await notifier->notify_trade_closed(std::move(notification));
}

core::Task<core::Status> TradeClosedNotifier::notify_sale_blocked(SaleBlockedNotice) {
    co_return core::Status::success();
}

core::Task<core::Status> notify_sale_blocked(SaleBlockedNotice notice) {
    std::shared_ptr<TradeClosedNotifier> notifier = trade_closed_notifier();
    if (!notifier) {
        core::console("📱 [TELEGRAM] Notifications not configured - skipping");
        co_return core::Status::success();
    }
    auto sending = notifier->notify_sale_blocked(std::move(notice));
    co_return co_await std::move(sending);
}

}  // namespace vexarin::trading
