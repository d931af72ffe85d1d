// The Telegram message of a closed trade and the notifier the sell engine's
// notice reaches (trading::TradeClosedNotifier; app/ registers it).
//
//   auto notice = std::make_shared<TelegramTradeNotifier>(services);
//   trading::set_trade_closed_notifier(notice);
//
// The notice finds the notifier in the slot (at most NOTICE_READ_LIMIT to
// read it), or builds one from the settings file and stores it (at most
// NOTICE_STORE_LIMIT; a slow store still sends), then sends the message. It
// runs on the caller's task and holds no lock of the caller's.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/trade_notification.hpp"
#include "telegram/telegram_notifier.hpp"
#include "trading/trade_notifier.hpp"

namespace vexarin::telegram {

inline constexpr std::chrono::seconds NOTICE_READ_LIMIT{2};
inline constexpr std::chrono::milliseconds NOTICE_STORE_LIMIT{500};

// Ends line 1 of a real trade's message (a simulated one ends with "🎮").
inline constexpr std::string_view REAL_MODE_MARK = "💰";

// The MarkdownV2 text of the notice, 31 lines each ending in a line feed.
// The mint enters the token page link only when it is base58.
std::string format_trade_message(const model::TradeNotification& notice, std::string_view token_page_host);

// True for a non-empty text of base58 letters only (at most 64 of them).
bool is_base58_text(std::string_view text);

// The MarkdownV2 text of the notice that a position could not be sold: the
// symbol, the trade, why and what the user can do, every outside text escaped.
std::string format_sale_blocked_message(const trading::SaleBlockedNotice& notice);

// format_trade_message, then send_message.
core::Task<core::Status> send_trade_notification(const TelegramNotifier& notifier, model::TradeNotification notice);

class TelegramTradeNotifier final : public trading::TradeClosedNotifier {
public:
    explicit TelegramTradeNotifier(TelegramServices services) : services_(std::move(services)) {}

    // Success when skipped (slot busy, nothing configured); the send's error
    // text unchanged when it fails.
    core::Task<core::Status> notify_trade_closed(model::TradeNotification notification) override;
    // The same notifier, format_sale_blocked_message.
    core::Task<core::Status> notify_sale_blocked(trading::SaleBlockedNotice notice) override;

private:
    // The notifier in the slot, else one built from the settings file and
    // stored; nothing when none is configured or the slot is busy.
    core::Task<std::optional<TelegramNotifier>> notifier_in_use(std::string trade_id) const;

    TelegramServices services_;
};

}  // namespace vexarin::telegram
