// The radar's start reaches the periodic cleanup through the registration
// point app/ fills (only the first start counts), and the application start
// finds its cache cleanup.
#include "app/cleanup_wiring.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/background_tasks.hpp"
#include "app/system_runtime.hpp"
#include "core/log.hpp"
#include "radar/periodic_cleanup_seam.hpp"
#include "services/periodic_cleanup.hpp"

namespace vexarin::app {
namespace {

TEST(CleanupWiring, TheRadarsStartStartsThePeriodicCleanupOnce) {
    asio::io_context io;
    install_periodic_cleanup(system_runtime(io.get_executor()));
    ASSERT_FALSE(services::periodic_cleanup().started());
    core::LogCapture log;
    radar::start_periodic_unified_cleanup();
    radar::start_periodic_unified_cleanup();
    EXPECT_TRUE(services::periodic_cleanup().started());
    EXPECT_TRUE(log.contains("🕐 [PERIODIC-CLEANUP] 🚀 Starting SIMPLE cleanup system with new rules"));
    EXPECT_TRUE(log.contains(" [PERIODIC-CLEANUP]  Already started - ignoring duplicate call"));
    EXPECT_FALSE(log.contains("No periodic cleanup registered"));
    // The application start's cache cleanup is registered too.
    EXPECT_TRUE(startup_unified_cleanup());
    radar::set_periodic_cleanup_starter(nullptr);
    set_startup_unified_cleanup(nullptr);
}

}  // namespace
}  // namespace vexarin::app
