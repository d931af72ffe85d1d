#include "app/stop_signals.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace vexarin::app {
namespace {

// What the handler reaches: a signal handler has no other way in. Both are
// lock-free, so the handler may touch them.
std::atomic<int> g_wake_fd{-1};
// Handlers between loading the descriptor and their write: the destructor
// waits for them before it closes the descriptor, which could otherwise be
// reused by then and receive the write.
std::atomic<int> g_handlers_running{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int) {
    const int saved_errno = errno;
    g_handlers_running.fetch_add(1);
    if (const int fd = g_wake_fd.load(); fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
    }
    g_handlers_running.fetch_sub(1);
    errno = saved_errno;
}

bool set_disposition(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    // An interrupted read or wait elsewhere in the process resumes.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int s : StopSignals::kSignals) sigaddset(&action.sa_mask, s);
    bool ok = true;
    for (const int s : StopSignals::kSignals) ok = ::sigaction(s, &action, nullptr) == 0 && ok;
    return ok;
}

}  // namespace

StopSignals::StopSignals(core::Executor executor, int wake_fd) : wake_(std::move(executor), wake_fd) {}

core::Result<std::unique_ptr<StopSignals>> StopSignals::install(core::Executor executor) {
    if (g_wake_fd.load() >= 0) return core::Error{"the stop signals are caught already"};
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return core::Error{std::string("eventfd failed: ") + std::strerror(errno)};
    std::unique_ptr<StopSignals> signals;
    try {
        signals.reset(new StopSignals(std::move(executor), fd));
    } catch (const boost::system::system_error& e) {
        ::close(fd);
        return core::Error{std::string("the stop signals' wake-up could not be watched: ") + e.what()};
    }
    g_wake_fd.store(fd);
    if (!set_disposition(&on_stop_signal)) {
        const int error = errno;
        ignore();
        return core::Error{std::string("sigaction failed: ") + std::strerror(error)};
    }
    return signals;
}

StopSignals::~StopSignals() {
    // The run is over: a signal from here to the exit is not a request.
    ignore();
    g_wake_fd.store(-1);
    while (g_handlers_running.load() > 0) {
    }
    // The descriptor closes with `wake_`.
}

core::Task<bool> StopSignals::wait() {
    for (;;) {
        std::uint64_t count = 0;
        if (::read(wake_.native_handle(), &count, sizeof count) == static_cast<ssize_t>(sizeof count)) co_return true;
        auto [ec] = co_await wake_.async_wait(asio::posix::descriptor_base::wait_read,
                                              asio::as_tuple(asio::use_awaitable));
        if (ec) co_return false;
    }
}

void StopSignals::ignore() { set_disposition(SIG_IGN); }

}  // namespace vexarin::app
