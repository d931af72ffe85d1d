/*
 * Runs a caller-supplied pass periodically from one detached coroutine. spawn_live_update_loop
 * claims a process-wide flag and launches run_live_update_loop, which waits for a tick, drops it
 * while the radar initialises, and otherwise awaits run_pass. Failures come back from run_pass as
 * a status, so the loop can log them and go on.
 */
#include "radar/radar_initialization_loop.hpp"

#include <exception>
#include <utility>

#include "core/interval.hpp"
#include "core/log.hpp"
#include "core/process_state.hpp"
#include "runtime/radar_phase.hpp"

namespace vexarin::radar {

std::atomic<bool>& live_update_loop_started() {
    struct Cell {
        std::atomic<bool> started{false};
    };
    return core::state<Cell>().started;
}

namespace {

const core::Logger LOG{"vexarin::radar"};

// One pass; nothing it throws leaves the loop's task.
core::Task<core::Status> run_pass(const LiveUpdatePass& pass, std::shared_ptr<shell::AppHandle> app) {
    // Calling an empty std::function would throw std::bad_function_call; this check answers with a
    // readable failure instead.
    if (!pass) co_return core::Status::failure("Live update cycle not available");
    try {
        // The call sits inside the try as well as the await, because a pass can throw before it
        // has returned a task.
        auto running = pass(std::move(app));
        co_return co_await std::move(running);
    } catch (const std::exception& e) {
        co_return core::Status::failure(e.what());
    }
}

}  // namespace

core::Task<void> run_live_update_loop(std::shared_ptr<shell::AppHandle> app, LiveUpdatePass pass, core::Clock& clock) {
    core::Interval every(clock, LIVE_UPDATE_PERIOD);
    for (;;) {
        auto tick = every.tick();
        co_await std::move(tick);
        // The initialisation sends the whole cache itself when it ends.
        if (runtime::radar_initialization_in_progress().load()) continue;
        // app is copied here, not moved, since the loop needs its own reference for the next pass.
        auto passing = run_pass(pass, app);
        auto done = co_await std::move(passing);
        if (!done) LOG.warn("❌ Process live updates error: {}", done.error());
    }
}

bool spawn_live_update_loop(const core::Executor& executor, std::shared_ptr<shell::AppHandle> app, LiveUpdatePass pass,
                            core::Clock& clock) {
    bool expected = false;
    // Test and set are one atomic step, so of two callers arriving together just one sees false
    // and starts a loop.
    if (!live_update_loop_started().compare_exchange_strong(expected, true)) {
        LOG.warn("⚠️ [LIVE-UPDATE] Live update loop already running - not starting another");
        return false;
    }
    asio::co_spawn(executor, run_live_update_loop(std::move(app), std::move(pass), clock), asio::detached);
    return true;
}

}  // namespace vexarin::radar
