// The one database pool of the process, as the application start-up gets it:
// the pool already registered in the global slot when there is one, else a
// new pool that is then registered for every component to find
// (app::state::get_db_pool_clone). A second start of the application object
// reuses the pool instead of opening two more connections on the same file.
#pragma once

#include <filesystem>
#include <memory>

#include "core/result.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::app {

// The registered pool, or one created on `path` with `services` and
// registered. A registered pool is reused whatever file it was opened on.
// Calls are serialised, so two starts at once still build one pool. A
// creation error is returned and nothing is registered.
core::Result<std::shared_ptr<database_pool::DatabasePool>> open_shared_pool(const std::filesystem::path& path,
                                                                            database_pool::PoolServices services);

}  // namespace vexarin::app
