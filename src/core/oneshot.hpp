// One-shot channel: a single value from one producer to one consumer, used
// for request replies and stop signals.
//
//   auto [tx, rx] = oneshot<Reply>();
//   worker.submit(Request{..., std::move(tx)});    // the worker calls tx.send(reply)
//   Result<Reply> reply = co_await rx.receive();   // error "sender dropped" if it never does
//
//   auto [stop_tx, stop_rx] = oneshot<void>();     // a stop signal: stop_tx.send()
//
// - send() never blocks or throws; it returns false when the receiver is gone
//   (or a value was already sent), and the value is discarded.
// - Destroying the sender without sending finishes the receiver's wait with the
//   error "sender dropped".
// - receive() yields the value once; a later call is an error ("value already
//   received"). One coroutine at a time may wait on a receiver. The wait is
//   cancellable (operation_aborted) and cancel-safe: a value sent later is
//   still there for the next receive().
// - Any thread may send while a coroutine on any thread waits; the receiver
//   resumes on its own executor.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "core/wakeup.hpp"

namespace vexarin::core {

inline constexpr std::string_view kSenderDropped = "sender dropped";
inline constexpr std::string_view kAlreadyReceived = "value already received";

namespace detail {

template <typename T>
struct OneshotState {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    enum class Phase { Pending, Sent, Received, SenderDropped };

    // Takes the outcome if there is one. Caller holds `mutex`.
    std::optional<Result<T>> take_locked() {
        switch (phase) {
            case Phase::Pending:
                return std::nullopt;
            case Phase::Sent:
                phase = Phase::Received;
                if constexpr (std::is_void_v<T>) {
                    value.reset();
                    return Result<T>();
                } else {
                    Result<T> result(std::move(*value));
                    value.reset();
                    return result;
                }
            case Phase::Received:
                return Result<T>::failure(std::string(kAlreadyReceived));
            case Phase::SenderDropped:
                break;
        }
        return Result<T>::failure(std::string(kSenderDropped));
    }

    void wake_locked() {
        if (waiter != nullptr) std::exchange(waiter, nullptr)->notify();
    }

    std::mutex mutex;
    Phase phase = Phase::Pending;
    bool receiver_alive = true;
    std::optional<Stored> value;
    Wakeup* waiter = nullptr;
};

}  // namespace detail

template <typename T>
class OneshotSender {
public:
    using Stored = typename detail::OneshotState<T>::Stored;

    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
        : state_(std::move(state)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;
    ~OneshotSender() { drop(); }

    bool send(Stored value)
        requires(!std::is_void_v<T>)
    {
        return deliver(std::move(value));
    }
    bool send()
        requires std::is_void_v<T>
    {
        return deliver(std::monostate{});
    }

    // True once the receiver is gone: the reply is no longer wanted.
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

private:
    using Phase = typename detail::OneshotState<T>::Phase;

    bool deliver(Stored value) {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive || state_->phase != Phase::Pending) return false;
        state_->value.emplace(std::move(value));
        state_->phase = Phase::Sent;
        state_->wake_locked();
        return true;
    }

    void drop() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->phase == Phase::Pending) {
                state_->phase = Phase::SenderDropped;
                state_->wake_locked();
            }
        }
        state_.reset();
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
class OneshotReceiver {
public:
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
        : state_(std::move(state)) {}
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneshotReceiver(const OneshotReceiver&) = delete;
    OneshotReceiver& operator=(const OneshotReceiver&) = delete;
    ~OneshotReceiver() { drop(); }

    // The value, or an error once the sender is gone without sending.
    Task<Result<T>> receive() {
        const std::shared_ptr<detail::OneshotState<T>> state = state_;
        if (!state) co_return Result<T>::failure(std::string(kSenderDropped));
        if (auto ready = try_receive()) co_return std::move(*ready);

        detail::Wakeup wake(co_await asio::this_coro::executor);
        {
            std::lock_guard lock(state->mutex);
            if (auto ready = state->take_locked()) co_return std::move(*ready);
            state->waiter = &wake;
        }
        struct Leave {
            detail::OneshotState<T>& state;
            detail::Wakeup& wake;
            ~Leave() {
                std::lock_guard lock(state.mutex);
                if (state.waiter == &wake) state.waiter = nullptr;
            }
        } leave{*state, wake};
        co_await wake.wait();

        std::lock_guard lock(state->mutex);
        if (auto ready = state->take_locked()) co_return std::move(*ready);
        // Only a send or the sender's drop wakes us, and both leave an outcome.
        co_return Result<T>::failure(std::string(kSenderDropped));
    }

    // The outcome if there is one already, without waiting.
    std::optional<Result<T>> try_receive() {
        if (!state_) return Result<T>::failure(std::string(kSenderDropped));
        std::lock_guard lock(state_->mutex);
        return state_->take_locked();
    }

    // For a coroutine that waits for this outcome among other things on one
    // Wakeup of its own (no coroutine per thing waited for): registers `wake`
    // to be notified by the send or the sender's drop. False, and nothing
    // registered, when an outcome is there already (try_receive takes it).
    // The waiter calls unwatch before `wake` goes away; it takes the place of
    // a waiting receive().
    bool watch(detail::Wakeup& wake) {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        if (state_->phase != detail::OneshotState<T>::Phase::Pending) return false;
        state_->waiter = &wake;
        return true;
    }
    void unwatch(detail::Wakeup& wake) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        if (state_->waiter == &wake) state_->waiter = nullptr;
    }

private:
    void drop() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->value.reset();
        }
        state_.reset();
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

// The executor is accepted for call sites that have one at hand; it is not
// needed, since the receiver always resumes on the executor of the coroutine
// that awaits it.
template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot(const Executor& /*executor*/) {
    return oneshot<T>();
}

}  // namespace vexarin::core
