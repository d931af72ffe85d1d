// The short names the benchmarks give the project's namespaces.
#pragma once

#include <filesystem>

namespace vexarin {
namespace core {}
namespace model {}
namespace database {}
namespace database_pool {}
namespace cache {}
namespace trades {}
}  // namespace vexarin

namespace fs = std::filesystem;
namespace core = vexarin::core;
namespace model = vexarin::model;
namespace db = vexarin::database;
namespace dp = vexarin::database_pool;
namespace cache = vexarin::cache;
namespace trades = vexarin::trades;
