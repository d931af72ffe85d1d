// The one lock around every change of the stored global trading settings: the
// whole-configuration save with its trading-mode switch, and the save of the
// fee settings alone. Holding it across a read and the write that follows
// keeps one change from undoing another that landed in between.
//
//   auto guard = co_await database_pool::global_settings_lock().lock();
//
// Waiters are served in arrival order. Readers of the settings never take it.
#pragma once

#include "core/async_mutex.hpp"

namespace vexarin::database_pool {

core::AsyncMutex& global_settings_lock();

}  // namespace vexarin::database_pool
