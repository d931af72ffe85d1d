#include "app/creation_lock.hpp"

namespace vexarin::app {

core::AsyncMutex& app_creation_lock() {
    static core::AsyncMutex lock;
    return lock;
}

}  // namespace vexarin::app
