// The wallet's chain balance became the real mode's initial balance:
//
//   balance-initialized     {balance_sol, mode: "real", source, timestamp}
//   balance-should-refresh  null   (after a trade: the page reloads its balance)
//
// balance-initialized is sent when no realtime balance manager is running (source
// "rpc_after_unlock_no_manager" after an unlock, "rpc_auto_init_startup_no_manager"
// at start-up); balance_sol is the SOL balance read from the chain.
#pragma once

#include <cstdint>
#include <string_view>

#include "events/event.hpp"

namespace vexarin::events {

inline constexpr std::string_view kBalanceSourceAfterUnlock = "rpc_after_unlock_no_manager";
inline constexpr std::string_view kBalanceSourceAtStartup = "rpc_auto_init_startup_no_manager";

Event balance_initialized_from_chain(double balance_sol, std::string_view source, std::int64_t now_ms);

// After a trade changed the wallet on chain and its balance was re-read: the
// page reloads its balance display.
Event balance_should_refresh();

}  // namespace vexarin::events
