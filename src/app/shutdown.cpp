#include "app/shutdown.hpp"

#include "app/state.hpp"
#include "core/log.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::app {
namespace {
const core::Logger LOG{"vexarin::app::shutdown"};
}

void shut_down_in_order(boost::asio::thread_pool& runtime) {
    LOG.info("🛑 [SHUTDOWN] Stopping the feed and the background tasks");
    runtime.stop();
    runtime.join();
    // The slot holds the pool whatever the state of the application object.
    if (auto pool = state::get_db_pool_clone()) {
        LOG.info("💾 [SHUTDOWN] Serving the queued database requests");
        pool->close();
        LOG.info("✅ [SHUTDOWN] Database closed");
    }
    LOG.info("👋 [SHUTDOWN] Agent stopped");
}

}  // namespace vexarin::app
