// The five Telegram commands and their registration.
#include "telegram/telegram_commands.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "core/log.hpp"
#include "shell/router.hpp"
#include "solana/wipe.hpp"

namespace vexarin::telegram {
namespace {

const core::Logger LOG{"vexarin::telegram::commands"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the bot number before the colon, or 0 when the token does
// not begin with digits and a colon.
std::size_t bot_number_length(std::string_view token) {
    std::size_t n = 0;
    while (n < token.size() && is_digit(token[n])) ++n;
    return n > 0 && n < token.size() && token[n] == ':' ? n : 0;
}

// Where the last four characters of `text` begin, counted in UTF-8 code
// points (a hand-edited file may hold anything); 0 when it has no more.
std::size_t last_four_start(std::string_view text) {
    std::size_t start = text.size();
    int chars = 0;
    while (start > 0 && chars < 4) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++chars;
    }
    return start;
}

const std::string* find_value(const SettingsMap& map, std::string_view key) {
    auto it = map.find(std::string(key));
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

std::string mask_bot_token(std::string_view token) {
    if (token.empty()) return {};
    const std::size_t number = bot_number_length(token);
    std::string masked;
    if (number > 0) masked.append(token.substr(0, number + 1));
    const std::string_view rest = token.substr(number > 0 ? number + 1 : 0);
    masked.append(TOKEN_MASK_DOTS);
    if (const std::size_t start = last_four_start(rest); start > 0) masked.append(rest.substr(start));
    return masked;
}

core::Task<core::Result<std::string>> setup_telegram_notifications(const TelegramServices& s, std::string bot_token,
                                                                   std::string chat_id) {
    LOG.info("📱 Setting up Telegram notifications with test message...");
    // The notifier checks the token's and the chat id's form before any
    // request, and saves nothing unless the test message arrived.
    auto task = init_telegram_notifier_with_test(s, std::move(bot_token), std::move(chat_id));
    auto done = co_await std::move(task);
    if (!done) co_return done.take_error();
    LOG.info("✅ Telegram notifications enabled successfully with test message sent");
    co_return std::string(SETUP_DONE);
}

core::Task<core::Result<std::string>> test_telegram_notification(const TelegramServices& s) {
    LOG.info("📱 Testing Telegram notification...");
    // A copy: the slot's lock is not held while the request runs, so a setup
    // or disable never waits for the Bot API, nor a notice behind them.
    auto notifier = co_await s.slot->copy();
    if (notifier) {
        LOG.info("📱 [TEST] Using existing notifier from memory");
    } else {
        LOG.info("📱 [TEST] Notifier not in memory, loading from config...");
        co_await load_and_init_telegram_from_config(s);
        notifier = co_await s.slot->copy();
        if (!notifier) {
            LOG.warn("⚠️ {}", NOT_CONFIGURED);
            co_return core::Error{std::string(NOT_CONFIGURED)};
        }
        LOG.info("📱 [TEST] Using freshly loaded notifier");
    }
    auto task = notifier->send_test_message();
    auto sent = co_await std::move(task);
    if (!sent) co_return sent.take_error();
    LOG.info("✅ Test notification sent successfully");
    co_return std::string(TEST_SENT);
}

core::Result<core::Json> get_telegram_config(const TelegramServices& s) {
    auto settings = s.settings.load();
    if (!settings) return core::Error{"Failed to load config: " + settings.error()};
    const std::string* token = find_value(*settings, BOT_TOKEN_KEY);
    const std::string* chat_id = find_value(*settings, CHAT_ID_KEY);
    const bool configured = token && !token->empty() && chat_id && !chat_id->empty();
    core::Json answer = core::Json::object();
    answer["bot_token"] = token ? mask_bot_token(*token) : std::string();
    answer["chat_id"] = chat_id ? *chat_id : std::string();
    answer["is_configured"] = configured;
    if (auto it = settings->find(std::string(BOT_TOKEN_KEY)); it != settings->end()) solana::wipe(it->second);
    return answer;
}

core::Task<core::Result<std::string>> disable_telegram_notifications(const TelegramServices& s) {
    LOG.info("📱 Disabling Telegram notifications...");
    // The slot stays locked while the keys leave the file, so no notice can
    // load them back in between.
    auto slot = co_await s.slot->lock().write();
    *slot = std::nullopt;
    if (auto removed = remove_telegram_config(s.settings); !removed) {
        slot.unlock();
        co_return removed.take_error();
    }
    core::console("📱 [TELEGRAM] Configuration removed from settings.conf");
    slot.unlock();
    LOG.info("✅ Telegram notifications disabled");
    co_return std::string(DISABLED);
}

void register_telegram_commands(shell::CommandRouter& router, TelegramServices services) {
    auto s = std::make_shared<const TelegramServices>(std::move(services));
    router.add_async("setup_telegram_notifications", {"botToken", "chatId"},
                     [s](std::string bot_token, std::string chat_id) {
                         return setup_telegram_notifications(*s, std::move(bot_token), std::move(chat_id));
                     });
    router.add_async("test_telegram_notification", [s] { return test_telegram_notification(*s); });
    router.add_async("is_telegram_enabled", [s] { return is_telegram_enabled(*s); });
    router.add_async("get_telegram_config", [s]() -> core::Task<core::Result<core::Json>> {
        co_return get_telegram_config(*s);
    });
    router.add_async("disable_telegram_notifications", [s] { return disable_telegram_notifications(*s); });
    // The bot token arrives here; the router and the transport wipe its buffers.
    router.mark_secret("setup_telegram_notifications");
}

}  // namespace vexarin::telegram
