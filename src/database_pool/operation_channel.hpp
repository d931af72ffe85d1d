// The bounded first-in first-out queue between the pool's senders and one
// worker thread.
//
// - The queue holds at most `bound` requests for senders that can wait:
//   send_or_park() queues a request while there is room, and otherwise parks
//   it, in arrival order, until the worker has taken enough off the queue;
//   the sender learns through its one-shot when its request went in (the
//   caller's coroutine waits for that: back-pressure, never an unbounded
//   backlog of queued work). Parked requests are never dropped: they enter
//   the queue in order as room frees, or all at once when the senders side
//   closes.
// - send() never waits: for the callers that bound their own wait (command
//   paths with a time limit) or cannot wait. It may use a reserve above the
//   bound (as much again), so that a command is not stuck behind the feed's
//   back-pressure; beyond that it refuses. It refuses as well once the
//   worker has gone away or the senders side was closed.
// - receive() blocks the worker thread until a request arrives; it returns
//   nullopt once the senders side is closed and everything queued before that
//   has been taken, so a worker drains its queue before it ends.
//   receive_group() takes the first request and then every request queued
//   right behind it that the predicate accepts (up to a maximum), in order.
// - close_receiver() is the worker going away: requests still queued or
//   parked are destroyed unserved (their reply senders with them, which their
//   callers see as a dropped reply) and later sends are refused.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/oneshot.hpp"

namespace vexarin::database_pool {

enum class Admission {
    queued,
    // Parked until there is room; `pressure_began` in the call says whether
    // this parking began a spell of back-pressure (for one log line).
    parked,
    refused,
};

template <typename T>
class OperationChannel {
public:
    explicit OperationChannel(std::size_t bound) : bound_(bound == 0 ? 1 : bound) {}

    std::size_t bound() const { return bound_; }

    // The item back when the channel refuses it.
    std::optional<T> send(T item) {
        {
            std::lock_guard lock(mutex_);
            if (receiver_closed_ || senders_closed_ || items_.size() >= 2 * bound_) {
                return std::optional<T>(std::move(item));
            }
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
        return std::nullopt;
    }

    // Queues `item` or parks it (see above); `item` is left untouched when
    // refused. `admitted` is sent when a parked item enters the queue, and
    // dropped unsent when it is destroyed unserved.
    Admission send_or_park(T& item, core::OneshotSender<void>& admitted, bool& pressure_began) {
        pressure_began = false;
        {
            std::lock_guard lock(mutex_);
            if (receiver_closed_ || senders_closed_) return Admission::refused;
            if (parked_.empty() && items_.size() < bound_) {
                items_.push_back(std::move(item));
            } else {
                parked_.push_back(Parked{std::move(item), std::move(admitted)});
                pressure_began = !pressured_;
                pressured_ = true;
                return Admission::parked;
            }
        }
        ready_.notify_one();
        return Admission::queued;
    }

    std::optional<T> receive() {
        auto group = receive_group([](const T&) { return false; }, 1);
        if (group.empty()) return std::nullopt;
        return std::move(group.front());
    }

    // Empty once the channel has closed and been drained.
    template <typename Accept>
    std::vector<T> receive_group(Accept accept, std::size_t max) {
        std::vector<T> group;
        std::vector<core::OneshotSender<void>> admitted;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return !items_.empty() || senders_closed_ || receiver_closed_; });
            if (items_.empty() || receiver_closed_) return group;
            group.push_back(std::move(items_.front()));
            items_.pop_front();
            if (accept(group.front())) {
                while (group.size() < max && !items_.empty() && accept(items_.front())) {
                    group.push_back(std::move(items_.front()));
                    items_.pop_front();
                }
            }
            admitted = admit_parked();
        }
        for (auto& a : admitted) a.send();
        return group;
    }

    // No more sends; what is queued or parked is still delivered.
    void close_senders() {
        std::vector<core::OneshotSender<void>> admitted;
        {
            std::lock_guard lock(mutex_);
            senders_closed_ = true;
            for (auto& p : parked_) {
                items_.push_back(std::move(p.item));
                admitted.push_back(std::move(p.admitted));
            }
            parked_.clear();
        }
        ready_.notify_all();
        for (auto& a : admitted) a.send();
    }

    void close_receiver() {
        std::deque<T> dropped;
        std::deque<Parked> dropped_parked;
        {
            std::lock_guard lock(mutex_);
            receiver_closed_ = true;
            dropped.swap(items_);
            dropped_parked.swap(parked_);
        }
        ready_.notify_all();
        // Destroyed here, outside the lock: destroying an item wakes its caller.
    }

    // True once the worker has gone away.
    bool is_closed() const {
        std::lock_guard lock(mutex_);
        return receiver_closed_;
    }

    // Requests queued (parked ones not counted).
    std::size_t queued() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

    // Requests parked, waiting for room.
    std::size_t parked() const {
        std::lock_guard lock(mutex_);
        return parked_.size();
    }

private:
    struct Parked {
        T item;
        core::OneshotSender<void> admitted;
    };

    // Moves parked items into the room the worker has made; their senders
    // are told outside the lock.
    std::vector<core::OneshotSender<void>> admit_parked() {
        std::vector<core::OneshotSender<void>> admitted;
        while (!parked_.empty() && items_.size() < bound_) {
            items_.push_back(std::move(parked_.front().item));
            admitted.push_back(std::move(parked_.front().admitted));
            parked_.pop_front();
        }
        // The spell of back-pressure ends once the queue is down to half.
        if (pressured_ && parked_.empty() && items_.size() <= bound_ / 2) pressured_ = false;
        return admitted;
    }

    const std::size_t bound_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    std::deque<Parked> parked_;
    bool pressured_ = false;
    bool senders_closed_ = false;
    bool receiver_closed_ = false;
};

}  // namespace vexarin::database_pool
