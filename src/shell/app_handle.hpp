// AppHandle: what the rest of the program holds of the running application:
// emit events to pages and native listeners, reach the windows, take managed
// state. Cheap to copy; all copies share one application.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "core/asio.hpp"
#include "core/json_fwd.hpp"
#include "shell/window_host.hpp"

namespace vexarin::shell {

class EventHub;

using ListenerId = std::uint64_t;
using NativeListener = std::function<void(const core::Json& payload)>;

// Values registered once at build time and handed to the commands that ask for them.
class ManagedState {
public:
    // Registering a type twice is a programming error of the builder.
    template <typename T>
    core::Status manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        auto [it, fresh] = values_.emplace(std::type_index(typeid(T)), std::move(value));
        if (!fresh) return core::Status::failure(std::string("state of type ") + typeid(T).name() + " is already managed");
        return core::Status::success();
    }
    template <typename T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

class AppHandle {
public:
    AppHandle(core::Executor executor, std::shared_ptr<EventHub> events, std::shared_ptr<WindowHost> windows,
              std::shared_ptr<ManagedState> state);

    // Delivers the event to every page listening for it and to every native
    // listener, in emit order. Never blocks on a slow page.
    void emit(std::string_view event, const core::Json& payload) const;

    // Native listeners run on the runtime, one event at a time per listener.
    ListenerId listen(std::string event, NativeListener listener) const;
    void unlisten(ListenerId id) const;

    WindowHost& windows() const { return *windows_; }
    std::shared_ptr<WindowHost> window_host() const { return windows_; }

    template <typename T>
    std::shared_ptr<T> state() const {
        return state_->get<T>();
    }

    // The runtime every task of the application runs on.
    core::Executor executor() const { return executor_; }
    const std::shared_ptr<EventHub>& event_hub() const { return events_; }

private:
    core::Executor executor_;
    std::shared_ptr<EventHub> events_;
    std::shared_ptr<WindowHost> windows_;
    std::shared_ptr<ManagedState> state_;
};

}  // namespace vexarin::shell
