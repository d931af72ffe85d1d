// The trading configuration as the settings page reads it
// (database_pool/job.hpp).
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "database/database.hpp"
#include "database_pool/job.hpp"

namespace vexarin::manual::jobs {

using database_pool::CacheScope;
using database_pool::JobContext;
using database_pool::Worker;
using database_pool::failed;

// The stored trading configuration as the front end shows it. A write: when
// no settings row is stored, reading writes the default one.
struct GetTradingConfiguration {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "GetTradingConfiguration";
    using Answer = core::Json;
    CacheScope cache_scope() const { return CacheScope{.global_config = true}; }
    core::Result<Answer> run(JobContext& c) {
        auto config = c.db.get_trading_configuration();
        if (!config) return failed<Answer>("Get trading configuration failed: ", config.take_error());
        return database::trading_configuration_document(*config);
    }
};

}  // namespace vexarin::manual::jobs
