// The one lock under which the application object is looked for, created,
// started and registered. The start-up task, init_app and setup_application
// all hold it from the look-up in the registry to the registration, so a
// second caller waits for the first and then finds the object it registered:
// the process never starts a second feed connection, pool or checker.
//
//   auto creating = co_await app_creation_lock().lock();
//   if (state::get_app_clone()) co_return;   // someone else made it
//   ... new, start, state::set_app(...)
#pragma once

#include "core/async_mutex.hpp"

namespace vexarin::app {

core::AsyncMutex& app_creation_lock();

}  // namespace vexarin::app
