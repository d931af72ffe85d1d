#include <utility>

#include "core/process_state.hpp"
#include "telegram/telegram_notifier.hpp"

namespace vexarin::telegram {

core::Task<std::optional<TelegramNotifier>> NotifierSlot::copy() {
    auto guard = co_await lock_.read();
    std::optional<TelegramNotifier> notifier = *guard;
    guard.unlock();
    co_return notifier;
}

core::Task<void> NotifierSlot::store(TelegramNotifier notifier) {
    auto guard = co_await lock_.write();
    *guard = std::move(notifier);
}

NotifierSlot& telegram_notifier_slot() { return core::state<NotifierSlot>(); }

}  // namespace vexarin::telegram
