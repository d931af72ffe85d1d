// The balance ledger's records: one wallet's balance (WalletBalance, a row of
// wallet_balances), its fee totals (BalanceStats with one FeeEntry per kind)
// and the kind of a fee (FeeType).
//
// Ledger amounts are lamports carried as decimal text: the ledger checks them
// before it stores them, and these records pass them on as they are. Members
// stand in JSON order and the JSON key is the member name; written as an
// OrderedJson (command replies) the keys keep that order, as a Json (values
// embedded in a larger object) they come out in byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.hpp"

namespace vexarin::model {

// An amount of lamports as the ledger takes it: an optional "+", then one or
// more digits 0-9 and nothing else, below 2^64. Anything else (empty, a sign
// alone, "-", spaces, a decimal point, an exponent, overflow) is nullopt.
std::optional<std::uint64_t> parse_lamports(std::string_view text);
// The same, reading every refused text as 0: for amounts the ledger wrote
// itself, where a damaged one must not block the release of a lock.
std::uint64_t parse_lamports_or_zero(std::string_view text);

// The kind of a fee; its name is what the fee log stores and JSON carries.
enum class FeeType { Exchange, Network, Slippage };

std::string_view fee_type_name(FeeType type);  // "Exchange" | "Network" | "Slippage"
// "Network" and "Slippage" by name; any other text counts as an exchange fee.
FeeType fee_type_from_text(std::string_view text);

void to_json(core::Json& j, FeeType type);
void to_json(core::OrderedJson& j, FeeType type);

// The total of one kind of fee of one wallet.
struct FeeEntry {
    FeeType fee_type = FeeType::Exchange;
    std::string amount_lamports;  // signed decimal text
    std::string description;

    bool operator==(const FeeEntry&) const = default;
};

// One wallet's fee total and its breakdown; the ledger keeps no P&L, so the
// three P&L texts are "0".
struct BalanceStats {
    std::string total_pnl_lamports = "0";
    std::string realized_pnl_lamports = "0";
    std::string unrealized_pnl_lamports = "0";
    std::string total_fees_lamports = "0";  // unsigned decimal text
    std::vector<FeeEntry> fee_breakdown;    // one entry per kind that has rows

    bool operator==(const BalanceStats&) const = default;
};

// One wallet's balance in the ledger.
struct WalletBalance {
    std::string wallet_id;
    std::string mode = "SIMULATION";  // "SIMULATION" or "REAL"
    std::string available_lamports = "0";
    std::string locked_lamports = "0";
    std::string total_lamports = "0";
    std::int64_t last_updated = 0;             // Unix ms of the row's last change
    std::optional<std::int64_t> last_rpc_sync;  // Unix ms of the last chain reconciliation

    bool operator==(const WalletBalance&) const = default;

    // One row of wallet_balances as a JSON object keyed by column name. Never
    // fails: a text column that holds no text takes its default ("default",
    // "SIMULATION", "0"), last_updated 0 unless it holds an integer,
    // last_rpc_sync absent unless it holds one.
    static WalletBalance from_row(const core::Json& row);
};

void to_json(core::Json& j, const FeeEntry& entry);
void to_json(core::OrderedJson& j, const FeeEntry& entry);
void to_json(core::Json& j, const BalanceStats& stats);
void to_json(core::OrderedJson& j, const BalanceStats& stats);
void to_json(core::Json& j, const WalletBalance& balance);
void to_json(core::OrderedJson& j, const WalletBalance& balance);

}  // namespace vexarin::model
