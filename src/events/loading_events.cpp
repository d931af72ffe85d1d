/*
 * Builds the two payload shapes that go out under one event name and differ in how they treat
 * missing data. A construction step leaves out an absent token mint or symbol, while the loading
 * state writes it as null; both leave out progress and error altogether when there are none. The
 * step carries no timestamp, and the state takes its own from the caller.
 */
#include "events/loading_events.hpp"

#include <utility>

namespace vexarin::events {
namespace {

constexpr std::string_view kEventName = "initial-loading-state-change";

core::Json optional_text(const std::optional<std::string>& text) {
    return text ? core::Json(*text) : core::Json(nullptr);
}

}  // namespace

core::Json loading_step_payload(const LoadingStep& step) {
    core::Json j{{"phase", step.phase}, {"message", step.message}, {"details", step.details}};
    // Mint and symbol are tested separately: progress at 3 of 10 with a mint but no symbol gives
    // current, total, percentage and current_token_mint.
    if (step.progress) {
        const LoadingProgress& p = *step.progress;
        core::Json progress{{"current", p.current}, {"total", p.total}, {"percentage", core::json_number(p.percentage)}};
        if (p.current_token_mint) progress["current_token_mint"] = *p.current_token_mint;
        if (p.current_token_symbol) progress["current_token_symbol"] = *p.current_token_symbol;
        j["progress"] = std::move(progress);
    }
    if (step.error) j["error"] = *step.error;
    return j;
}

Event loading_step(const LoadingStep& step) { return {kEventName, loading_step_payload(step)}; }

core::Json loading_state_payload(const LoadingState& state, const std::optional<LoadingProgress>& progress,
                                 std::int64_t now_ms) {
    core::Json payload{{"isLoading", state.is_loading},
                       {"phase", state.phase},
                       {"message", state.message},
                       {"showDialog", state.show_dialog},
                       {"timestamp", now_ms}};
    if (progress) {
        // The percentage is sent as the caller set it and is not derived from current and total,
        // so the caller keeps the three in step.
        payload["progress"] = core::Json{{"current", progress->current},
                                         {"total", progress->total},
                                         {"percentage", core::json_number(progress->percentage)},
                                         {"currentTokenMint", optional_text(progress->current_token_mint)},
                                         {"currentTokenSymbol", optional_text(progress->current_token_symbol)}};
    }
    if (state.error) payload["error"] = *state.error;
    return payload;
}

Event loading_state_change(const LoadingState& state, const std::optional<LoadingProgress>& progress,
                           std::int64_t now_ms) {
    return {kEventName, loading_state_payload(state, progress, now_ms)};
}

}  // namespace vexarin::events
