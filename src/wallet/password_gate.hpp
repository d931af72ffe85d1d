// PasswordGate: the turns in which password work runs.
//
// Each Argon2id derivation of a stored key takes 256 MiB for a good fraction
// of a second, so the key operations never run side by side: a job takes a
// turn first, at most one holds a turn, the others wait in arrival order. At
// most `max_waiting` may wait; one more is refused at once with
// "Too many password attempts at once, try again".
//
// After consecutive wrong passwords each turn begins only after a growing
// delay (password_retry_delay, on the gate's clock), counted from the last
// wrong one; a right password ends it. Each wrong password that brings a
// delay logs one line (never the password).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

#include "core/async_mutex.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"

namespace vexarin::wallet {

inline constexpr const char* kTooManyPasswordAttempts = "Too many password attempts at once, try again";

// The wait before the next attempt after `wrong_in_a_row` wrong passwords:
// none after one or two (a typing slip), then 1 s, doubling with every further
// one, at most 60 s.
core::Clock::duration password_retry_delay(unsigned wrong_in_a_row);

// What a finished operation proved about the password it was given.
enum class PasswordOutcome { right, wrong, unproven };

class PasswordGate {
public:
    static constexpr std::size_t kDefaultMaxWaiting = 4;

    using Turn = core::AsyncMutex::Guard;

    explicit PasswordGate(core::Clock& clock = core::system_clock(), std::size_t max_waiting = kDefaultMaxWaiting);

    // A turn, once the one before has ended and the retry delay has passed;
    // or the refusal when too many wait already. The turn ends when it is
    // released or destroyed (from any thread).
    core::Task<core::Result<Turn>> enter();

    // Called before the turn ends, so the next one already sees the delay.
    void record(PasswordOutcome outcome);

    unsigned wrong_in_a_row() const;
    // Turns waiting (not the one held).
    std::size_t waiting() const { return waiting_.load(); }
    bool busy() const { return turns_.is_locked(); }

private:
    core::Clock& clock_;
    const std::size_t max_waiting_;
    core::AsyncMutex turns_;
    std::atomic<std::size_t> waiting_{0};
    mutable std::mutex mutex_;
    unsigned wrong_in_a_row_ = 0;
    core::Clock::time_point not_before_{};
};

// The process-wide gate every key operation of the agent goes through.
std::shared_ptr<PasswordGate> shared_password_gate();

}  // namespace vexarin::wallet
