// ProcessState: the one owner of what the process keeps between calls, the
// registration points app/ fills at start, the caches and the records of work
// under way. Each folder declares its own state type (a plain struct, default
// constructible) and reads it through a typed accessor of its own:
//
//     FeedState& feed_state() { return core::state<FeedState>(); }
//
// The owner only stores the objects, one per type, created on first use or
// when app/ creates them at start, and destroys them in the reverse order of
// their creation. app/ builds one at start and installs it for the run; a test
// program installs a fresh one for every test, so no test sees what the one
// before it left behind.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace vexarin::core {

namespace state_detail {
// A small number per state type, handed out on first use.
std::size_t next_type_number();
template <typename T>
std::size_t type_number() {
    static const std::size_t number = next_type_number();
    return number;
}
}  // namespace state_detail

class ProcessState {
public:
    // Room for more state types than the process has; one more stops the
    // process at its first use with a message that says so.
    static constexpr std::size_t kMaxTypes = 128;

    ProcessState() = default;
    ProcessState(const ProcessState&) = delete;
    ProcessState& operator=(const ProcessState&) = delete;
    ~ProcessState();

    // The object of type T, created on first use. Safe from any thread.
    template <typename T>
    T& get() {
        const std::size_t n = state_detail::type_number<T>();
        check_number(n);
        if (void* p = objects_[n].load(std::memory_order_acquire)) return *static_cast<T*>(p);
        // Recursive: building one object may ask for another.
        std::lock_guard lock(mutex_);
        if (void* p = objects_[n].load(std::memory_order_relaxed)) return *static_cast<T*>(p);
        T* created = new T();
        order_.push_back({created, [](void* p) { delete static_cast<T*>(p); }});
        objects_[n].store(created, std::memory_order_release);
        return *created;
    }

    // Whether the object of type T has been created.
    template <typename T>
    bool holds() const {
        const std::size_t n = state_detail::type_number<T>();
        return n < kMaxTypes && objects_[n].load(std::memory_order_acquire) != nullptr;
    }

    // How many objects it holds.
    std::size_t size() const;

private:
    struct Entry {
        void* object;
        void (*destroy)(void*);
    };
    static void check_number(std::size_t n);

    std::array<std::atomic<void*>, kMaxTypes> objects_{};
    mutable std::recursive_mutex mutex_;
    std::vector<Entry> order_;  // in the order of creation
};

// The installed owner; before any is installed (a benchmark, a tool), one that
// lives as long as the process.
ProcessState& process_state();

template <typename T>
T& state() {
    return process_state().get<T>();
}

// Installs an owner for the scope's lifetime and puts the previous one back
// after. Without an argument it installs a fresh owner of its own, which it
// destroys at the end of the scope.
class ProcessStateScope {
public:
    ProcessStateScope();
    explicit ProcessStateScope(ProcessState& owner);
    ProcessStateScope(const ProcessStateScope&) = delete;
    ProcessStateScope& operator=(const ProcessStateScope&) = delete;
    ~ProcessStateScope();

    ProcessState& owner() { return *installed_; }

private:
    std::unique_ptr<ProcessState> own_;
    ProcessState* installed_;
    ProcessState* previous_;
};

}  // namespace vexarin::core
