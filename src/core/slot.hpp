// Slot<T>: a process-wide registration point for an object that comes into
// being at some moment of start-up (or is replaced later). Readers copy the
// reference out and never wait beyond the slot's own short lock; an empty slot
// means "not there yet" and every caller copes with it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace vexarin::core {

template <typename T>
class Slot {
public:
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(std::shared_ptr<T> value) {
        std::shared_ptr<T> previous;
        {
            std::lock_guard lock(mutex_);
            previous = std::exchange(value_, std::move(value));
        }
        // the previous object, if this was its last holder, goes away outside the lock
    }
    void reset() { set(nullptr); }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
};

}  // namespace vexarin::core
