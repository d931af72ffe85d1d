// EventHub: fans every emitted event out to the pages and native listeners
// that asked for it. One lock orders emits, so every receiver sees events in
// the same order they were emitted.
#pragma once

#include <boost/asio/strand.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/asio.hpp"
#include "core/json_fwd.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::shell {

// A page's event connection. deliver() must only queue (never block); the
// text is the whole wire message {"type":"event","event":...,"payload":...}.
class PageEventSink {
public:
    virtual ~PageEventSink() = default;
    virtual bool wants(std::string_view event) const = 0;
    virtual void deliver(std::shared_ptr<const std::string> message) = 0;
};

class EventHub {
public:
    explicit EventHub(core::Executor executor) : executor_(std::move(executor)) {}

    // A payload given as an rvalue is moved to the native listeners, never
    // copied; pages get one dumped text shared by all of them.
    void emit(std::string_view event, const core::Json& payload);
    void emit(std::string_view event, core::Json&& payload);

    // Whether a page or a native listener takes the event now: an emitter
    // whose payload costs to build asks first. One that starts listening
    // right after misses the event, as it would a moment earlier.
    bool listened(std::string_view event);

    void add_page(const std::shared_ptr<PageEventSink>& page);
    void remove_page(const PageEventSink* page);

    ListenerId add_native(std::string event, NativeListener listener);
    void remove_native(ListenerId id);

    // The wire text of one event, as pages receive it.
    static std::string event_message(std::string_view event, const core::Json& payload);

private:
    // `movable` is `payload` when the caller gave it up, else null.
    void dispatch(std::string_view event, const core::Json& payload, core::Json* movable);
    struct Takers {
        bool pages = false;
        bool natives = false;
    };
    // Under the lock; forgets the pages that went away.
    Takers takers_locked(std::string_view event);

    struct Native {
        std::string event;
        std::shared_ptr<NativeListener> listener;
        asio::strand<core::Executor> strand;
    };

    core::Executor executor_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<PageEventSink>> pages_;
    std::map<ListenerId, Native> natives_;
    ListenerId next_id_ = 1;
};

}  // namespace vexarin::shell
