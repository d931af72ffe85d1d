#include "shell/event_hub.hpp"

#include <algorithm>

namespace vexarin::shell {

std::string EventHub::event_message(std::string_view event, const core::Json& payload) {
    core::Json message = core::Json::object();
    message["type"] = "event";
    message["event"] = std::string(event);
    message["payload"] = payload;
    return core::dump_json(message);
}

void EventHub::emit(std::string_view event, const core::Json& payload) {
    std::shared_ptr<const std::string> text;
    std::lock_guard lock(mutex_);
    for (auto it = pages_.begin(); it != pages_.end();) {
        auto page = it->lock();
        if (!page) {
            it = pages_.erase(it);
            continue;
        }
        if (page->wants(event)) {
            if (!text) text = std::make_shared<const std::string>(event_message(event, payload));
            page->deliver(text);
        }
        ++it;
    }
    for (auto& [id, native] : natives_) {
        if (native.event != event) continue;
        // Each listener has its own strand: its calls keep emit order and never overlap.
        asio::post(native.strand, [listener = native.listener, payload]() { (*listener)(payload); });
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
