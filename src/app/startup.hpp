// The start-up task, started once by the setup hook on the runtime.
#pragma once

#include <memory>

#include "core/asio.hpp"

namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::app {

core::Task<void> start_up(std::shared_ptr<shell::AppHandle> app);

}  // namespace vexarin::app
