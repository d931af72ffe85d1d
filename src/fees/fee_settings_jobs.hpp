// The fee settings' write (database_pool/job.hpp): it forgets the cached global
// settings.
#pragma once

#include <string_view>

#include "database/fee_settings_save.hpp"
#include "database_pool/job.hpp"
#include "model/trading_config.hpp"

namespace vexarin::fees::jobs {

using database_pool::CacheScope;
using database_pool::JobContext;
using database_pool::Worker;
using database_pool::prefixed;

// The three fee settings of row 1 alone (database/fee_settings_save.hpp).
struct SaveFeeSettings {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "SaveFeeSettings";
    using Answer = void;
    model::GlobalTradingConfig config;
    CacheScope cache_scope() const { return CacheScope{.global_config = true}; }
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Save fee settings failed: ", database::save_fee_settings(c.db, config));
    }
};

}  // namespace vexarin::fees::jobs
