/*
 * Keeps the starter in a slot of the shared radar state and runs it synchronously, so a slow
 * starter holds up its caller.
 */
#include "radar/periodic_cleanup_seam.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "core/log.hpp"
#include "core/slot.hpp"
#include "radar/radar_state.hpp"

namespace vexarin::radar {
namespace {

const core::Logger LOG{"vexarin::radar"};

core::Slot<const PeriodicCleanupStarter>& starter_slot() {
    return radar_state().periodic_cleanup_starter;
}

}  // namespace

void set_periodic_cleanup_starter(PeriodicCleanupStarter starter) {
    // An empty function becomes null, which the start below reads as none registered.
    starter_slot().set(starter ? std::make_shared<const PeriodicCleanupStarter>(std::move(starter)) : nullptr);
}

void start_periodic_unified_cleanup() {
    // The local pointer keeps the starter alive through the call, even if it replaces itself in
    // the slot.
    const std::shared_ptr<const PeriodicCleanupStarter> starter = starter_slot().get();
    // Called without the slot's lock, so a starter may register another one.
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
