// The application object's balance ledger for a command that may wait a
// little for it: up to BALANCE_SERVICE_ATTEMPTS tries, each waiting at most
// BALANCE_SERVICE_LOCK_WAIT for the object's lock, with
// BALANCE_SERVICE_RETRY_PAUSE between them. Null when every try failed (no
// object, its lock busy, or no ledger in it); each failed try is logged.
#pragma once

#include <chrono>
#include <memory>

#include "core/asio.hpp"
#include "core/clock.hpp"

namespace vexarin::balances {
class BalanceService;
}

namespace vexarin::app {

inline constexpr int BALANCE_SERVICE_ATTEMPTS = 3;
inline constexpr std::chrono::milliseconds BALANCE_SERVICE_LOCK_WAIT{200};
inline constexpr std::chrono::milliseconds BALANCE_SERVICE_RETRY_PAUSE{50};

core::Task<std::shared_ptr<balances::BalanceService>> get_balance_service(core::Clock& clock = core::system_clock());

}  // namespace vexarin::app
