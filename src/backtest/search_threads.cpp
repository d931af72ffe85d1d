#include "backtest/search_threads.hpp"

#include <sys/resource.h>
#include <algorithm>
#include <sys/syscall.h>
#include <unistd.h>

namespace vexarin::backtest {

void lower_search_priority() {
    // On Linux a nice value belongs to the thread named by its id; the
    // process's own id names its main thread. Ten below the main thread, set
    // once: a thread started by a search's thread is lowered no further.
    const int main_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    const int target = std::min(main_nice + 10, 19);
    if (::getpriority(PRIO_PROCESS, tid) < target) (void)::setpriority(PRIO_PROCESS, tid, target);
}

bool SearchThreads::enter() {
    std::lock_guard lock(mutex_);
    if (stopping()) return false;
    ++running_;
    return true;
}

void SearchThreads::leave() {
    std::lock_guard lock(mutex_);
    --running_;
    if (running_ == 0) idle_.notify_all();
}

void SearchThreads::stop_all() {
    std::unique_lock lock(mutex_);
    stopping_.store(true, std::memory_order_release);
    idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace vexarin::backtest
