#include "shell/event_hub.hpp"

#include <algorithm>

#include "core/json.hpp"

namespace vexarin::shell {

// Written out by hand, keys in byte order as a built object would have them,
// so the payload is dumped where it is instead of being copied into a message.
std::string EventHub::event_message(std::string_view event, const core::Json& payload) {
    return "{\"event\":" + core::dump_json(core::Json(std::string(event))) + ",\"payload\":" +
           core::dump_json(payload) + ",\"type\":\"event\"}";
}

void EventHub::emit(std::string_view event, const core::Json& payload) { dispatch(event, payload, nullptr); }

void EventHub::emit(std::string_view event, core::Json&& payload) { dispatch(event, payload, &payload); }

EventHub::Takers EventHub::takers_locked(std::string_view event) {
    Takers takers;
    for (auto it = pages_.begin(); it != pages_.end();) {
        auto page = it->lock();
        if (!page) {
            it = pages_.erase(it);
            continue;
        }
        takers.pages = takers.pages || page->wants(event);
        ++it;
    }
    for (const auto& [id, native] : natives_) takers.natives = takers.natives || native.event == event;
    return takers;
}

bool EventHub::listened(std::string_view event) {
    std::lock_guard lock(mutex_);
    const Takers takers = takers_locked(event);
    return takers.pages || takers.natives;
}

void EventHub::dispatch(std::string_view event, const core::Json& payload, core::Json* movable) {
    // Who wants the event is looked up under the lock, but the payload is
    // dumped (or copied) outside it: emits from many threads then only
    // queue behind each other for the hand-over, never for a serialisation.
    Takers takers;
    {
        std::lock_guard lock(mutex_);
        takers = takers_locked(event);
    }
    const bool for_pages = takers.pages;
    const bool for_natives = takers.natives;
    if (!for_pages && !for_natives) return;
    std::shared_ptr<const std::string> text;
    if (for_pages) text = std::make_shared<const std::string>(event_message(event, payload));
    // One value for every listener: moved in when the caller gave it up.
    std::shared_ptr<const core::Json> shared;
    if (for_natives) shared = std::make_shared<const core::Json>(movable ? std::move(*movable) : payload);

    // The hand-over keeps one order: every receiver sees the events in the
    // order they pass here. A page that began to listen since the look-up
    // above misses this event, as it would had it listened a moment later.
    std::lock_guard lock(mutex_);
    if (text) {
        for (const auto& weak : pages_) {
            auto page = weak.lock();
            if (page && page->wants(event)) page->deliver(text);
        }
    }
    if (shared) {
        for (auto& [id, native] : natives_) {
            if (native.event != event) continue;
            // Each listener has its own strand: its calls keep emit order and never overlap.
            asio::post(native.strand, [listener = native.listener, shared]() { (*listener)(*shared); });
        }
    }
}

void EventHub::add_page(const std::shared_ptr<PageEventSink>& page) {
    std::lock_guard lock(mutex_);
    pages_.push_back(page);
}

void EventHub::remove_page(const PageEventSink* page) {
    std::lock_guard lock(mutex_);
    std::erase_if(pages_, [page](const std::weak_ptr<PageEventSink>& w) {
        auto p = w.lock();
        return !p || p.get() == page;
    });
}

ListenerId EventHub::add_native(std::string event, NativeListener listener) {
    std::lock_guard lock(mutex_);
    const ListenerId id = next_id_++;
    natives_.emplace(id, Native{std::move(event), std::make_shared<NativeListener>(std::move(listener)),
                                asio::make_strand(executor_)});
    return id;
}

void EventHub::remove_native(ListenerId id) {
    std::lock_guard lock(mutex_);
    natives_.erase(id);
}

}  // namespace vexarin::shell
