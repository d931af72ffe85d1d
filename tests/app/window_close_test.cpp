/*
 * Checks what a window's close request leaves behind: two time files in the config directory and a
 * changed record in the global feed manager. Each test seeds that record, asks for the close, then
 * runs the io_context, because the handler is handed an executor and its effects are read after
 * the run. A connected record is marked down and loses its last attempt; one already down keeps
 * its fields.
 */
#include "app/window_close.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <fstream>

#include "core/config_dir.hpp"
#include "feed/connection_manager.hpp"
#include "shell/headless_host.hpp"
#include "support/temp_home.hpp"

namespace vexarin::app {
namespace {

std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class WindowCloseTest : public ::testing::Test {
protected:
    void SetUp() override { core::reset_config_dir_cache_for_tests(); }
    // The manager is global to the process, so a default one is put back for the next test. The
    // try_lock also fails the test if something still holds the lock.
    void TearDown() override {
        core::reset_config_dir_cache_for_tests();
        auto g = feed::global_connection_manager().try_lock();
        ASSERT_TRUE(g);
        **g = feed::ConnectionManager{};
    }
    void set_manager(feed::ConnectionManager value) {
        auto g = feed::global_connection_manager().try_lock();
        ASSERT_TRUE(g);
        **g = std::move(value);
    }
    // Returns a copy, so the checks run without the lock. EXPECT is used because ASSERT needs a
    // void function.
    feed::ConnectionManager manager() {
        auto g = feed::global_connection_manager().try_lock();
        EXPECT_TRUE(g);
        return **g;
    }

    testing::TempHome home;
    asio::io_context io;
};

const auto kAttempt = core::Clock::time_point{} + std::chrono::hours(1);

TEST_F(WindowCloseTest, SplashCloseRecordsBothTimesAndMarksTheFeedDown) {
    set_manager({.is_connected = true, .last_attempt = kAttempt, .connection_id = 3});
    shell::HeadlessWindowHost windows;
    windows.set_event_listener([&](const std::string&, shell::WindowEvent event) {
        if (event == shell::WindowEvent::CloseRequested) on_window_close_requested(io.get_executor());
    });
    ASSERT_TRUE(windows.close(shell::kSplashWindow).ok());
    io.run();

    EXPECT_EQ(read(home.config_dir() / "last_shutdown.txt").size(), 10u);   // seconds
    EXPECT_EQ(read(home.config_dir() / "last_activity.txt").size(), 13u);   // milliseconds
    const auto m = manager();
    EXPECT_FALSE(m.is_connected);
    EXPECT_FALSE(m.last_attempt.has_value()) << "the next start must not wait";
    EXPECT_EQ(m.connection_id, 3u) << "the connection number is not touched";
    EXPECT_TRUE(windows.window(shell::kSplashWindow)->closed);
    EXPECT_FALSE(windows.window(shell::kMainWindow)->closed) << "the application keeps running";
}

TEST_F(WindowCloseTest, AlreadyDisconnectedRecordIsLeftAlone) {
    set_manager({.is_connected = false, .last_attempt = kAttempt, .connection_id = 2});
    on_window_close_requested(io.get_executor());
    // Both calls are made before the io_context runs, so one run carries out both, and the attempt
    // time must survive them.
    on_window_close_requested(io.get_executor());  // two windows in quick succession
    io.run();
    const auto m = manager();
    EXPECT_EQ(m.connection_id, 2u);
    EXPECT_EQ(m.last_attempt, kAttempt);
    EXPECT_TRUE(std::filesystem::exists(home.config_dir() / "last_shutdown.txt"));
}

}  // namespace
}  // namespace vexarin::app
