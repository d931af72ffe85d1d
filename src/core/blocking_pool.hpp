// The pool for blocking work (libcurl requests, file and clock queries): runs
// a function on its own threads so that the runtime threads never block.
//
//   Result<Body> body = co_await blocking_pool().run([&] { return fetch(url); });
//
// run() resumes the awaiting coroutine on that coroutine's own executor with
// the function's return value. An exception thrown by the function is
// rethrown from the co_await, inside the awaiting coroutine (keep it inside
// the module: turn it into a Result before it crosses a task boundary).
//
// The wait is cancellable: a cancelled run() (e.g. the losing side of a
// timeout) throws operation_aborted at once, while the function itself runs
// on to completion in the pool and its result is dropped. So anything the
// function refers to must outlive it — capture by value when the awaiter may
// give up. Bound the work itself (curl timeouts) to keep the pool free.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/asio.hpp"
#include "core/wakeup.hpp"

namespace vexarin::core {

namespace detail {

// The hand-over between a job in the pool and the coroutine awaiting it.
class BlockingJobBase {
public:
    // The awaiter registers before the job is posted and leaves when its wait
    // ends, however it ends.
    void attach(Wakeup& wake);
    void detach();
    // Called by the pool thread when the function has returned or thrown.
    void finish(std::exception_ptr error);
    // The job will never run.
    void abandon();
    // In the awaiter after its wake-up: rethrows the function's exception.
    void rethrow_if_failed();

protected:
    std::mutex mutex_;
    Wakeup* waiter_ = nullptr;
    bool finished_ = false;
    std::exception_ptr error_;
};

template <typename R>
class BlockingJob : public BlockingJobBase {
public:
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

    template <typename F>
    void execute(F& f) {
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<R>) {
                f();
                value_.emplace();
            } else {
                value_.emplace(f());
            }
        } catch (...) {
            error = std::current_exception();
        }
        finish(std::move(error));
    }

    Stored take() { return std::move(*value_); }

private:
    // Written by the pool thread before finish(), read by the awaiter after
    // its wake-up; the job mutex orders the two.
    std::optional<Stored> value_;
};

// What the pool holds for one job. If the pool is stopped before the job
// runs, the awaiter is told (std::runtime_error "blocking pool stopped")
// instead of waiting forever.
template <typename R>
class BlockingRun {
public:
    explicit BlockingRun(std::shared_ptr<BlockingJob<R>> job) : job_(std::move(job)) {}
    BlockingRun(BlockingRun&&) noexcept = default;
    BlockingRun& operator=(BlockingRun&&) = delete;
    BlockingRun(const BlockingRun&) = delete;
    ~BlockingRun() {
        if (job_) job_->abandon();
    }

    template <typename F>
    void execute(F& f) {
        std::exchange(job_, nullptr)->execute(f);
    }

private:
    std::shared_ptr<BlockingJob<R>> job_;
};

}  // namespace detail

class BlockingPool {
public:
    // At least one thread.
    explicit BlockingPool(std::size_t threads);
    // Waits for the running functions; queued ones that have not started are
    // dropped, and their awaiters get std::runtime_error("blocking pool stopped").
    ~BlockingPool();
    // Starts no function from now on and waits for the running ones, so that
    // none of them wakes its awaiter afterwards. The process calls it before
    // its runtime goes: a wake-up sent while a runtime is being destroyed
    // reaches a coroutine that is half gone. A run() after the stop throws
    // std::runtime_error("blocking pool stopped"); a function queued before
    // it is dropped when the pool is destroyed, as above. Waits for nothing
    // the second time.
    void stop();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    template <typename F>
    auto run(F f) -> Task<std::remove_cvref_t<std::invoke_result_t<F&>>> {
        using R = std::remove_cvref_t<std::invoke_result_t<F&>>;
        if (stopped_.load()) throw std::runtime_error("blocking pool stopped");
        auto job = std::make_shared<detail::BlockingJob<R>>();
        detail::Wakeup wake(co_await asio::this_coro::executor);
        job->attach(wake);
        struct Leave {
            detail::BlockingJobBase& job;
            ~Leave() { job.detach(); }
        } leave{*job};
        asio::post(pool_, [run = detail::BlockingRun<R>(job), f = std::move(f)]() mutable {
            run.execute(f);
        });
        co_await wake.wait();
        job->rethrow_if_failed();
        if constexpr (std::is_void_v<R>) {
            co_return;
        } else {
            co_return job->take();
        }
    }

    asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

private:
    asio::thread_pool pool_;
    std::atomic<bool> stopped_{false};
};

// The process-wide pool, sized for I/O-bound blocking calls.
BlockingPool& blocking_pool();

}  // namespace vexarin::core
