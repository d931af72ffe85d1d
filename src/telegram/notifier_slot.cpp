#include <utility>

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

NotifierSlot& telegram_notifier_slot() {
    // Kept for the life of the process: notices may still run while it ends.
    static NotifierSlot* slot = new NotifierSlot();
    return *slot;
}

}  // namespace vexarin::telegram
