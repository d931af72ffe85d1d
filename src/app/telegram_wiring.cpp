/*
 * Connects the Telegram code to the settings file, the process-wide notifier slot and the
 * runtime's clock. The trade notifier and the delayed loading each build their own services, but
 * both point at the same slot.
 */
#include "app/telegram_wiring.hpp"

#include <chrono>
#include <memory>

#include "app/settings.hpp"
#include "telegram/trade_notice.hpp"
#include "trading/trade_notifier.hpp"

namespace vexarin::app {

telegram::TelegramServices production_telegram_services(const runtime::Runtime& rt) {
    telegram::TelegramServices s;
    s.settings.load = [] { return load_config_from_file(); };
    s.settings.update = [](const std::function<core::Status(SettingsMap&)>& change) { return update_settings(change); };
    s.slot = &telegram::telegram_notifier_slot();
    s.clock = rt.clock;
    return s;
}

void install_telegram_notifier(const runtime::Runtime& rt) {
    trading::set_trade_closed_notifier(
        std::make_shared<telegram::TelegramTradeNotifier>(production_telegram_services(rt)));
}

// The runtime is taken by value because it is used again after the sleep.
core::Task<void> load_telegram_after_init(runtime::Runtime rt) {
    co_await rt.clock->sleep_for(std::chrono::seconds(1));
    co_await telegram::load_and_init_telegram_from_config(production_telegram_services(rt));
}

}  // namespace vexarin::app
