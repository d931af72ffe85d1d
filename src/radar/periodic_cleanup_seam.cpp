#include "radar/periodic_cleanup_seam.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "core/log.hpp"

namespace vexarin::radar {
namespace {

const core::Logger LOG{"vexarin::radar"};

std::mutex g_starter_mutex;
std::shared_ptr<const PeriodicCleanupStarter> g_starter;

}  // namespace

void set_periodic_cleanup_starter(PeriodicCleanupStarter starter) {
    auto next = starter ? std::make_shared<const PeriodicCleanupStarter>(std::move(starter)) : nullptr;
    std::shared_ptr<const PeriodicCleanupStarter> previous;
    {
        std::lock_guard lock(g_starter_mutex);
        previous = std::exchange(g_starter, std::move(next));
    }
    // The replaced starter goes away outside the lock.
}

void start_periodic_unified_cleanup() {
    std::shared_ptr<const PeriodicCleanupStarter> starter;
    {
        std::lock_guard lock(g_starter_mutex);
        starter = g_starter;
    }
    // Called without the lock, so a starter may register another one.
    if (!starter) {
        LOG.debug("🧹 [PERIODIC-CLEANUP] No periodic cleanup registered - nothing started");
        return;
    }
    try {
        (*starter)();
    } catch (const std::exception& e) {
        LOG.warn("❌ [PERIODIC-CLEANUP] Failed to start periodic cleanup: {}", e.what());
    }
}

}  // namespace vexarin::radar
