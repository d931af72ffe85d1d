// Where the radar stands in its start, as every subsystem below it reads it.
// The radar claims the flag (compare-and-swap) for one initialisation and
// gives it back when it ends. Meanwhile the token-cache load leaves the
// radar's follow-ups out and the token update is not announced: the radar
// sends the whole cache itself at the end.
//
// The feed keeps storing trades while the radar initialises; their radar step
// waits in HeldRadarTrades. The radar hands them over at the end of its load,
// in arrival order and before it sends the whole cache, so the cache it
// announces holds every trade stored meanwhile, also one stored after its
// token's window was read. A held trade may already be in the window the
// load read (it was stored just before): the radar treats it as the replay
// of a stored signature.
// The flag is read without waiting.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "core/asio.hpp"
#include "core/oneshot.hpp"
#include "model/token_records.hpp"

namespace vexarin::runtime {

// True while the radar initialises.
std::atomic<bool>& radar_initialization_in_progress();

// The trades whose radar step waits for the end of an initialisation. The
// flag and the list change under one lock, so a trade is either held before
// the radar takes the last batch or passed on after the flag is down, never
// left behind.
class HeldRadarTrades {
public:
    // Beyond this many held trades the feed waits for the end of the
    // initialisation (its queue then holds the socket back).
    static constexpr std::size_t DEFAULT_CAPACITY = 100'000;

    enum class Hold {
        passed,  // no initialisation: hand the trade to the radar now
        held,    // kept for the end of the initialisation (moved from)
        full,    // an initialisation runs and the list is full: wait_for_room()
    };

    explicit HeldRadarTrades(std::atomic<bool>& initializing, std::size_t capacity = DEFAULT_CAPACITY);
    HeldRadarTrades(const HeldRadarTrades&) = delete;
    HeldRadarTrades& operator=(const HeldRadarTrades&) = delete;

    Hold hold(model::RawTransaction& trade);
    // Completes once the list has room or no initialisation runs.
    core::Task<void> wait_for_room();

    // The radar's hand-over: the held trades in arrival order; when none is
    // left it lowers the flag in the same step and answers nothing.
    std::vector<model::RawTransaction> take_or_end();
    // Lowers the flag, leaving what is held for take_leftovers() (an
    // initialisation that ended without its hand-over).
    void end();
    // What an initialisation left behind once no initialisation runs.
    std::vector<model::RawTransaction> take_leftovers();

    bool initializing() const { return initializing_.load(std::memory_order_acquire); }
    std::size_t size() const;

private:
    void wake_waiters_locked();

    std::atomic<bool>& initializing_;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<model::RawTransaction> trades_;
    std::vector<core::OneshotSender<void>> waiters_;
};

// The process-wide list behind radar_initialization_in_progress().
HeldRadarTrades& held_radar_trades();

}  // namespace vexarin::runtime
