// The swap subsystem plugged into the running system: the real trades' and
// the fee tier's neighbours (pool, wallet cache, chain balance reader, the
// aggregator of the settings), the balance refresh's way to the window, and
// the detection of the wallet's own swaps on the feed.
//
//   app::install_swap(rt);                       // once, at start
//   app::register_swap_commands(router, rt);     // from the command table
#pragma once

#include "swap/token_decimals.hpp"

#include <string>

#include "app/settings.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"
#include "swap/real_trade_services.hpp"
#include "swap/simulation_buy.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::app {

// The aggregator a read of the settings file names; the public one when the
// file could not be read. Callers read the file afresh, so a changed address
// applies at once.
std::string aggregator_base_of(const core::Result<SettingsMap>& settings);
// The aggregator's API key of the settings (swap::aggregator_api_key); empty
// when the file cannot be read or names none.
std::string aggregator_key_of(const core::Result<SettingsMap>& settings);

// The process's one memory of the decimals the token search has found (the
// buys, the manual buys and the sales share it).
std::shared_ptr<swap::DecimalsCache> process_decimals_cache();
// Every source of a token's decimals: the stored metadata (and where the
// answers are stored), the process's memory, the aggregator's search of the
// settings file and the mint's supply on the provider (getTokenSupply).
swap::TokenDecimalsServices production_decimals_services(const runtime::Runtime& rt);

swap::RealTradeServices production_real_trade_services(const runtime::Runtime& rt);

// The provider of the settings (HELIUS_RPC_URL), on the runtime's clock.
swap::ChainRpcServices production_chain_rpc_services(const runtime::Runtime& rt);
// The simulation buy's: the pool, and the aggregator of the settings file
// read for each buy (the fee calculator is the installed fee services').
swap::SimulationBuyServices production_simulation_buy_services(const runtime::Runtime& rt);

// Registers the balance refresh's target: the registered realtime balance
// manager's recalculation and the front-end announcement through the
// registered window handle.
void install_swap(const runtime::Runtime& rt);
// The own-transaction detection and the wallet key it compares with, at the
// feed's registration points (part of install_swap).
void install_own_tx_detection(const runtime::Runtime& rt);
// The real and simulation buys' attempt recorder: the process's buy attempt
// tracker, which the buy scan asks (part of install_swap).
void install_buy_attempt_tracker();

void register_swap_commands(shell::CommandRouter& router, const runtime::Runtime& rt);

}  // namespace vexarin::app
