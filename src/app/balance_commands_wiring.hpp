// The balance, P&L and state commands of balances/ on the running system: the
// application object's ledger and pool, the registered realtime balance
// manager, the wallet cache, the chain balance reader of the settings and the
// post-trade balance refresh.
#pragma once

#include "balances/complete_state_command.hpp"
#include "balances/efficient_sync_command.hpp"
#include "balances/initial_balance_commands.hpp"
#include "balances/ledger_commands.hpp"
#include "balances/live_pnl_command.hpp"
#include "balances/realtime_commands.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::app {

balances::LedgerCommandServices production_ledger_command_services(const runtime::Runtime& rt);
balances::RealtimeCommandServices production_realtime_command_services(const runtime::Runtime& rt);
balances::CompleteStateServices production_complete_state_services(const runtime::Runtime& rt);
balances::InitialBalanceServices production_initial_balance_services(const runtime::Runtime& rt);
balances::EfficientSyncServices production_efficient_sync_services(const runtime::Runtime& rt);
balances::LivePnlServices production_live_pnl_services(const runtime::Runtime& rt);

// Every command above, wired to `rt`.
void register_balance_commands(shell::CommandRouter& router, const runtime::Runtime& rt);

}  // namespace vexarin::app
