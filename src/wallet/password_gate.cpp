/*
 * Admits password jobs one at a time and slows them down after repeated wrong passwords. A caller
 * awaits enter, works while holding the Turn, and calls record before letting it go; record sets
 * the deadline that the next enter sleeps until. The async lock orders the turns, while a separate
 * mutex guards the count and the deadline.
 */
#include "wallet/password_gate.hpp"

#include <algorithm>
#include <chrono>

#include "core/log.hpp"
#include "core/process_state.hpp"

namespace vexarin::wallet {
namespace {

using namespace std::chrono_literals;

const core::Logger LOG{"vexarin::wallet::password_gate"};

constexpr unsigned kFreeWrongPasswords = 2;
constexpr core::Clock::duration kFirstDelay = 1s;
constexpr core::Clock::duration kLongestDelay = 60s;

}  // namespace

core::Clock::duration password_retry_delay(unsigned wrong_in_a_row) {
    if (wrong_in_a_row <= kFreeWrongPasswords) return core::Clock::duration::zero();
    // Three wrong passwords give 0 doublings and 1 s, four give 2 s, eight give 32 s; from nine on
    // the cap applies.
    const unsigned doublings = wrong_in_a_row - kFreeWrongPasswords - 1;
    // 2^6 s is past the cap already: no shift that could overflow.
    if (doublings >= 6) return kLongestDelay;
    return std::min<core::Clock::duration>(kFirstDelay * (1u << doublings), kLongestDelay);
}

PasswordGate::PasswordGate(core::Clock& clock, std::size_t max_waiting) : clock_(clock), max_waiting_(max_waiting) {}

core::Task<core::Result<PasswordGate::Turn>> PasswordGate::enter() {
    std::optional<Turn> turn = turns_.try_lock();
    if (!turn) {
        // fetch_add returns the count before this caller: with a limit of 4, a fifth waiter sees
        // 4, takes its increment back and is refused.
        if (waiting_.fetch_add(1) >= max_waiting_) {
            waiting_.fetch_sub(1);
            co_return core::Error{kTooManyPasswordAttempts};
        }
        struct Leave {
            std::atomic<std::size_t>& waiting;
            ~Leave() { waiting.fetch_sub(1); }
        } leave{waiting_};
        Turn taken = co_await turns_.lock();
        turn.emplace(std::move(taken));
    }
    // Read only once the turn is held, so it includes what the previous holder recorded.
    core::Clock::time_point not_before;
    {
        std::lock_guard lock(mutex_);
        not_before = not_before_;
    }
    // Sleeps with the turn held, so later callers queue behind this one instead of sleeping side
    // by side.
    if (clock_.now() < not_before) co_await clock_.sleep_until(not_before);
    co_return std::move(*turn);
}

void PasswordGate::record(PasswordOutcome outcome) {
    if (outcome == PasswordOutcome::unproven) return;
    std::lock_guard lock(mutex_);
    if (outcome == PasswordOutcome::right) {
        wrong_in_a_row_ = 0;
        not_before_ = {};
        return;
    }
    // Stops at 1000 so the counter cannot wrap to 0 and lift the delay.
    if (wrong_in_a_row_ < 1000) ++wrong_in_a_row_;
    const auto delay = password_retry_delay(wrong_in_a_row_);
    not_before_ = clock_.deadline_after(delay);
    if (delay > core::Clock::duration::zero()) {
        LOG.warn("⚠️ [WALLET] {} wrong passwords in a row - the next password attempt waits {} s", wrong_in_a_row_,
                 std::chrono::duration_cast<std::chrono::seconds>(delay).count());
    }
}

unsigned PasswordGate::wrong_in_a_row() const {
    std::lock_guard lock(mutex_);
    return wrong_in_a_row_;
}

std::shared_ptr<PasswordGate> shared_password_gate() {
    struct Cell {
        const std::shared_ptr<PasswordGate> gate = std::make_shared<PasswordGate>();
    };
    return core::state<Cell>().gate;
}

}  // namespace vexarin::wallet
