// Running a swap task whose pauses and time limits are on a virtual clock
// while its requests go to real loopback fakes: the io_context runs on the
// test's thread, and virtual time moves to the next deadline only when the
// test's rule says the task is waiting on the clock alone (never while an
// answer it waits for is on its way).
#pragma once

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "core/asio.hpp"
#include "core/async_test_util.hpp"
#include "core/clock.hpp"

namespace vexarin::swap::test {

template <typename T, typename Idle>
T drive(asio::io_context& io, core::VirtualClock& clock, core::Task<T> task, Idle waits_on_clock_only) {
    auto outcome = core::test::spawn(io, std::move(task));
    // Only a broken task takes this long: the loopback answers in microseconds.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (outcome->pending() && std::chrono::steady_clock::now() < give_up) {
        io.restart();
        io.run_one_for(std::chrono::milliseconds(1));
        core::VirtualClock::run_ready(io);
        if (outcome->pending() && waits_on_clock_only(clock)) {
            if (const auto next = clock.next_deadline()) {
                clock.advance_to(*next);
                core::VirtualClock::run_ready(io);
            }
        }
    }
    if (outcome->pending()) throw std::runtime_error("the task never finished");
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

}  // namespace vexarin::swap::test
