// Where the notice of a closed trade leaves the agent. The Telegram notifier
// lives above this folder and registers here at start (app/ plugs it in);
// until one is registered a notice is skipped as "not configured" and counts
// as delivered, as when no bot is set up.
#pragma once

#include <memory>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/trade_notification.hpp"

namespace vexarin::trading {

// A position the agent could not sell: the trade, why (the refusal's or the
// failure's own text) and what the user can do.
struct SaleBlockedNotice {
    std::string trade_id;
    std::string mint;
    std::string symbol;
    std::string reason;
    std::string advice;
};

class TradeClosedNotifier {
public:
    virtual ~TradeClosedNotifier() = default;
    // Finds its configuration, formats the message and sends it. Success
    // also when it has nothing to send with (it says so on the console);
    // a failed send answers the send's error text.
    virtual core::Task<core::Status> notify_trade_closed(model::TradeNotification notification) = 0;
    // The same for a sale that cannot go; a notifier without such a message
    // sends nothing.
    virtual core::Task<core::Status> notify_sale_blocked(SaleBlockedNotice notice);
};

void set_trade_closed_notifier(std::shared_ptr<TradeClosedNotifier> notifier);
// Empty until a notifier registers.
std::shared_ptr<TradeClosedNotifier> trade_closed_notifier();

// Hands the notice to the registered notifier: its answer as it stands.
// Without one, prints "📱 [TELEGRAM] Notifications not configured - skipping"
// and succeeds.
core::Task<core::Status> notify_trade_closed(model::TradeNotification notification);

// The same for a sale that cannot go.
core::Task<core::Status> notify_sale_blocked(SaleBlockedNotice notice);

}  // namespace vexarin::trading
