#include "core/blocking_pool.hpp"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "core/cpu_cores.hpp"

namespace vexarin::core {

namespace detail {

void BlockingJobBase::attach(Wakeup& wake) {
    std::lock_guard lock(mutex_);
    waiter_ = &wake;
}

void BlockingJobBase::detach() {
    std::lock_guard lock(mutex_);
    waiter_ = nullptr;
}

void BlockingJobBase::finish(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    finished_ = true;
    error_ = std::move(error);
    // Nobody waits any more when the awaiter was cancelled: the result is
    // simply dropped with the job.
    if (waiter_ != nullptr) std::exchange(waiter_, nullptr)->notify();
}

void BlockingJobBase::abandon() {
    finish(std::make_exception_ptr(std::runtime_error("blocking pool stopped")));
}

void BlockingJobBase::rethrow_if_failed() {
    std::exception_ptr error;
    {
        // Take it rather than share it, so the exception object ends its life
        // in the awaiter's thread whichever side drops the job last.
        std::lock_guard lock(mutex_);
        error = std::exchange(error_, nullptr);
    }
    if (error) std::rethrow_exception(std::move(error));
}

}  // namespace detail

BlockingPool::BlockingPool(std::size_t threads) : pool_(std::max<std::size_t>(threads, 1)) {}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::stop() {
    stopped_.store(true);
    pool_.stop();
    pool_.join();
}

BlockingPool& blocking_pool() {
    // Blocking calls here mostly wait on the network, so allow many more than
    // there are cores, within reason.
    static BlockingPool pool([] {
        const std::size_t cores = usable_cores();
        return std::clamp<std::size_t>(4 * cores, 8, 64);
    }());
    return pool;
}

}  // namespace vexarin::core
