#include <string>
#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "telegram/telegram_notifier.hpp"

namespace vexarin::telegram {
namespace {

const std::string TOKEN_KEY{BOT_TOKEN_KEY};
const std::string CHAT_KEY{CHAT_ID_KEY};

// ["A", "B"]: the names only, never a value.
std::string key_names(const SettingsMap& map) {
    std::string out = "[";
    for (const auto& [key, value] : map) {
        if (out.size() > 1) out += ", ";
        out += core::log_quoted(key);
    }
    return out + "]";
}

core::Status settings_unavailable() { return core::Error{"Settings file not available"}; }

}  // namespace

core::Result<TelegramConfig> load_telegram_config(const TelegramSettings& settings) {
    core::console("📱 [TELEGRAM-CONFIG] Attempting to load config from settings.conf...");
    core::Result<SettingsMap> map = settings.load ? settings.load() : core::Result<SettingsMap>(SettingsMap{});
    if (!map) {
        core::console("⚠️ [TELEGRAM-CONFIG] Failed to load config file: {}", map.error());
        return core::Error{"Failed to load config: " + map.error()};
    }
    core::console("📱 [TELEGRAM-CONFIG] Config loaded, contains {} keys", map->size());
    core::console("📱 [TELEGRAM-CONFIG] Keys present: {}", key_names(*map));
    auto token = map->find(TOKEN_KEY);
    if (token == map->end()) {
        core::console("⚠️ [TELEGRAM-CONFIG] TELEGRAM_BOT_TOKEN not found in config");
        return core::Error{"TELEGRAM_BOT_TOKEN not found in config"};
    }
    auto chat = map->find(CHAT_KEY);
    if (chat == map->end()) {
        core::console("⚠️ [TELEGRAM-CONFIG] TELEGRAM_CHAT_ID not found in config");
        return core::Error{"TELEGRAM_CHAT_ID not found in config"};
    }
    core::console("✅ [TELEGRAM-CONFIG] Successfully loaded bot token ({}chars) and chat ID ({}chars)",
                  token->second.size(), chat->second.size());
    return TelegramConfig{token->second, chat->second, endpoints_of(*map)};
}

core::Status save_telegram_config(const TelegramSettings& settings, std::string_view bot_token,
                                  std::string_view chat_id) {
    core::console("📱 [TELEGRAM-CONFIG] Starting to save config to settings.conf...");
    core::console("📱 [TELEGRAM-CONFIG] Bot token length: {}", bot_token.size());
    core::console("📱 [TELEGRAM-CONFIG] Chat ID length: {}", chat_id.size());
    // Through the settings writer: an unreadable file is never replaced (it
    // may hold the wallet key), so its read error is the answer.
    core::Status saved = settings.update ? settings.update([&](SettingsMap& map) {
        core::console("📱 [TELEGRAM-CONFIG] Config loaded, contains {} keys", map.size());
        map[TOKEN_KEY] = std::string(bot_token);
        map[CHAT_KEY] = std::string(chat_id);
        core::console("📱 [TELEGRAM-CONFIG] Config updated with Telegram keys, now contains {} keys", map.size());
        return core::Status::success();
    })
                                         : settings_unavailable();
    if (!saved) {
        core::console("❌ [TELEGRAM-CONFIG] Failed to save: {}", saved.error());
        return core::Error{"Failed to save Telegram config: " + saved.error()};
    }
    core::console("✅ [TELEGRAM-CONFIG] Successfully saved to settings.conf");
    return core::Status::success();
}

core::Status remove_telegram_config(const TelegramSettings& settings) {
    core::Status removed = settings.update ? settings.update([](SettingsMap& map) {
        map.erase(TOKEN_KEY);
        map.erase(CHAT_KEY);
        return core::Status::success();
    })
                                           : settings_unavailable();
    if (!removed) return core::Error{"Failed to remove Telegram config: " + removed.error()};
    return core::Status::success();
}

core::Task<void> load_and_init_telegram_from_config(TelegramServices services) {
    core::Result<TelegramConfig> config = load_telegram_config(services.settings);
    if (!config) {
        core::console("📱 [TELEGRAM] No saved configuration found: {}", config.error());
        co_return;
    }
    core::console("📱 [TELEGRAM] Loading saved configuration from settings.conf...");
    TelegramNotifier notifier(std::move(config->bot_token), std::move(config->chat_id), std::move(config->endpoints));
    co_await services.slot->store(std::move(notifier));
    core::console("✅ [TELEGRAM] Configuration loaded and initialized successfully");
}

core::Task<core::Status> init_telegram_notifier_with_test(TelegramServices services, std::string bot_token,
                                                          std::string chat_id) {
    // The endpoints come from the same file the keys go to; when it cannot be
    // read nothing could be saved, so nothing is sent either.
    core::Result<SettingsMap> map = services.settings.load ? services.settings.load()
                                                           : core::Result<SettingsMap>(SettingsMap{});
    if (!map) co_return core::Error{"Failed to save Telegram config: " + map.error()};
    TelegramNotifier notifier(bot_token, chat_id, endpoints_of(*map));

    core::console("📱 [TELEGRAM] Testing connection by sending test message...");
    if (core::Status sent = co_await notifier.send_test_message(); !sent) co_return sent;
    if (core::Status saved = save_telegram_config(services.settings, bot_token, chat_id); !saved) co_return saved;
    core::console("📱 [TELEGRAM] Configuration saved to settings.conf");

    co_await services.slot->store(std::move(notifier));
    core::console("✅ [TELEGRAM] Notifier initialized successfully with test message sent");
    co_return core::Status::success();
}

core::Task<bool> is_telegram_enabled(TelegramServices services) {
    {
        auto guard = co_await services.slot->lock().read();
        if (guard->has_value()) co_return true;
    }
    if (!services.settings.load) co_return false;
    core::Result<SettingsMap> map = services.settings.load();
    if (!map) co_return false;
    auto token = map->find(TOKEN_KEY);
    auto chat = map->find(CHAT_KEY);
    co_return token != map->end() && !token->second.empty() && chat != map->end() && !chat->second.empty();
}

}  // namespace vexarin::telegram
