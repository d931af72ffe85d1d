/*
 * Hands callers one shared mutex kept in process state.
 */
#include "database_pool/global_settings_lock.hpp"

#include "core/process_state.hpp"

namespace vexarin::database_pool {

core::AsyncMutex& global_settings_lock() {
    struct Lock {
        core::AsyncMutex mutex;
    };
    // Lock is local to this function, so no other code can name this state.
    return core::state<Lock>().mutex;
}

}  // namespace vexarin::database_pool
