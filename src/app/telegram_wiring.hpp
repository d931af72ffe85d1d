// The Telegram notifier in the running agent: the settings file it reads
// and writes, the trade-closed notifier the sell engines reach, and the
// loading of the saved keys one second after init_app starts its tasks.
#pragma once

#include "core/asio.hpp"
#include "runtime/runtime.hpp"
#include "telegram/telegram_notifier.hpp"

namespace vexarin::app {

// The settings file through the settings writer, the process-wide slot and
// the runtime's clock.
telegram::TelegramServices production_telegram_services(const runtime::Runtime& rt);

// Registers the Telegram notifier as the sell engines' trade-closed notifier.
void install_telegram_notifier(const runtime::Runtime& rt);

// Waits one second on the runtime's clock, then fills the slot from the
// saved keys (when there are any).
core::Task<void> load_telegram_after_init(runtime::Runtime rt);

}  // namespace vexarin::app
