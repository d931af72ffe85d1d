// Building the pool (all or nothing) and the write channel's health
// monitor, driven in virtual time.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "database_pool/cleanup_jobs.hpp"
#include "database_pool/pool.hpp"
#include "support/temp_home.hpp"

namespace vexarin::database_pool::test {
namespace {

using namespace std::chrono_literals;
using core::LogCapture;
using core::LogLevel;

// The fixture runs the pool's tasks on io_ and takes time from clock_, so nothing on that executor
// moves until a test calls run_ready or run_for.
class PoolLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override { database::forget_schema_setups_for_testing(); }

    // The result is returned unchecked, so that a test of a failing build can look at the error
    // itself.
    core::Result<std::shared_ptr<DatabasePool>> create(const std::filesystem::path& path) {
        PoolServices services;
        services.executor = io_.get_executor();
        services.clock = &clock_;
        return DatabasePool::create(path, std::move(services));
    }

    // EXPECT is used because a gtest ASSERT cannot return from a function with a value; a failed
    // build gives nullptr, so each caller asserts the pool before using it.
    std::shared_ptr<DatabasePool> create_ok() {
        auto pool = create(home_.path() / "vexarin.db");
        EXPECT_TRUE(pool) << pool.error();
        return pool ? std::move(*pool) : nullptr;
    }

    // The monitor's lines so far ("LEVEL message").
    std::vector<std::string> monitor_lines() const {
        std::vector<std::string> out;
        for (const auto& r : capture_.records()) {
            // The monitor's lines are picked by their symbols, so the writer's 🚀 start line, which
            // may come at another moment, never enters the comparison.
            if (r.message.find("💚") == std::string::npos && r.message.find("🚨") == std::string::npos &&
                r.message.find("🛑") == std::string::npos) {
                continue;
            }
            out.push_back(std::string(core::log_level_name(r.level)) + " " + r.message);
        }
        return out;
    }

    static std::vector<std::string> healthy(int times) {
        return std::vector<std::string>(times, "DEBUG 💚 Database write worker channel is healthy");
    }

    // Debug level is needed because the healthy lines are logged as DEBUG. Declared first, the
    // capture is destroyed last, after io_ and what it still holds.
    LogCapture capture_{LogLevel::Debug};
    testing::TempHome home_;
    core::VirtualClock clock_;
    asio::io_context io_;
};

TEST_F(PoolLifecycleTest, AFileThatCannotBeOpenedStartsNothing) {
    std::filesystem::create_directories(home_.path() / "a-directory");
    const std::vector<std::filesystem::path> unopenable = {
        home_.path() / "a-directory",                 // a directory, not a file
        home_.path() / "missing" / "vexarin.db",      // in a directory that does not exist
    };
    // Both paths must fail with a text, and the checks after the loop cover the two attempts
    // together.
    for (const auto& path : unopenable) {
        auto pool = create(path);
        ASSERT_FALSE(pool) << path;
        EXPECT_FALSE(pool.error().empty());
    }
    EXPECT_FALSE(capture_.contains("🚀 Database write worker started"));
    // No ready handler and no sleeper on the clock mean that the monitor was never started either.
    EXPECT_EQ(core::VirtualClock::run_ready(io_), 0u) << "a task was started";
    EXPECT_EQ(clock_.sleepers(), 0u);
}

TEST_F(PoolLifecycleTest, BuildingLogsOnlyTheWriteWorkersStartLine) {
    auto pool = create_ok();
    ASSERT_TRUE(pool);
    // A round trip through the writer: its start line is written by then.
    auto rx = pool->submit(ExecuteCustomQuery{"SELECT 1 AS one"});
    ASSERT_TRUE(rx);
    // The reply is polled without a time limit, and the thread yields between tries so that the
    // writer can run.
    auto reply = [&] {
        for (;;) {
            if (auto r = rx->try_receive()) return std::move(*r);
            std::this_thread::yield();
        }
    }();
    ASSERT_TRUE(reply && *reply);
    std::vector<std::string> pool_records;
    for (const auto& r : capture_.records()) {
        // rfind with position 0 is a prefix test. DEBUG records are left out, so the exact
        // comparison below covers every louder line from the pool's targets.
        if (r.target.rfind("vexarin::database_pool", 0) == 0 && r.level != LogLevel::Debug) {
            pool_records.push_back(std::string(core::log_level_name(r.level)) + " " + r.message);
        }
    }
    EXPECT_EQ(pool_records, std::vector<std::string>{"INFO 🚀 Database write worker started"});
}

TEST_F(PoolLifecycleTest, TheMonitorReportsHealthAtOnceAndEveryThirtySeconds) {
    auto pool = create_ok();
    ASSERT_TRUE(pool);
    // No virtual time has passed here, so this line comes from the first check and not from the
    // interval.
    core::VirtualClock::run_ready(io_);
    EXPECT_EQ(monitor_lines(), healthy(1));
    // At 29 s the second check is not yet due; the next step reaches 30 s exactly.
    clock_.run_for(io_, 29s);
    EXPECT_EQ(monitor_lines(), healthy(1));
    clock_.run_for(io_, 1s);
    EXPECT_EQ(monitor_lines(), healthy(2));
    // The checks at 60 s and 90 s add two lines to the two already there.
    clock_.run_for(io_, 60s);
    EXPECT_EQ(monitor_lines(), healthy(4));
}

TEST_F(PoolLifecycleTest, TheMonitorReportsAnEndedWriteWorkerOnceAndStops) {
    auto pool = create_ok();
    ASSERT_TRUE(pool);
    core::VirtualClock::run_ready(io_);
    // The monitor is asleep when the worker ends, so the alarm comes with its next check at 30 s.
    pool->stop_write_worker_for_testing();
    clock_.run_for(io_, 30s);
    auto expected = healthy(1);
    expected.insert(expected.end(), {
                                        "ERROR 🚨 CRITICAL: Database write worker channel is CLOSED!",
                                        "ERROR 🚨 This will cause 'Database operation cancelled' errors",
                                        "ERROR 🚨 Application may need to be restarted",
                                        "WARN 🛑 Database write worker health monitor stopped",
                                    });
    EXPECT_EQ(monitor_lines(), expected);
    EXPECT_EQ(clock_.sleepers(), 0u) << "the monitor still runs";
    // Ten more intervals pass, and a monitor that was still looping would repeat the alarm.
    clock_.run_for(io_, 5min);
    EXPECT_EQ(monitor_lines(), expected);
}

TEST_F(PoolLifecycleTest, TheMonitorEndsWithThePool) {
    auto pool = create_ok();
    ASSERT_TRUE(pool);
    core::VirtualClock::run_ready(io_);
    // This drops the test's only handle; a monitor that owned the pool would keep it alive and go
    // on reporting healthy.
    pool.reset();  // its workers end with it, by design: no alarm
    clock_.run_for(io_, 5min);
    EXPECT_EQ(monitor_lines(), healthy(1));
    EXPECT_EQ(clock_.sleepers(), 0u) << "the monitor outlived its pool";
    EXPECT_EQ(core::VirtualClock::run_ready(io_), 0u);
}

}  // namespace
}  // namespace vexarin::database_pool::test
