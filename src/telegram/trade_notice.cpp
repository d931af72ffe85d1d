/*
 * Sends the Telegram messages for a closed trade and for a position that could not be sold. Both
 * notify methods first ask notifier_in_use for a notifier and end in success when there is none;
 * otherwise they format the text, send it and hand back the error of a failed send. The notifier
 * is kept in a slot shared through the services, behind a lock that is waited for only a limited
 * time. The methods work on a copy of it, so the slot is not locked while a message is on its way.
 */
#include "telegram/trade_notice.hpp"

#include <optional>
#include <utility>

#include "core/log.hpp"

namespace vexarin::telegram {

// The notice is taken by value and so lives as long as this task. The notifier is only referred to
// and must outlive it.
core::Task<core::Status> send_trade_notification(const TelegramNotifier& notifier, model::TradeNotification notice) {
    co_return co_await notifier.send_message(format_trade_message(notice, notifier.endpoints().token_page_host));
}

core::Task<std::optional<TelegramNotifier>> TelegramTradeNotifier::notifier_in_use(std::string trade_id) const {
    NotifierSlot& slot = *services_.slot;
    core::Clock& clock = *services_.clock;

    // Only this reader bounds its wait: a notice behind a long writer (a
    // disable rewriting the settings, a queued setup) is dropped, not queued.
    std::optional<TelegramNotifier> notifier;
    // Tells a read that timed out from a slot that was read and found empty, since both leave the
    // notifier without a value. Only the empty slot leads on to the settings.
    bool slot_read = false;
    // The guard ends with this block, so the read lock is gone before the write lock is asked for
    // below. Held any longer, it would make that write wait for this same task until its limit ran
    // out.
    if (auto guard = co_await slot.lock().try_read_for(NOTICE_READ_LIMIT, clock)) {
        slot_read = true;
        notifier = **guard;
    }
    if (!slot_read) {
        core::console("❌ [TELEGRAM] Timeout reading notifier from memory - skipping notification");
    } else if (notifier) {
        core::console("📱 [TELEGRAM] Notifier found in memory for trade {}", trade_id);
    } else {
        core::console("📱 [TELEGRAM] Notifier not in memory, attempting to load from config...");
        // A load error is logged and leaves the result empty, so the notify methods answer success
        // rather than pass it on.
        core::Result<TelegramConfig> config = load_telegram_config(services_.settings);
        if (!config) {
            core::console("📱 [TELEGRAM] No config found or failed to load: {} - Skipping notification",
                          config.error());
        } else {
            core::console("📱 [TELEGRAM] Config loaded successfully, creating notifier instance");
            notifier.emplace(std::move(config->bot_token), std::move(config->chat_id), std::move(config->endpoints));
            if (auto guard = co_await slot.lock().try_write_for(NOTICE_STORE_LIMIT, clock)) {
                **guard = *notifier;
                // Released by hand so that the lock is not held while the log line is written.
                guard->unlock();
                core::console("📱 [TELEGRAM] Notifier stored in memory successfully");
            } else {
                core::console("⚠️ [TELEGRAM] Timeout storing notifier in memory (proceeding anyway)");
            }
        }
    }
    if (!notifier) core::console("📱 [TELEGRAM] Notifications not configured - skipping");
    co_return notifier;
}

core::Task<core::Status> TelegramTradeNotifier::notify_trade_closed(model::TradeNotification notification) {
    // Copied because the notification is moved into the send below, while the log lines after it
    // still need the id.
    const std::string trade_id = notification.trade_id;
    auto finding = notifier_in_use(trade_id);
    const std::optional<TelegramNotifier> notifier = co_await std::move(finding);
    if (!notifier) co_return core::Status::success();

    core::console("📱 [TELEGRAM] Sending notification for trade {} to Telegram API...", trade_id);
    core::Status sent = co_await send_trade_notification(*notifier, std::move(notification));
    if (!sent) {
        core::console("❌ [TELEGRAM] Failed to send notification: {}", sent.error());
        co_return sent;
    }
    core::console("✅ [TELEGRAM] Notification sent successfully for trade {}", trade_id);
    co_return core::Status::success();
}

core::Task<core::Status> TelegramTradeNotifier::notify_sale_blocked(trading::SaleBlockedNotice notice) {
    const std::string trade_id = notice.trade_id;
    auto finding = notifier_in_use(trade_id);
    const std::optional<TelegramNotifier> notifier = co_await std::move(finding);
    if (!notifier) co_return core::Status::success();
    auto sending = notifier->send_message(format_sale_blocked_message(notice));
    core::Status sent = co_await std::move(sending);
    if (!sent) {
        core::console("❌ [TELEGRAM] Failed to send the unsold-position notice: {}", sent.error());
        co_return sent;
    }
    core::console("✅ [TELEGRAM] Unsold-position notice sent for trade {}", trade_id);
    co_return core::Status::success();
}

// The symbol, id, reason and advice are escaped one by one because the stars and backticks around
// them must stay markup. Escaping the joined text would show those marks as plain characters.
std::string format_sale_blocked_message(const trading::SaleBlockedNotice& notice) {
    return "⚠️ *Could not sell " + escape_markdown(notice.symbol) + "*\n\n" +
           "The agent could not sell this position\\.\n" +
           "Trade: `" + escape_markdown(notice.trade_id) + "`\n" +
           "Why: " + escape_markdown(notice.reason) + "\n\n" +
           "What you can do: " + escape_markdown(notice.advice) + "\n";
}

}  // namespace vexarin::telegram
