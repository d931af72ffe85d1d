// The trading configuration as the trading, fee and settings code reads it:
// one typed collaborator in place of a lambda per read in every service that
// needs one. The configuration cache (strategy/config_cache.hpp) brings the
// running one, strategy::config_cache_access; tests hand out a fake.
//
//   auto reading = services.config->fresh();
//   core::Result<model::TradingConfiguration> config = co_await std::move(reading);
//   ...
//   services.config->invalidate();   // after a save
//
// A service built without one holds null: it reads no configuration.
#pragma once

#include <memory>
#include <optional>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/trading_config.hpp"

namespace vexarin::fees {

class TradingConfigAccess {
public:
    virtual ~TradingConfigAccess() = default;
    // The cache's copy, reloaded first when stale.
    virtual core::Task<core::Result<model::TradingConfiguration>> fresh() const = 0;
    // The stored global trading configuration, read from the database:
    // nothing when none is stored.
    virtual core::Task<core::Result<std::optional<model::TradingConfiguration>>> stored_global() const = 0;
    // Marks the cached configuration stale (after a save).
    virtual void invalidate() const = 0;
};

using TradingConfigAccessPtr = std::shared_ptr<const TradingConfigAccess>;

}  // namespace vexarin::fees
