// The front end's reads of the balance ledger:
//
//   get_wallet_balance {walletId?}   the wallet's WalletBalance (keys in byte order)
//   get_balance_stats {walletId?}    the wallet's BalanceStats (keys in byte order)
//   get_realtime_balance_stats       the BalanceStats of LEDGER_WALLET_ID, in field order
//
// walletId defaults to LEDGER_WALLET_ID. It must be 1 to 64 letters, digits,
// '_' or '-' ("Invalid wallet id" otherwise, before the ledger is asked) and
// name a wallet the ledger has a row of: an unknown one fails with "Unknown
// wallet: {id}" inside the command's own error and no row is made for it.
// Errors: "Balance service not available"; "Failed to get wallet balance:
// {e}"; "Failed to get balance stats: {e}". Nothing is written.
//
// The ledger records the locks of the trades' amounts, not what the trades
// made or paid, so the ledger wallet answers with the trades' figures: with a
// realtime balance manager, the P&L texts (realised, unrealised, total) and
// the fees are the snapshot's, in whole lamports (the nearest), and a
// simulation wallet's total, available and locked lamports are the
// snapshot's while the trading mode is simulation. Without a manager, or when
// its snapshot fails, the ledger's own row answers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "balances/balance_service.hpp"
#include "balances/realtime_balance.hpp"
#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::balances {

inline constexpr std::string_view BALANCE_SERVICE_NOT_AVAILABLE = "Balance service not available";
inline constexpr std::string_view INVALID_WALLET_ID = "Invalid wallet id";

struct LedgerCommandServices {
    // The application object's ledger, looked for patiently (a few bounded
    // tries); null when there is none to be had.
    std::function<core::Task<std::shared_ptr<BalanceService>>()> ledger;
    // The same without waiting: null when the object is busy this instant.
    std::function<std::shared_ptr<BalanceService>()> ledger_now;
    // The realtime balance manager, whose snapshot holds the balance and P&L
    // of the trades; null when none runs.
    std::function<std::shared_ptr<RealtimeBalanceManager>()> manager;
};

// [A-Za-z0-9_-]{1,64}
bool is_valid_wallet_id(std::string_view wallet_id);

core::Task<core::Result<core::Json>> get_wallet_balance(const LedgerCommandServices& services,
                                                        std::optional<std::string> wallet_id);
core::Task<core::Result<core::Json>> get_balance_stats(const LedgerCommandServices& services,
                                                       std::optional<std::string> wallet_id);
core::Task<core::Result<core::OrderedJson>> get_realtime_balance_stats(const LedgerCommandServices& services);

void register_ledger_commands(shell::CommandRouter& router, LedgerCommandServices services);

}  // namespace vexarin::balances
