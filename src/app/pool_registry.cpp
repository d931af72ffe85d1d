#include "app/pool_registry.hpp"

#include <mutex>
#include <utility>

#include "app/state.hpp"
#include "core/log.hpp"
#include "core/process_state.hpp"

namespace vexarin::app {
namespace {

const core::Logger LOG{"vexarin::app::pool_registry"};

// Held across the look-up and the creation, so that two starts racing each
// other cannot both find the slot empty.
std::mutex& registry_mutex() {
    struct Lock {
        std::mutex mutex;
    };
    return core::state<Lock>().mutex;
}

}  // namespace

core::Result<std::shared_ptr<database_pool::DatabasePool>> open_shared_pool(const std::filesystem::path& path,
                                                                            database_pool::PoolServices services) {
    std::lock_guard lock(registry_mutex());
    if (auto existing = state::get_db_pool_clone()) {
        LOG.info("♻️ [APP-INIT] Reusing the registered database pool");
        return existing;
    }
    auto created = database_pool::DatabasePool::create(path, std::move(services));
    if (!created) return created.take_error();
    state::set_db_pool_global(*created);
    LOG.info("✅ [APP-INIT] Database pool stored globally - available for all components");
    return created;
}

}  // namespace vexarin::app
