// What the real buy and the simulation buy tell the buy engine's attempt
// tracker after a blocked spread gate: the tracker (cooldowns, blacklists, the
// pause after a rate limit) lives in strategy/, above this folder, and
// registers here at start. Until it does, attempts are not recorded.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/asio.hpp"

namespace vexarin::swap {

struct BuyAttemptResult {
    enum class Kind { success, spread_fail, rate_limited, error };
    Kind kind = Kind::success;
    double spread_percent = 0.0;  // spread_fail
    std::string error;            // error
};

class BuyAttemptRecorder {
public:
    virtual ~BuyAttemptRecorder() = default;
    // Never fails.
    virtual core::Task<void> record_attempt(std::string mint, BuyAttemptResult result) = 0;
};

void set_buy_attempt_recorder(std::shared_ptr<BuyAttemptRecorder> recorder);
// Empty until the tracker registers.
std::shared_ptr<BuyAttemptRecorder> buy_attempt_recorder();

// Hands the attempt to the registered tracker; nothing without one.
core::Task<void> record_buy_attempt(std::string mint, BuyAttemptResult result);

// Whether a failed spread check's text says the service rate-limited us
// ("429", "Rate limit" or "Too Many Requests", case as written): such a
// failure pauses every buy instead of cooling one token down.
bool names_rate_limit(std::string_view error_text);

}  // namespace vexarin::swap
