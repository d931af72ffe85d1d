// "initial-loading-state-change": where the application's preparation stands,
// for the loading dialog of the front end. Two senders use the name: the
// loading state on every phase change, and the application object's
// construction with one record per step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "events/event.hpp"

namespace vexarin::events {

// Progress through a long phase.
struct LoadingProgress {
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    double percentage = 0;
    std::optional<std::string> current_token_mint;
    std::optional<std::string> current_token_symbol;
};

// One step of the application object's construction: {"details", "message",
// "phase"} plus "progress" and "error" only when present (progress with
// snake_case keys, mint and symbol only when present).
struct LoadingStep {
    std::uint8_t phase = 0;
    std::string message;
    std::string details;
    std::optional<LoadingProgress> progress;
    std::optional<std::string> error;
};

core::Json loading_step_payload(const LoadingStep& step);
Event loading_step(const LoadingStep& step);

// The loading state as the dialog shows it.
struct LoadingState {
    bool is_loading = true;
    std::uint8_t phase = 0;
    std::string_view message;
    bool show_dialog = true;
    std::optional<std::string> error;
};

// {"isLoading", "message", "phase", "showDialog", "timestamp"}, "progress"
// (camelCase keys, mint and symbol null when absent) with progress, "error"
// with an error.
core::Json loading_state_payload(const LoadingState& state, const std::optional<LoadingProgress>& progress,
                                 std::int64_t now_ms);
Event loading_state_change(const LoadingState& state, const std::optional<LoadingProgress>& progress,
                           std::int64_t now_ms);

}  // namespace vexarin::events
