#include "swap/buy_attempts.hpp"

#include <string_view>
#include <utility>

#include "core/slot.hpp"
#include "swap/swap_state.hpp"

namespace vexarin::swap {
namespace {

core::Slot<BuyAttemptRecorder>& recorder_slot() {
    return swap_state().buy_attempt_recorder;
}

}  // namespace

void set_buy_attempt_recorder(std::shared_ptr<BuyAttemptRecorder> recorder) {
    recorder_slot().set(std::move(recorder));
}

std::shared_ptr<BuyAttemptRecorder> buy_attempt_recorder() { return recorder_slot().get(); }

// The attempt's task is made as a named value before the co_await: g++ 12
// destroys a braced temporary inside a co_await expression twice.
core::Task<void> record_buy_attempt(std::string mint, BuyAttemptResult result) {
    auto recorder = buy_attempt_recorder();
    if (!recorder) co_return;
    auto recording = recorder->record_attempt(std::move(mint), std::move(result));
    co_await std::move(recording);
}

// The swap service's rate limit reaches the spread check only as words of its
// answer (its status or its own message): they are its only signal here.
bool names_rate_limit(std::string_view error_text) {
    return error_text.find("429") != std::string_view::npos || error_text.find("Rate limit") != std::string_view::npos ||
           error_text.find("Too Many Requests") != std::string_view::npos;
}

}  // namespace vexarin::swap
