// The signals that ask the agent to stop, SIGINT and SIGTERM: caught from
// construction on and handed to the runtime as a wake-up. Once the shutdown
// has begun, `ignore()` turns both to SIG_IGN for the rest of the process: a
// second Ctrl-C, or a supervisor that repeats its SIGTERM, must neither cut
// the shutdown short nor kill the process while it tears down what the run
// built. Nothing restores the default action, the destructor included
// (asio's signal_set does, and a signal after it killed the agent).
//
//   auto signals = StopSignals::install(executor);
//   ... co_spawn: auto waiting = signals->wait();
//                 if (co_await std::move(waiting)) { signals->ignore(); begin the shutdown; }
//
// One instance at a time in a process: the handler reaches it through one
// process-wide descriptor. Child processes inherit SIG_IGN: whoever starts
// one resets the dispositions for it (shell/plugins.cpp does).
#pragma once

#include <boost/asio/posix/stream_descriptor.hpp>

#include <array>
#include <csignal>
#include <memory>

#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::app {

class StopSignals {
public:
    static constexpr std::array<int, 2> kSignals{SIGINT, SIGTERM};

    // Catches both signals from here on.
    static core::Result<std::unique_ptr<StopSignals>> install(core::Executor executor);
    // Ignores both signals (if not done yet) and lets go of the wake-up.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // True once a signal arrived since the last wait (at once when one came
    // before the call); false when the wait was cancelled.
    core::Task<bool> wait();
    // Both signals ignored from now on, for good; from any thread, any number
    // of times.
    static void ignore();

private:
    StopSignals(core::Executor executor, int wake_fd);

    asio::posix::stream_descriptor wake_;
};

}  // namespace vexarin::app
