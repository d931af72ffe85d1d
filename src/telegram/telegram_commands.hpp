// The Telegram commands of the front end: set notifications up with a test
// message, send the test message again, tell whether they are enabled, show
// the saved configuration and disable them.
//
//   telegram::register_telegram_commands(router, services);
//
//   setup_telegram_notifications {botToken, chatId}
//                                    "Telegram notifications enabled successfully. Test message sent!"
//   test_telegram_notification       "Test notification sent successfully"
//   is_telegram_enabled              true or false
//   get_telegram_config              {bot_token (masked), chat_id, is_configured}
//   disable_telegram_notifications   "Telegram notifications disabled"
//
// The bot token never leaves the agent: setup is a secret command (the
// router wipes its arguments) and the configuration answers only its mask.
#pragma once

#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "telegram/telegram_notifier.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::telegram {

inline constexpr std::string_view SETUP_DONE = "Telegram notifications enabled successfully. Test message sent!";
inline constexpr std::string_view TEST_SENT = "Test notification sent successfully";
inline constexpr std::string_view NOT_CONFIGURED = "Telegram not configured. Please setup notifications first.";
inline constexpr std::string_view DISABLED = "Telegram notifications disabled";
inline constexpr std::string_view TOKEN_MASK_DOTS = "••••";

// The bot's number as it stands, then "••••" and the last four characters
// of the rest: "123456789:••••WXYZ". A rest of four characters or fewer
// shows as "••••" alone; a token without a leading number shows no number;
// no token gives the empty text.
std::string mask_bot_token(std::string_view token);

core::Task<core::Result<std::string>> setup_telegram_notifications(const TelegramServices& s, std::string bot_token,
                                                                   std::string chat_id);
core::Task<core::Result<std::string>> test_telegram_notification(const TelegramServices& s);
// Only the settings file is read: the slot is not consulted.
core::Result<core::Json> get_telegram_config(const TelegramServices& s);
core::Task<core::Result<std::string>> disable_telegram_notifications(const TelegramServices& s);

void register_telegram_commands(shell::CommandRouter& router, TelegramServices services);

}  // namespace vexarin::telegram
