/*
 * Builds neighbours whose two callbacks look up the pool and the app handle at each call, not at
 * construction.
 */
#include "database_pool/deletion_neighbours.hpp"

#include "app/state.hpp"
#include "database_pool/pool_access.hpp"

namespace vexarin::database_pool {

DeletionNeighbours registered_deletion_neighbours() {
    DeletionNeighbours n;
    n.pool = [] { return get_db_pool_safe(); };
    n.app_handle = [] { return app::state::get_app_handle_clone(); };
    return n;
}

}  // namespace vexarin::database_pool
