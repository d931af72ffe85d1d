#include "core/clock.hpp"

#include <map>
#include <mutex>

#include "core/wakeup.hpp"

namespace vexarin::core {

Clock::time_point Clock::deadline_after(duration d) const {
    const time_point base = now();
    if (d > duration::zero() && base > time_point::max() - d) return time_point::max();
    if (d < duration::zero() && base < time_point::min() - d) return time_point::min();
    return base + d;
}

Task<void> Clock::sleep_for(duration d) { co_await sleep_until(deadline_after(d)); }

Clock::time_point SystemClock::now() const { return std::chrono::steady_clock::now(); }

Task<void> SystemClock::sleep_until(time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

// Shared with the sleepers, so a sleeper that outlives the clock (or the
// other way round) never touches freed memory.
struct VirtualClock::State {
    // Lives in the sleeping coroutine's frame.
    struct Sleeper {
        explicit Sleeper(const Executor& executor) : wake(executor) {}
        detail::Wakeup wake;
        bool queued = false;
        std::multimap<time_point, Sleeper*>::iterator entry;
    };

    explicit State(time_point start) : now(start) {}

    // Wakes every sleeper whose deadline is reached, earliest first (a
    // multimap keeps equal deadlines in insertion order).
    void wake_due_locked() {
        while (!sleepers.empty() && sleepers.begin()->first <= now) {
            Sleeper* sleeper = sleepers.begin()->second;
            sleeper->queued = false;
            sleeper->wake.notify();
            sleepers.erase(sleepers.begin());
        }
    }

    mutable std::mutex mutex;
    time_point now;
    std::multimap<time_point, Sleeper*> sleepers;
};

VirtualClock::VirtualClock(time_point start) : state_(std::make_shared<State>(start)) {}

VirtualClock::~VirtualClock() = default;

Clock::time_point VirtualClock::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

Task<void> VirtualClock::sleep_until(time_point deadline) {
    const std::shared_ptr<State> state = state_;
    if (deadline <= now()) co_return;

    State::Sleeper sleeper(co_await asio::this_coro::executor);
    {
        std::lock_guard lock(state->mutex);
        if (deadline <= state->now) co_return;
        sleeper.entry = state->sleepers.emplace(deadline, &sleeper);
        sleeper.queued = true;
    }
    // However this frame ends (woken, cancelled, destroyed with its
    // io_context), the clock must stop pointing into it.
    struct Leave {
        State& state;
        State::Sleeper& sleeper;
        ~Leave() {
            std::lock_guard lock(state.mutex);
            if (sleeper.queued) state.sleepers.erase(sleeper.entry);
        }
    } leave{*state, sleeper};
    co_await sleeper.wake.wait();
}

void VirtualClock::advance(duration d) {
    if (d <= duration::zero()) return;
    advance_to(deadline_after(d));
}

void VirtualClock::advance_to(time_point t) {
    std::lock_guard lock(state_->mutex);
    if (t > state_->now) state_->now = t;
    state_->wake_due_locked();
}

void VirtualClock::run_until(asio::io_context& io, time_point t) {
    for (;;) {
        run_ready(io);
        const std::optional<time_point> next = next_deadline();
        if (!next || *next > t) break;
        advance_to(*next);
    }
    advance_to(t);
    run_ready(io);
}

void VirtualClock::run_for(asio::io_context& io, duration d) {
    run_until(io, deadline_after(d));
}

std::size_t VirtualClock::run_ready(asio::io_context& io) {
    // poll() stops the context when it runs out of work; a test calls this
    // again after spawning more, so start afresh each time.
    if (io.stopped()) io.restart();
    return io.poll();
}

std::size_t VirtualClock::sleepers() const {
    std::lock_guard lock(state_->mutex);
    return state_->sleepers.size();
}

std::optional<Clock::time_point> VirtualClock::next_deadline() const {
    std::lock_guard lock(state_->mutex);
    if (state_->sleepers.empty()) return std::nullopt;
    return state_->sleepers.begin()->first;
}

}  // namespace vexarin::core
