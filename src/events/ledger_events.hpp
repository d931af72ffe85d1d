// The balance ledger changed a wallet's balance or recorded a trade's fees:
//
//   balance-updated   {timestamp, wallet_id}
//
// (The settings commands send "balance-updated" with the realtime balance
// instead: config_events.hpp.) The timestamp is Unix milliseconds.
#pragma once

#include <cstdint>
#include <string_view>

#include "events/event.hpp"

namespace vexarin::events {

Event ledger_balance_updated(std::string_view wallet_id, std::int64_t now_ms);

}  // namespace vexarin::events
