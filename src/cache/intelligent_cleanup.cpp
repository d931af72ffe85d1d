/*
 * Logs that this cleanup is disabled and hands back a default result without touching any cache or
 * database.
 */
#include "cache/intelligent_cleanup.hpp"

#include "core/log.hpp"

namespace vexarin::cache {
namespace {

const core::Logger LOG{"vexarin::cache::mem_cache"};

}  // namespace

CleanupResult intelligent_cleanup() {
    LOG.info("ℹ️ [INTELLIGENT-CLEANUP] DISABLED - Using simple 1-minute cleanup only");
    return CleanupResult{};
}

}  // namespace vexarin::cache
