// The back-testing optimiser's state, handed to its commands as managed state:
// one slot behind an async lock, empty until the commands fill it.
#pragma once

#include <memory>

#include "core/async_mutex.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::services {

struct OptimizerState {
    core::Mutex<std::shared_ptr<database_pool::DatabasePool>> pool;
};

}  // namespace vexarin::services
