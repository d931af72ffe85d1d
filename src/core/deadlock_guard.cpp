#include "core/deadlock_guard.hpp"

#include "core/log.hpp"

namespace vexarin::core {

namespace {
const Logger LOG{"vexarin::core::sync"};
}

void log_deadlock_prevented(std::string_view what) { LOG.warn("🚨 DEADLOCK PREVENTED: {}", what); }

}  // namespace vexarin::core
