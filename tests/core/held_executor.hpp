// A runtime whose coroutine steps wait until the test lets them run: for
// tests of what may run beside what on the multi-threaded runtime.
//
// Every step of a coroutine spawned on executor() (and of a strand made from
// it) is handed to the executor; while the runtime holds, the step is kept
// instead of run. Wake-ups (a notify, a sleep on a VirtualClock) complete
// through the io_context first and only then hand their step on, so a test
// can fire two sources, poll() the io_context, and count the steps that
// became ready together: two steps of one race ready at once are what a
// runtime of several threads runs on two threads at the same time, and a
// race on a strand of its own hands the executor one step, never two.
//
//   HeldRuntime rt;
//   auto racing = core::test::spawn(rt.executor(), code_under_test());
//   rt.settle();                   // run here until everything waits
//   fire_one(); fire_other();      // from the test's thread
//   rt.poll();
//   EXPECT_EQ(rt.held(), 1u);
//   rt.run_on_threads(3);          // let go: the rest on three threads
//
// Not for the io_context's own objects (sockets); only what reaches the
// executor is held.
#pragma once

#include <boost/asio/execution.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/require.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/asio.hpp"

namespace vexarin::core::test {

namespace held_detail {

struct Step {
    virtual ~Step() = default;
    virtual void run() = 0;
};

template <typename F>
struct StepOf final : Step {
    explicit StepOf(F&& f) : function(std::move(f)) {}
    void run() override { std::move(function)(); }
    F function;
};

struct State {
    explicit State(asio::io_context& context) : io(context) {}
    asio::io_context& io;
    std::mutex mutex;
    bool holding = true;
    std::deque<std::unique_ptr<Step>> held;

    template <typename F>
    void post_to_io(F&& f) {
        asio::require(io.get_executor(), asio::execution::blocking.never).execute(std::forward<F>(f));
    }
};

}  // namespace held_detail

// Never runs a step inline: it keeps it (holding) or posts it to the
// io_context (let go).
class HeldExecutor {
public:
    explicit HeldExecutor(std::shared_ptr<held_detail::State> state) : state_(std::move(state)) {}

    asio::io_context& query(asio::execution::context_t) const noexcept { return state_->io; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    HeldExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <typename F>
    void execute(F&& f) const {
        using Function = std::decay_t<F>;
        std::unique_lock lock(state_->mutex);
        if (state_->holding) {
            state_->held.push_back(std::make_unique<held_detail::StepOf<Function>>(Function(std::forward<F>(f))));
            return;
        }
        lock.unlock();
        state_->post_to_io(std::forward<F>(f));
    }

    friend bool operator==(const HeldExecutor& a, const HeldExecutor& b) noexcept { return a.state_ == b.state_; }
    friend bool operator!=(const HeldExecutor& a, const HeldExecutor& b) noexcept { return a.state_ != b.state_; }

private:
    std::shared_ptr<held_detail::State> state_;
};

class HeldRuntime {
public:
    HeldRuntime() = default;
    HeldRuntime(const HeldRuntime&) = delete;
    HeldRuntime& operator=(const HeldRuntime&) = delete;
    // Stops the threads; the steps still held go before the io_context.
    ~HeldRuntime() {
        stop();
        std::deque<std::unique_ptr<held_detail::Step>> left;
        {
            std::lock_guard lock(state_->mutex);
            left.swap(state_->held);
        }
    }

    Executor executor() const { return Executor(HeldExecutor(state_)); }

    // The io_context's ready handlers, on this thread: wake-ups complete and
    // hand their steps to the executor, which keeps them.
    std::size_t poll() {
        if (io.stopped()) io.restart();
        return io.poll();
    }

    // Runs the held steps here until none is held, without polling the
    // io_context: what they wake stays in it for the next poll().
    std::size_t run_held() {
        std::size_t ran = 0;
        while (auto step = take()) {
            step->run();
            ++ran;
        }
        return ran;
    }

    // Both, until nothing is ready: everything waits.
    void settle() {
        while (poll() + run_held() > 0) {
        }
    }

    std::size_t held() const {
        std::lock_guard lock(state_->mutex);
        return state_->held.size();
    }

    // Lets go: the held steps and every later one run on `threads` threads
    // running the io_context, as on the runtime.
    void run_on_threads(std::size_t threads) {
        std::deque<std::unique_ptr<held_detail::Step>> held;
        {
            std::lock_guard lock(state_->mutex);
            state_->holding = false;
            held.swap(state_->held);
        }
        for (auto& step : held) state_->post_to_io([step = std::shared_ptr<held_detail::Step>(std::move(step))] { step->run(); });
        if (io.stopped()) io.restart();
        guard_.emplace(io.get_executor());
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { io.run(); });
    }

    // Stops the threads; what they left unrun stays in the io_context.
    void stop() {
        guard_.reset();
        io.stop();
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }

    // Waits, on the test's thread, until `done()` holds while the threads run;
    // false when `bound` passed first (the test then fails rather than hangs).
    template <typename Done>
    static bool wait_for(Done done, std::chrono::seconds bound = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
        return true;
    }

    asio::io_context io;

private:
    std::unique_ptr<held_detail::Step> take() {
        std::lock_guard lock(state_->mutex);
        if (state_->held.empty()) return nullptr;
        auto step = std::move(state_->held.front());
        state_->held.pop_front();
        return step;
    }

    std::shared_ptr<held_detail::State> state_ = std::make_shared<held_detail::State>(io);
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::vector<std::thread> threads_;
};

// How a task spawned on a runtime of several threads ended, read from the
// test's thread once ended() is true.
template <typename T>
struct Ending {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::atomic<bool> finished{false};
    std::optional<Stored> value;
    std::exception_ptr error;

    bool ended() const { return finished.load(std::memory_order_acquire); }
};

namespace held_detail {
template <typename T>
Task<void> end_into(Task<T> task, std::shared_ptr<Ending<T>> ending) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            ending->value.emplace();
        } else {
            ending->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        ending->error = std::current_exception();
    }
    ending->finished.store(true, std::memory_order_release);
}
}  // namespace held_detail

template <typename T>
std::shared_ptr<Ending<T>> spawn_ending(const Executor& executor, Task<T> task) {
    auto ending = std::make_shared<Ending<T>>();
    asio::co_spawn(executor, held_detail::end_into(std::move(task), ending), asio::detached);
    return ending;
}

}  // namespace vexarin::core::test
