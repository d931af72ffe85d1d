// Where the application's preparation stands (at start-up, and again after
// the user wipes the database), for the loading dialog of the front end.
// Every change is pushed as "initial-loading-state-change"; the command
// get_initialization_state answers the current state when a page (re)loads.
//
// Phases: 0 initialising, 1 cleaning old data, 2 preparing the cache, 3 ready.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "events/loading_events.hpp"

namespace vexarin::shell {
class AppHandle;
class CommandRouter;
}  // namespace vexarin::shell

namespace vexarin::app {

// Progress through a long phase.
using ProgressDetails = events::LoadingProgress;

// One step of the application object's construction, sent under the same
// event name (events/loading_events.hpp has its form).
using InitialLoadingStateEvent = events::LoadingStep;

// Emits a step record as "initial-loading-state-change".
void emit_loading_step(const shell::AppHandle& app, const InitialLoadingStateEvent& step);

// The state. Its scalar fields are separate atomics without ordering between
// them: a reader that runs during a change may see some old and some new.
class InitialLoadingState {
public:
    InitialLoadingState() = default;
    InitialLoadingState(const InitialLoadingState&) = delete;
    InitialLoadingState& operator=(const InitialLoadingState&) = delete;

    // Each logs, changes its fields and then emits (without progress).
    void start_initialization();           // phase 0, loading, dialog shown; clears the error
    void start_cleanup_phase();            // phase 1
    void start_cache_phase();              // phase 2
    void complete_initialization();        // phase 3, finished; clears the error
    void force_complete_initialization();  // phase 3, finished after a failure; keeps the error

    // The error text shown with the state until a fresh start or a completion clears it.
    void set_error(std::optional<std::string> error);

    // Emits the current state once, through the application handle of the
    // registry; without one it only logs a warning.
    void emit_loading_state_change(const std::optional<ProgressDetails>& progress = std::nullopt) const;

    // The state as the event shows it.
    events::LoadingState event_state(bool has_progress) const;
    // The answer of get_initialization_state (also logs the request).
    core::Json initialization_state() const;

    bool is_loading() const { return is_loading_.load(std::memory_order_relaxed); }
    std::uint8_t phase() const { return phase_.load(std::memory_order_relaxed); }
    bool complete() const { return complete_.load(std::memory_order_relaxed); }
    bool show_dialog() const { return show_dialog_.load(std::memory_order_relaxed); }
    std::optional<std::string> error() const;

private:
    std::atomic<bool> is_loading_{true};
    std::atomic<std::uint8_t> phase_{0};
    std::atomic<bool> complete_{false};
    std::atomic<bool> show_dialog_{true};
    mutable std::mutex error_mutex_;
    std::optional<std::string> error_;
};

// The process-wide state, created on first use.
InitialLoadingState& initial_loading();

// The phase changes on the process-wide state.
void start_initialization();
void start_cleanup_phase();
void start_cache_phase();
void complete_initialization();
void force_complete_initialization();

// get_initialization_state: no arguments, answers
// {"isComplete", "isLoading", "message", "phase", "showDialog", "timestamp"}.
void register_initial_loading_commands(shell::CommandRouter& router);

}  // namespace vexarin::app
