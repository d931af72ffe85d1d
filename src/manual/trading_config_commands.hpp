// The trading configuration commands of the settings screens:
//
//   get_trading_configuration                  {global_config, active_strategy, strategy_configs}
//   get_strategy_config {strategyName}         {entry_threshold, custom_params}
//   update_strategy_config {strategyName, config}   null; the configuration cache reloads
//   reset_strategy_to_defaults {strategyName}  the strategy's default parameters, stored
//                                            (the configuration cache reloads)
//
// A save (the two above and update_global_trading_config) reaches the
// running trading system at once (apply_saved_settings): its next buy
// decision and exit check use the saved settings, with no restart.
//   verify_trading_mode                        {trading_mode, trading_enabled, timestamp, verified: true}
//   list_available_strategies                  the stored strategies' names, ascending
//   update_global_trading_config {config}      null (mode_switch.hpp)
//
//   manual::register_trading_config_commands(router, services);
//
// Every command answers "App not initialized" without a pool; the others'
// failures are "Failed to …: {e}" with the pool's text, "Strategy '{name}'
// not found", "Strategy '{name}' has no default parameters", "Invalid
// strategy config format: {e}", "No configuration found" and, with the
// settings stored, "Failed to reload trading system configuration: {e}". Reading the whole configuration stores the defaults of missing
// settings and strategy rows; nothing else here writes on a read.
#pragma once

#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "manual/mode_switch.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::manual {

core::Task<core::Result<core::Json>> get_trading_configuration(const SettingsCommandServices& services);
core::Task<core::Result<core::Json>> get_strategy_config(const SettingsCommandServices& services, std::string name);
core::Task<core::Status> update_strategy_config(const SettingsCommandServices& services, std::string name,
                                                core::Json config);
core::Task<core::Result<core::Json>> reset_strategy_to_defaults(const SettingsCommandServices& services,
                                                               std::string name);
core::Task<core::Result<core::Json>> verify_trading_mode(const SettingsCommandServices& services);
core::Task<core::Result<std::vector<std::string>>> list_available_strategies(const SettingsCommandServices& services);

void register_trading_config_commands(shell::CommandRouter& router, SettingsCommandServices services);

}  // namespace vexarin::manual
