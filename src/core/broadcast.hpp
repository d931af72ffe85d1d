// Bounded broadcast channel: every receiver sees every value sent after it
// subscribed, as long as it keeps up.
//
//   Broadcast<PriceUpdate> bus(1024);
//   auto rx = bus.subscribe();
//   bus.send(update);                      // never blocks; returns the receiver count
//   for (;;) {
//       auto r = co_await rx.recv();
//       if (auto* update = std::get_if<PriceUpdate>(&r)) { ... }
//       else if (auto* lag = std::get_if<Lagged>(&r)) { /* lag->missed values were skipped */ }
//       else break;                          // Closed
//   }
//
// The channel keeps the last `capacity` values. A receiver that falls further
// behind gets Lagged{missed} once, is moved to the oldest value still kept,
// and its next recv() returns that value. When the last sender handle is
// destroyed (or close() is called) receivers drain what is left and then get
// Closed. Values sent while nobody is subscribed are dropped.
//
// Thread-safe. An idle receiver costs nothing; a waiting one costs a
// registration that the next send() wakes. recv() is cancel-safe: a cancelled
// wait loses no value. Each receiver gets its own copy of every value.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/asio.hpp"
#include "core/wakeup.hpp"

namespace vexarin::core {

// The receiver fell behind; `missed` values were skipped.
struct Lagged {
    std::uint64_t missed;
    bool operator==(const Lagged&) const = default;
};
// Every sender is gone and every value was received.
struct Closed {
    bool operator==(const Closed&) const = default;
};

template <typename T>
using RecvResult = std::variant<T, Lagged, Closed>;

namespace detail {

template <typename T>
struct BroadcastState {
    explicit BroadcastState(std::size_t capacity) : ring(std::max<std::size_t>(capacity, 1)) {}

    std::uint64_t oldest_locked() const {
        return tail > ring.size() ? tail - ring.size() : 0;
    }

    // What a receiver at position `next` gets now, if anything. Caller holds `mutex`.
    std::optional<RecvResult<T>> poll_locked(std::uint64_t& next) const {
        const std::uint64_t oldest = oldest_locked();
        if (next < oldest) {
            const std::uint64_t missed = oldest - next;
            next = oldest;
            return RecvResult<T>(std::in_place_type<Lagged>, Lagged{missed});
        }
        if (next < tail) {
            const T& value = *ring[next % ring.size()];
            ++next;
            return RecvResult<T>(std::in_place_index<0>, value);
        }
        if (closed) return RecvResult<T>(std::in_place_type<Closed>);
        return std::nullopt;
    }

    void wake_all_locked() {
        for (Wakeup* waiter : waiters) waiter->notify();
        waiters.clear();
    }

    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        wake_all_locked();
    }

    mutable std::mutex mutex;
    std::vector<std::optional<T>> ring;  // value number n lives at n % size
    std::uint64_t tail = 0;              // number of the next value sent
    std::size_t receivers = 0;
    std::size_t senders = 1;
    bool closed = false;
    std::vector<Wakeup*> waiters;
};

}  // namespace detail

template <typename T>
class BroadcastReceiver {
public:
    BroadcastReceiver(BroadcastReceiver&& other) noexcept
        : state_(std::move(other.state_)), next_(other.next_) {}
    BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::move(other.state_);
            next_ = other.next_;
        }
        return *this;
    }
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    ~BroadcastReceiver() { drop(); }

    // The next value, Lagged, or Closed; waits while there is nothing new.
    Task<RecvResult<T>> recv() {
        const std::shared_ptr<detail::BroadcastState<T>> state = state_;
        if (!state) co_return RecvResult<T>(std::in_place_type<Closed>);
        if (auto ready = try_recv()) co_return std::move(*ready);

        detail::Wakeup wake(co_await asio::this_coro::executor);
        struct Leave {
            detail::BroadcastState<T>& state;
            detail::Wakeup& wake;
            ~Leave() {
                std::lock_guard lock(state.mutex);
                auto& list = state.waiters;
                list.erase(std::remove(list.begin(), list.end(), &wake), list.end());
            }
        } leave{*state, wake};
        for (;;) {
            {
                std::lock_guard lock(state->mutex);
                if (auto ready = state->poll_locked(next_)) co_return std::move(*ready);
                state->waiters.push_back(&wake);
            }
            co_await wake.wait();
        }
    }

    // The next value, Lagged or Closed if one is there; nullopt when empty.
    std::optional<RecvResult<T>> try_recv() {
        if (!state_) return RecvResult<T>(std::in_place_type<Closed>);
        std::lock_guard lock(state_->mutex);
        return state_->poll_locked(next_);
    }

    // A new receiver on the same channel that starts with the next value sent.
    BroadcastReceiver resubscribe() const {
        if (!state_) return BroadcastReceiver(nullptr, 0);
        std::lock_guard lock(state_->mutex);
        ++state_->receivers;
        return BroadcastReceiver(state_, state_->tail);
    }

private:
    template <typename>
    friend class Broadcast;

    BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state, std::uint64_t next)
        : state_(std::move(state)), next_(next) {}

    void drop() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            --state_->receivers;
        }
        state_.reset();
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
    std::uint64_t next_ = 0;
};

// The sending side. Copies are further senders of the same channel; the
// channel closes when the last one is destroyed.
template <typename T>
class Broadcast {
public:
    using Receiver = BroadcastReceiver<T>;

    // A capacity of 0 is taken as 1.
    explicit Broadcast(std::size_t capacity)
        : state_(std::make_shared<detail::BroadcastState<T>>(capacity)) {}
    Broadcast(const Broadcast& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Broadcast& operator=(const Broadcast& other) {
        if (this != &other) {
            Broadcast copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    Broadcast(Broadcast&&) noexcept = default;
    Broadcast& operator=(Broadcast&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Broadcast() { drop(); }

    // Queues the value for every receiver; returns how many there are (0: the
    // value is dropped). Never blocks.
    std::size_t send(T value) {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        if (state_->closed || state_->receivers == 0) return 0;
        state_->ring[state_->tail % state_->ring.size()].emplace(std::move(value));
        ++state_->tail;
        state_->wake_all_locked();
        return state_->receivers;
    }

    Receiver subscribe() {
        if (!state_) return Receiver(nullptr, 0);
        std::lock_guard lock(state_->mutex);
        ++state_->receivers;
        return Receiver(state_, state_->tail);
    }

    // Closes the channel for every sender: later sends are dropped and
    // receivers get Closed once they have drained what is kept.
    void close() {
        if (state_) state_->close();
    }

    std::size_t receiver_count() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->receivers;
    }

    std::size_t capacity() const { return state_ ? state_->ring.size() : 0; }

private:
    void drop() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->close();
        state_.reset();
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
};

}  // namespace vexarin::core
