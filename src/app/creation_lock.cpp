#include "app/creation_lock.hpp"

#include "core/process_state.hpp"

namespace vexarin::app {

core::AsyncMutex& app_creation_lock() {
    struct Lock {
        core::AsyncMutex mutex;
    };
    return core::state<Lock>().mutex;
}

}  // namespace vexarin::app
