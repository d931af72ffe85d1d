// The swap path's attempt recorder is the process's one buy attempt tracker
// once the swap subsystem is installed: what the real and simulation buys
// record is what the buy scan reads.
#include <gtest/gtest.h>

#include <memory>

#include "app/swap_wiring.hpp"
#include "strategy/buy_cooldown.hpp"
#include "swap/buy_attempts.hpp"

namespace vexarin::app {
namespace {

TEST(BuyTrackerWiring, TheSwapPathsRecordIntoTheProcesssTracker) {
    swap::set_buy_attempt_recorder(nullptr);
    install_buy_attempt_tracker();
    EXPECT_EQ(swap::buy_attempt_recorder(), std::static_pointer_cast<swap::BuyAttemptRecorder>(strategy::buy_tracker()));

    asio::io_context io;
    const std::string mint = "WiringTestMint1111111111111111111111111111";
    asio::co_spawn(io, swap::record_buy_attempt(mint, {.kind = swap::BuyAttemptResult::Kind::error, .error = "x"}),
                   asio::detached);
    io.run();
    EXPECT_FALSE(strategy::buy_tracker()->check(mint)) << "the recorded error holds the token";
    swap::set_buy_attempt_recorder(nullptr);
}

}  // namespace
}  // namespace vexarin::app
