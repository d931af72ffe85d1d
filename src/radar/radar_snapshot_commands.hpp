// The front end's commands on radar snapshots (the 500 best-scored cached
// tokens in compact form):
//   get_radar_data             the snapshot as a JSON array
//   get_single_token_snapshot  {mint} the snapshot record of that exact mint, or null
//   subscribe_to_radar_tokens  builds the snapshot and answers "Subscribed to all
//                              radar tokens"; nothing is kept
// Each fails with "Failed to get cached tokens: {e}" when the cache cannot be read.
//
//   radar::register_radar_snapshot_commands(router, runtime);
#pragma once

#include "runtime/runtime.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::radar {

void register_radar_snapshot_commands(shell::CommandRouter& router, const runtime::Runtime& rt);

}  // namespace vexarin::radar
