// The starting balance of each trading mode, in SOL, as the front end reads
// and sets it (the config rows initial_balance_real and
// initial_balance_simulation, stored as the shortest decimal text):
//
//   get_initial_balance                      the current mode's, or null
//   store_initial_balance {solAmount}         into the current mode's; null
//   get_balance_for_mode {mode}               that mode's, or its default
//   store_balance_for_mode {mode, solAmount}  into that mode's; null
//   initialize_real_balance_from_wallet       the unlocked wallet's chain balance
//                                            stored as the real mode's; that balance
//
// A mode is exactly "real" or "simulation" ("Invalid trading mode"
// otherwise). get_balance_for_mode reads a missing or unreadable value as 10
// in simulation and null in real. An amount to store must be a number of SOL
// the books can hold, refused before anything else is looked at ("Invalid
// initial balance: {amount} SOL (it must be a number of SOL from 0 to
// 18446744073.709551615)"; nothing stored). The chain balance that cannot be
// read (locked wallet, every provider failed) fails with its reason and
// nothing is stored.
// Errors: "App not initialized"; "Failed to get initial balance: {e}";
// "Failed to store initial balance: {e}"; "Failed to get balance for mode
// {mode}: {e}"; "Failed to store balance for mode {mode}: {e}"; the chain
// balance's own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "database_pool/pool_access.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::balances {

inline constexpr std::string_view APP_NOT_INITIALIZED = "App not initialized";
inline constexpr std::string_view INVALID_TRADING_MODE = "Invalid trading mode";

struct InitialBalanceServices {
    // The application object's pool after a bounded wait; null when none.
    database_pool::PoolLookup pool;
    // The unlocked wallet's SOL balance read from the chain, or why it cannot be.
    std::function<core::Task<core::Result<double>>()> wallet_sol_balance;
};

core::Task<core::Result<core::Json>> get_initial_balance(const InitialBalanceServices& services);
core::Task<core::Status> store_initial_balance(const InitialBalanceServices& services, double sol_amount);
core::Task<core::Result<core::Json>> get_balance_for_mode(const InitialBalanceServices& services, std::string mode);
core::Task<core::Status> store_balance_for_mode(const InitialBalanceServices& services, std::string mode,
                                                double sol_amount);
core::Task<core::Result<double>> initialize_real_balance_from_wallet(const InitialBalanceServices& services);

void register_initial_balance_commands(shell::CommandRouter& router, InitialBalanceServices services);

}  // namespace vexarin::balances
