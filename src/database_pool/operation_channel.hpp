// The unbounded first-in first-out queue between the pool's senders and one
// worker thread.
//
// - send() never waits. It refuses (returns the item back) once the worker
//   has gone away or the senders side was closed; the caller then reports the
//   pool as disconnected.
// - receive() blocks the worker thread until an item arrives; it returns
//   nullopt once the senders side is closed and everything queued before that
//   has been taken, so a worker drains its queue before it ends.
// - close_receiver() is the worker going away: items still queued are
//   destroyed unserved (their reply senders with them, which their callers see
//   as a dropped reply) and later sends are refused.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace vexarin::database_pool {

template <typename T>
class OperationChannel {
public:
    // The item back when the channel refuses it.
    std::optional<T> send(T item) {
        {
            std::lock_guard lock(mutex_);
            if (receiver_closed_ || senders_closed_) return std::optional<T>(std::move(item));
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
        return std::nullopt;
    }

    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !items_.empty() || senders_closed_ || receiver_closed_; });
        if (items_.empty() || receiver_closed_) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    // No more sends; what is queued is still delivered.
    void close_senders() {
        {
            std::lock_guard lock(mutex_);
            senders_closed_ = true;
        }
        ready_.notify_all();
    }

    void close_receiver() {
        std::deque<T> dropped;
        {
            std::lock_guard lock(mutex_);
            receiver_closed_ = true;
            dropped.swap(items_);
        }
        ready_.notify_all();
        // `dropped` is destroyed here, outside the lock: destroying an item
        // wakes its caller.
    }

    // True once the worker has gone away.
    bool is_closed() const {
        std::lock_guard lock(mutex_);
        return receiver_closed_;
    }

    std::size_t queued() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool senders_closed_ = false;
    bool receiver_closed_ = false;
};

}  // namespace vexarin::database_pool
