// The radar's live-update loop: one pass of the live update cycle at once and
// then every ten seconds for the life of the process, never two loops in one
// process. Missed ticks are skipped (a slow pass never causes a burst of
// catch-up passes); ticks that come while the radar initialises are skipped.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::radar {

inline constexpr std::chrono::seconds LIVE_UPDATE_PERIOD{10};

// Claimed (compare-and-swap) by the first loop of the process; never cleared.
std::atomic<bool>& live_update_loop_started();

using LiveUpdatePass = std::function<core::Task<core::Status>(std::shared_ptr<shell::AppHandle>)>;

// The loop itself; never returns. A failed pass is logged and the loop waits
// for the next tick. `clock` must outlive it.
core::Task<void> run_live_update_loop(std::shared_ptr<shell::AppHandle> app, LiveUpdatePass pass, core::Clock& clock);

// Starts the loop detached on `executor` unless one was started in this
// process already; whether this call started it.
bool spawn_live_update_loop(const core::Executor& executor, std::shared_ptr<shell::AppHandle> app, LiveUpdatePass pass,
                            core::Clock& clock);

}  // namespace vexarin::radar
