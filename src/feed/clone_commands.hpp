// The clone filter's commands:
//
//   whitelist_token {mintAddress}  -> true when the mint was taken off the blacklist
//   get_anti_clone_stats           -> {detection_window_hours, protection_enabled,
//                                      total_clones_blocked, total_clones_detected,
//                                      total_original_tokens}
//
// Neither has an error answer of its own. Both act on the process-wide filter
// unless the registration is given another source.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/asio.hpp"
#include "core/json_fwd.hpp"
#include "feed/anti_clone_filter.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::feed {

using CloneFilterSource = std::function<std::shared_ptr<AntiCloneFilter>()>;

// The command bodies, for the router and for tests.
core::Task<bool> whitelist_token_command(std::shared_ptr<AntiCloneFilter> filter, std::string mint);
core::Task<core::Json> get_anti_clone_stats_command(std::shared_ptr<AntiCloneFilter> filter);

// Registers whitelist_token and get_anti_clone_stats on shared_anti_clone_filter()...
void register_clone_commands(shell::CommandRouter& router);
// ...or on the filter `source` answers at each call.
void register_clone_commands(shell::CommandRouter& router, CloneFilterSource source);

}  // namespace vexarin::feed
