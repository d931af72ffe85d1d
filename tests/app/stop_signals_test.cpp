// The stop signals as the run uses them: a signal wakes the waiting side, and
// once ignored (or once the run's instance is gone) both signals stay
// SIG_IGN; no path puts the default action, which kills, back.
#include "app/stop_signals.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <optional>

namespace vexarin::app {
namespace {

using namespace std::chrono_literals;

class StopSignalsTest : public ::testing::Test {
protected:
    // The test program's own dispositions come back after each case.
    void SetUp() override {
        for (std::size_t i = 0; i < StopSignals::kSignals.size(); ++i) {
            ::sigaction(StopSignals::kSignals[i], nullptr, &saved_[i]);
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < StopSignals::kSignals.size(); ++i) {
            ::sigaction(StopSignals::kSignals[i], &saved_[i], nullptr);
        }
    }

    static bool ignored(int signal) {
        struct sigaction current {};
        ::sigaction(signal, nullptr, &current);
        return current.sa_handler == SIG_IGN;
    }

    // A wait started on `io` and run as far as it goes without blocking.
    static std::shared_ptr<std::optional<bool>> start_wait(asio::io_context& io, StopSignals& signals) {
        auto woke = std::make_shared<std::optional<bool>>();
        asio::co_spawn(
            io,
            [&signals, woke]() -> core::Task<void> {
                auto waiting = signals.wait();
                *woke = co_await std::move(waiting);
            },
            asio::detached);
        io.poll();
        return woke;
    }

    std::array<struct sigaction, 2> saved_{};
};

TEST_F(StopSignalsTest, EachSignalWakesTheWaitingSide) {
    asio::io_context io;
    auto signals = StopSignals::install(io.get_executor());
    ASSERT_TRUE(signals) << signals.error();
    for (const int signal : StopSignals::kSignals) {
        SCOPED_TRACE(signal);
        auto woke = start_wait(io, **signals);
        ASSERT_FALSE(woke->has_value()) << "no signal yet";
        ASSERT_EQ(std::raise(signal), 0);
        // Bounded only so a failure ends the case; the wake-up is there already.
        io.run_for(30s);
        io.restart();
        EXPECT_EQ(*woke, std::optional<bool>(true));
    }
}

TEST_F(StopSignalsTest, AfterIgnoreBothSignalsAreIgnoredAndWakeNothing) {
    asio::io_context io;
    auto signals = StopSignals::install(io.get_executor());
    ASSERT_TRUE(signals) << signals.error();
    auto woke = start_wait(io, **signals);
    StopSignals::ignore();
    for (const int signal : StopSignals::kSignals) {
        EXPECT_TRUE(ignored(signal)) << signal;
        ASSERT_EQ(std::raise(signal), 0);
    }
    io.poll();
    EXPECT_FALSE(woke->has_value()) << "an ignored signal woke the wait";
}

TEST_F(StopSignalsTest, TheEndOfTheRunLeavesBothSignalsIgnored) {
    {
        asio::io_context io;
        auto signals = StopSignals::install(io.get_executor());
        ASSERT_TRUE(signals) << signals.error();
        for (const int signal : StopSignals::kSignals) EXPECT_FALSE(ignored(signal)) << signal;
    }
    for (const int signal : StopSignals::kSignals) {
        EXPECT_TRUE(ignored(signal)) << signal;
        // The default action would end this test program here.
        ASSERT_EQ(std::raise(signal), 0);
    }
}

}  // namespace
}  // namespace vexarin::app
