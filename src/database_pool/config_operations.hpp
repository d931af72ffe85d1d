// The configuration rows through the pool: custom configurations, the active
// strategy, the per-strategy parameters and the global trading settings.
// The key-value rows and the initial balance are boxed operations
// (boxed_operations.hpp); the whole assembled configuration is
// get_trading_configuration_struct (read_operations.hpp).
//
//   auto global = co_await database_pool::get_global_trading_config(*pool);
//   if (global && *global) fees = (*global)->priority_fee_sol;
//
// Every operation sends one request and waits without a time limit.
// get_custom_config and save_custom_config belong to the configuration family: "Database pool not
// available" when the read worker has ended, "Get config operation timeout"
// when it dropped the request unanswered (no timer runs). The others report
// "Database pool disconnected" / "Database operation cancelled". Otherwise
// the worker's own text comes back unchanged.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "model/trading_config.hpp"

namespace vexarin::database_pool {

class DatabasePool;

using StrategyConfigList = std::vector<std::pair<std::string, model::StrategyParameters>>;

// The stored JSON under `key`; nullopt when there is none. A stored text
// that is not JSON fails with "JSON parse error: …".
core::Task<core::Result<std::optional<core::Json>>> get_custom_config(DatabasePool& pool, std::string key);
// Stores `value` whole under `key` (the write worker traces it on standard
// output). Of the configuration family: "Database pool not available",
// "Save config operation timeout".
core::Task<core::Status> save_custom_config(DatabasePool& pool, std::string key, core::Json value);


// nullopt when no global configuration is stored (callers use the defaults).
core::Task<core::Result<std::optional<model::GlobalTradingConfig>>> get_global_trading_config(DatabasePool& pool);

}  // namespace vexarin::database_pool
