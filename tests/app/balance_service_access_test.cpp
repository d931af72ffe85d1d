// The patient lookup of the application object's balance ledger, in virtual
// time: how long it tries for each reason it finds nothing, and that a lock
// released between two tries hands the ledger over at the next one.
#include "app/balance_service_access.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/state.hpp"
#include "app/vexarin_app.hpp"
#include "core/async_test_util.hpp"
#include "core/clock.hpp"

namespace vexarin::app {
namespace {

using namespace std::chrono_literals;

// The lookup only copies the reference; a pointer aliasing a plain owner stands in for the ledger.
std::shared_ptr<balances::BalanceService> fake_ledger() {
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<balances::BalanceService>(owner, reinterpret_cast<balances::BalanceService*>(owner.get()));
}

class BalanceServiceAccessTest : public ::testing::Test {
protected:
    void TearDown() override { state::set_app(nullptr); }

    SharedApp app_with(std::shared_ptr<balances::BalanceService> ledger) {
        auto app = std::make_shared<core::Mutex<VexarinApp>>();
        if (auto g = app->try_lock()) (*g)->balance_service = std::move(ledger);
        state::set_app(app);
        return app;
    }

    asio::io_context io_;
    core::VirtualClock clock_;
};

TEST_F(BalanceServiceAccessTest, TriesThreeTimesForEachReasonAndGivesNothing) {
    const struct {
        const char* name;
        bool with_app;
        bool held;
        core::Clock::duration tried_for;
    } cases[] = {
        {"no application object", false, false, 100ms},          // two pauses
        {"no ledger in it", true, false, 100ms},                  // two pauses
        {"its lock held throughout", true, true, 700ms},          // three lock waits and two pauses
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state::set_app(nullptr);
        SharedApp app = c.with_app ? app_with(nullptr) : nullptr;
        std::optional<core::Mutex<VexarinApp>::Guard> held;
        if (c.held) held = app->try_lock();
        const auto start = clock_.now();
        auto outcome = core::test::spawn(io_, get_balance_service(clock_));
        core::VirtualClock::run_ready(io_);
        while (outcome->pending()) {
            auto next = clock_.next_deadline();
            ASSERT_TRUE(next);
            clock_.advance_to(*next);
            core::VirtualClock::run_ready(io_);
        }
        EXPECT_EQ(*outcome->value, nullptr);
        EXPECT_EQ(clock_.now() - start, c.tried_for);
    }
}

TEST_F(BalanceServiceAccessTest, ALockReleasedBetweenTwoTriesHandsTheLedgerOver) {
    auto ledger = fake_ledger();
    SharedApp app = app_with(ledger);
    auto held = app->try_lock();
    ASSERT_TRUE(held);
    const auto start = clock_.now();
    auto outcome = core::test::spawn(io_, get_balance_service(clock_));
    core::VirtualClock::run_ready(io_);
    clock_.advance_to(start + BALANCE_SERVICE_LOCK_WAIT);  // the first try gives up
    core::VirtualClock::run_ready(io_);
    ASSERT_TRUE(outcome->pending());
    held.reset();
    clock_.advance_to(start + BALANCE_SERVICE_LOCK_WAIT + BALANCE_SERVICE_RETRY_PAUSE);
    core::VirtualClock::run_ready(io_);
    ASSERT_TRUE(outcome->finished());
    EXPECT_EQ(*outcome->value, ledger);
}

TEST_F(BalanceServiceAccessTest, AFreeObjectWithALedgerAnswersAtOnce) {
    auto ledger = fake_ledger();
    app_with(ledger);
    const auto start = clock_.now();
    auto outcome = core::test::spawn(io_, get_balance_service(clock_));
    core::VirtualClock::run_ready(io_);
    ASSERT_TRUE(outcome->finished());
    EXPECT_EQ(*outcome->value, ledger);
    EXPECT_EQ(clock_.now(), start);
}

}  // namespace
}  // namespace vexarin::app
