// The manual close commands as the running agent builds them: the runtime's
// pool and handle, the token cache, the sell engines' real sale services, the
// trade layer's neighbours, the trading system's engine registry, the
// realtime balance manager, the ledger and the sell engines' pricing of a
// simulated sale. The
// services are built once, when the commands are registered: each of them
// looks its collaborator up when it is used, so those that start-up
// registers later are seen.
#pragma once

#include "manual/manual_close.hpp"
#include "runtime/runtime.hpp"
#include "shell/router.hpp"

namespace vexarin::app {

manual::ManualCloseServices production_manual_close_services(const runtime::Runtime& rt);

// The agent's price of a token as manual trading reads it: the token cache's,
// else the token's newest stored feed trade's.
manual::AgentPriceSources production_agent_price_sources(const runtime::Runtime& rt);

void register_manual_close_commands(shell::CommandRouter& router, const runtime::Runtime& rt);

}  // namespace vexarin::app
