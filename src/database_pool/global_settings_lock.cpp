#include "database_pool/global_settings_lock.hpp"

namespace vexarin::database_pool {

core::AsyncMutex& global_settings_lock() {
    static core::AsyncMutex lock;
    return lock;
}

}  // namespace vexarin::database_pool
