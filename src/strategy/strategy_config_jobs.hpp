// A strategy's stored parameters, read and written, and the choice of the
// active strategy (database_pool/job.hpp). None changes a row the read caches
// hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database/database.hpp"
#include "database_pool/job.hpp"
#include "model/trading_config.hpp"

namespace vexarin::strategy::jobs {

using database_pool::JobContext;
using database_pool::Worker;
using database_pool::prefixed;

struct GetStrategyConfig {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetStrategyConfig";
    using Answer = std::optional<model::StrategyParameters>;
    std::string strategy;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get strategy config failed: ", c.db.get_strategy_config(strategy));
    }
};

// Creates or replaces the strategy's row (keeping an existing row's creation time).
struct SaveStrategyConfig {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "SaveStrategyConfig";
    static constexpr bool keeps_read_caches = true;
    using Answer = void;
    std::string strategy;
    model::StrategyParameters params;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Save strategy config failed: ", c.db.save_strategy_config(strategy, params));
    }
};

// Stores `strategy` as the one active-strategy row (with the current time).
struct SetActiveStrategy {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "SetActiveStrategy";
    static constexpr bool keeps_read_caches = true;
    using Answer = void;
    std::string strategy;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Set active strategy failed: ", c.db.set_active_strategy(strategy));
    }
};

}  // namespace vexarin::strategy::jobs
