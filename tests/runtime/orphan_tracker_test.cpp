#include "runtime/orphan_tracker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/oneshot.hpp"

namespace vexarin::runtime::test {
namespace {

using namespace std::chrono_literals;

class OrphanTrackerTest : public ::testing::Test {
protected:
    void run_ready() { core::VirtualClock::run_ready(io_); }

    core::VirtualClock clock_;
    asio::io_context io_;
};

TEST_F(OrphanTrackerTest, ASecondInstallationFailsAndStartsNoSecondSweep) {
    OrphanTrackerCell cell;
    ASSERT_TRUE(cell.initialize(io_.get_executor(), clock_));
    auto tracker = cell.tracker();
    ASSERT_TRUE(tracker);
    run_ready();
    EXPECT_EQ(tracker->sweeps(), 1u);  // the first sweep at once

    auto again = cell.initialize(io_.get_executor(), clock_);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Tracker already initialized");
    EXPECT_EQ(cell.tracker(), tracker);

    run_ready();
    EXPECT_EQ(clock_.sleepers(), 1u);
    clock_.run_for(io_, 3 * ORPHAN_SWEEP_PERIOD);
    EXPECT_EQ(tracker->sweeps(), 4u);  // one sweep a minute, from one task
    EXPECT_EQ(clock_.sleepers(), 1u);
}

TEST_F(OrphanTrackerTest, HandedOverTasksRunToTheirEnd) {
    OrphanTrackerCell cell;
    ASSERT_TRUE(cell.initialize(io_.get_executor(), clock_));

    // Tasks that outlive several sweeps: each waits for its own release.
    constexpr int kTasks = 50;
    std::vector<core::OneshotSender<void>> releases;
    auto ended = std::make_shared<int>(0);
    for (int i = 0; i < kTasks; ++i) {
        auto [release, released] = core::oneshot<void>();
        releases.push_back(std::move(release));
        auto task = [](core::OneshotReceiver<void> wait, std::shared_ptr<int> count) -> core::Task<void> {
            (void)co_await wait.receive();
            ++*count;
        }(std::move(released), ended);
        BackgroundTask handle = spawn_background(io_.get_executor(), std::move(task));
        if (i % 2 == 0) {
            register_metadata_task_global("metadata " + std::to_string(i), std::move(handle));
        } else {
            register_background_task_global(std::move(handle));
        }
    }
    clock_.run_for(io_, 5 * ORPHAN_SWEEP_PERIOD);
    EXPECT_EQ(*ended, 0);

    for (auto& release : releases) release.send();
    run_ready();

    EXPECT_EQ(*ended, kTasks);
    EXPECT_EQ(cell.tracker()->cleaned_count(), 0u);
}

TEST_F(OrphanTrackerTest, AHandleSaysWhenItsTaskHasEnded) {
    auto [release, released] = core::oneshot<void>();
    BackgroundTask handle = spawn_background(io_.get_executor(), [](core::OneshotReceiver<void> wait) -> core::Task<void> {
        (void)co_await wait.receive();
    }(std::move(released)));
    run_ready();
    EXPECT_FALSE(handle.is_finished());

    release.send();
    run_ready();
    EXPECT_TRUE(handle.is_finished());
}

TEST_F(OrphanTrackerTest, TheProcessTrackerIsInstalledOnce) {
    ASSERT_TRUE(initialize_orphan_tracker(io_.get_executor(), clock_));
    auto tracker = orphan_tracker();
    ASSERT_TRUE(tracker);

    auto again = initialize_orphan_tracker(io_.get_executor(), clock_);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Tracker already initialized");
    EXPECT_EQ(orphan_tracker(), tracker);
    run_ready();
    EXPECT_EQ(clock_.sleepers(), 1u);
}

}  // namespace
}  // namespace vexarin::runtime::test
