// What a buy may spend and what it holds: the reservations against the
// balance the realtime snapshot computes (summing them before it reads the
// store), one check at a time.
#include "balances/buy_reservations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "balances/snapshot_calculation.hpp"
#include "core/async_test_util.hpp"
#include "core/clock.hpp"
#include "core/oneshot.hpp"

namespace vexarin::balances {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class BuyReservationsTest : public ::testing::Test {
protected:
    // The snapshot's own computation over a store that holds `balance` SOL in
    // simulation, with no trade; the next read of the store can be held.
    AvailableSol available(double balance) {
        BalanceSources sources;
        sources.read_figures = [this, balance]() -> core::Task<core::Result<database::BalanceFigures>> {
            if (hold_) {
                auto hold = std::move(*hold_);
                hold_.reset();
                ++held_;
                (void)co_await hold.receive();
                --held_;
            }
            database::BalanceFigures figures;
            figures.trading_mode = "simulation";
            figures.initial_balance = balance;
            co_return figures;
        };
        sources.reserved = [this] { return reservations_.reserved(); };
        sources.now_millis = [] { return std::int64_t{1'700'000'000'000}; };
        return [sources]() -> core::Task<core::Result<double>> {
            auto computing = calculate_balance_snapshot(sources, ManualUpdate{});
            auto snapshot = co_await std::move(computing);
            if (!snapshot) co_return snapshot.take_error();
            co_return snapshot->available_sol;
        };
    }
    core::OneshotSender<void> hold_next_read() {
        auto [release, hold] = core::oneshot<void>();
        hold_.emplace(std::move(hold));
        return std::move(release);
    }
    template <typename T>
    T finish(core::Task<T> task) {
        auto outcome = core::test::spawn(io_, std::move(task));
        core::VirtualClock::run_ready(io_);
        EXPECT_TRUE(outcome->finished());
        if (outcome->error) std::rethrow_exception(outcome->error);
        return std::move(*outcome->value);
    }

    asio::io_context io_;
    BuyReservations reservations_;
    std::optional<core::OneshotReceiver<void>> hold_;
    int held_ = 0;
};

// Two buys at once against one balance: the first is held inside its check,
// its balance read and the reservations summed, while the second asks. The
// second waits for the first to add its own, so only what the balance holds
// is granted, and nothing that fits is refused.
TEST_F(BuyReservationsTest, TwoBuysAtOnceGetOnlyWhatTheBalanceHolds) {
    struct Case {
        const char* name;
        double first;
        double second;
        bool second_granted;
    };
    const std::vector<Case> cases{
        {"1.5 and 1.5 SOL of 2 SOL", 1.5, 1.5, false},
        {"1.5 and 0.5 SOL of 2 SOL", 1.5, 0.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::OneshotSender<void> release = hold_next_read();
        auto first = core::test::spawn(io_, reservations_.reserve(available(2.0), c.first));
        core::VirtualClock::run_ready(io_);
        ASSERT_EQ(held_, 1) << "the first check reads the balance";
        auto second = core::test::spawn(io_, reservations_.reserve(available(2.0), c.second));
        core::VirtualClock::run_ready(io_);
        EXPECT_TRUE(second->pending()) << "the second check waits for the first";

        release.send();
        core::VirtualClock::run_ready(io_);
        ASSERT_TRUE(first->finished() && second->finished());
        ASSERT_TRUE(*first->value) << first->value->error();
        EXPECT_EQ(static_cast<bool>(*second->value), c.second_granted);
        if (!c.second_granted) {
            EXPECT_EQ(second->value->error(), "Insufficient balance: available 0.5 SOL, required 1.5 SOL");
        }
        EXPECT_DOUBLE_EQ(reservations_.reserved(), c.first + (c.second_granted ? c.second : 0.0));
        EXPECT_DOUBLE_EQ(*finish(available(2.0)()), 2.0 - reservations_.reserved()) << "what every view shows";
        first->value.reset();
        second->value.reset();
        EXPECT_DOUBLE_EQ(reservations_.reserved(), 0.0) << "released with the buys";
    }
}

// A buy whose booked figures come after its swap makes its reservation
// those: less at once, more only when the balance holds the difference.
TEST_F(BuyReservationsTest, AReservationIsMadeWhatTheBuyBooked) {
    struct Case {
        const char* name;
        double booked;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases{
        {"less than reserved", 0.75, std::nullopt},
        {"more, within the balance", 1.9, std::nullopt},
        {"the whole balance", 2.0, std::nullopt},
        {"beyond the balance", 2.25, "Insufficient balance: available 1 SOL, required 1.25 SOL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::Result<BuyReservation> held = finish(reservations_.reserve(available(2.0), 1.0));
        ASSERT_TRUE(held) << held.error();
        const core::Status resized = finish(reservations_.resize(*held, available(2.0), c.booked));
        EXPECT_EQ(resized ? std::nullopt : std::optional<std::string>(resized.error()), c.refusal);
        EXPECT_DOUBLE_EQ(held->amount_sol(), c.refusal ? 1.0 : c.booked) << "refused, it keeps what it held";
        EXPECT_DOUBLE_EQ(reservations_.reserved(), held->amount_sol());
    }
    EXPECT_DOUBLE_EQ(reservations_.reserved(), 0.0);
}

// To the lamport: what the balance's arithmetic leaves below half a lamport
// is no money; no balance, or no number, allows nothing.
TEST(BuyRefusal, ABuyFitsTheBalanceToTheLamport) {
    struct Case {
        double available;
        double cost;
        bool fits;
    };
    const std::vector<Case> cases{
        {3.973941315, 3.973941315, true},
        {3.973941314, 3.973941315, false},
        {0.1 + 0.2, 0.3, true},
        {0.0, 0.0, true},
        {kNaN, 0.1, false},
        {1.0, kNaN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.available << " for " << c.cost);
        EXPECT_EQ(!buy_refusal(c.available, c.cost), c.fits);
    }
    EXPECT_EQ(buy_refusal(-0.5, 0.25), "Insufficient balance: available 0 SOL, required 0.25 SOL");
}

// The available balance every view shows is what a buy may spend: in both
// modes the balance less what the buys under way reserved.
TEST(SpendableBalance, EveryModeShowsItsBalanceLessTheReservations) {
    struct Case {
        const char* mode;
        double reserved;
        double available;
    };
    const std::vector<Case> cases{
        {"simulation", 0.0, 2.0},
        {"simulation", 0.5, 1.5},
        {"real", 0.5, 1.5},
        {"real", 2.5, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mode << ", " << c.reserved << " reserved");
        database::BalanceFigures figures;
        figures.trading_mode = c.mode;
        figures.initial_balance = 2.0;
        const model::RealtimeBalanceSnapshot s = compute_snapshot(figures, nullptr, {}, 0, c.reserved);
        EXPECT_DOUBLE_EQ(s.available_sol, c.available);
        EXPECT_DOUBLE_EQ(s.total_sol, 2.0) << "a reservation is no loss";
    }
}

}  // namespace
}  // namespace vexarin::balances
