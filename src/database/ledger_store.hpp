// The balance ledger's tables and every statement on them: one lamport
// balance per wallet (wallet_balances), the amounts reserved for trades that
// are being opened (balance_locks), the fees trades paid (fees_log) and the
// simulation positions table the ledger keeps for later use (sim_positions).
//
//   auto schema = database::create_ledger_schema(db);
//   auto lock = database::take_balance_lock(db, {.lock_id = id, .wallet_id = "default", .amount = 5, ...});
//
// Each operation that reads and then writes does both inside one immediate
// transaction, so it is one step for every other connection too; a failure
// leaves every row as it was. Amounts arrive checked, as unsigned lamports,
// and are stored as their decimal text; every value is bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "model/ledger_records.hpp"

namespace vexarin::database {

class Database;

// The wallet every trade books its fees under.
inline constexpr std::string_view LEDGER_WALLET_ID = "default";

// What a wallet without a row starts with: 10 SOL.
inline constexpr std::uint64_t NEW_WALLET_LAMPORTS = 10'000'000'000ULL;

// The one definition of the ledger's tables and indexes: creates what is
// missing and adds the columns an older definition of a table lacks (the fee
// log's created_at). Never changes a row. The service's creation and the
// start-up repair both run it.
core::Status create_ledger_schema(Database& db);

// The wallet's balance; a wallet without a row gets one with
// NEW_WALLET_LAMPORTS available (mode SIMULATION) and that row is answered.
core::Result<model::WalletBalance> wallet_balance(Database& db, std::string_view wallet_id, std::int64_t now_ms);

// The wallet's balance as stored; nothing for a wallet without a row, and
// none is made for it.
core::Result<std::optional<model::WalletBalance>> stored_wallet_balance(Database& db, std::string_view wallet_id);

// Writes the wallet's row with NEW_WALLET_LAMPORTS in mode SIMULATION only
// when the wallet has none; true when it wrote one.
core::Result<bool> create_wallet_if_missing(Database& db, std::string_view wallet_id, std::int64_t now_ms);

// Sets a simulation wallet's total to `amount`, keeping what is locked:
// available = amount - locked (0 when locked is larger). A missing wallet is
// created with nothing locked.
core::Status seed_simulation_balance(Database& db, std::string_view wallet_id, std::uint64_t amount,
                                     std::int64_t now_ms);

// One lock row.
struct BalanceLockRow {
    std::string lock_id;
    std::string wallet_id;
    std::uint64_t amount = 0;
    std::optional<std::string> trade_id;
    std::int64_t created_at = 0;  // Unix ms
    std::int64_t expires_at = 0;  // Unix ms
};

// Moves `lock.amount` of the wallet from available to locked and writes the
// lock row (a missing wallet is created first). Errors: "Invalid available
// balance" when the stored available amount is no amount, "Insufficient
// balance: available {} lamports, required {} lamports", or SQLite's (a lock
// id already taken among them).
core::Status take_balance_lock(Database& db, const BalanceLockRow& lock);

// Gives a lock's amount back to its wallet's available amount and deletes the
// lock row; false when there is no such lock (nothing changes).
core::Result<bool> release_balance_lock(Database& db, std::string_view lock_id, std::int64_t now_ms);

// The lock rows, oldest first.
core::Result<std::vector<BalanceLockRow>> balance_locks(Database& db);

// Releases every lock whose expiry lies before `now_ms` (one expiring at
// `now_ms` stays); the number released.
core::Result<std::size_t> release_expired_locks(Database& db, std::int64_t now_ms);

// One fee of a fill, checked; a fee of 0 is never written.
struct FeeRow {
    model::FeeType type = model::FeeType::Exchange;
    std::uint64_t amount = 0;
};

// The description the fee log stores with each kind: "Exchange fee",
// "Network fee", "Slippage cost".
std::string_view fee_description(model::FeeType type);

// Records the fees of a trade's fill under `wallet_id` and releases the locks
// taken for the trade: the trade is recorded, so what was held for it is no
// longer pending. All or nothing. The number of locks released.
core::Result<std::size_t> record_trade_fill(Database& db, std::string_view wallet_id, std::string_view trade_id,
                                            const std::vector<FeeRow>& fees, std::int64_t now_ms);

// A network fee the wallet paid that no trade books: that of a swap that
// failed on chain (nothing else moved), and that of the transaction closing
// an emptied token account (whose rent deposit came back to the wallet, no
// trade's money either). Logged as a "Network" fee under `wallet_id` with its
// transaction's signature, once per signature: a second call for the same
// signature (a restart's recovery, a poll racing the sale's own path) writes
// nothing. `trade_id` names the trade it was sent for, when one exists.
// Answers whether it wrote the row.
enum class UntradedFee { failed_swap, account_close };
inline constexpr std::string_view FAILED_SWAP_FEE_DESCRIPTION = "Network fee of a failed swap";
inline constexpr std::string_view ACCOUNT_CLOSE_FEE_DESCRIPTION = "Network fee of a token account's close";
struct UntradedFeeRow {
    UntradedFee kind = UntradedFee::failed_swap;
    std::string signature;
    std::string wallet_id;
    std::string trade_id;  // empty: none (a buy stores no trade)
    std::uint64_t amount = 0;
    std::int64_t now_ms = 0;
};
core::Result<bool> record_untraded_fee(Database& db, const UntradedFeeRow& row);

// Forgets the fees of a cleared history, inside the caller's transaction
// when there is one: every fee log row whose trade is no longer stored, and
// every row that names no trade (a failed buy's fee). The fees of a trade
// that stays are kept. Without them a cleared history would still show its
// fees in every figure, and the real wallet's next starting balance would be
// counted above the wallet by them. Nothing when the ledger's tables are not
// made yet. The number of rows deleted.
core::Result<std::uint64_t> forget_fees_of_cleared_trades(Database& db);

// The sum of every such fee the log holds, in lamports; 0 when the ledger's
// tables are not made yet.
core::Result<std::uint64_t> untraded_fees_lamports(Database& db);

// The network fees no trade books (untraded_fees_lamports: swaps that failed
// on chain, the closes of emptied token accounts) in SOL, as the figures over
// the trades of `mode` count them; the figures name them after the failed
// swaps, their first kind: only the real wallet sends swaps, so the real mode's figures
// (and those over every mode, nothing) count the whole log, any other mode's
// none. Every figure that means "every fee booked" or "net P&L" takes them
// from here, inside its own read, so that it tells the balance's picture.
core::Result<double> failed_swap_fees_sol_counted_in(Database& db, std::optional<std::string_view> mode);

// The same fees apart by kind, in lamports, as the fee summary draws them:
// those of the swaps that failed on chain, and those of the closes of
// emptied token accounts. Their sum is untraded_fees_lamports; none for a
// mode whose figures count none.
struct UntradedFeeTotals {
    std::uint64_t failed_swaps = 0;
    std::uint64_t account_closes = 0;
    bool operator==(const UntradedFeeTotals&) const = default;
};
core::Result<UntradedFeeTotals> untraded_fee_totals_counted_in(Database& db, std::optional<std::string_view> mode);

// One of those fees as the portfolio curve places it: when it was booked and
// the trade it was paid for.
struct UntradedFeeEntry {
    std::int64_t booked_at = 0;  // Unix ms
    std::string trade_id;        // empty: none (a failed buy)
    std::int64_t lamports = 0;
    bool operator==(const UntradedFeeEntry&) const = default;
};

// The fees failed_swap_fees_sol_counted_in sums for `mode`, one by one, the
// oldest booked first; their lamports add up to its figure.
core::Result<std::vector<UntradedFeeEntry>> untraded_fees_counted_in(Database& db,
                                                                    std::optional<std::string_view> mode);

// Their sum in SOL, as failed_swap_fees_sol_counted_in gives it (a negative
// sum counts as none), for a reader that has the entries already.
double untraded_fees_sol(const std::vector<UntradedFeeEntry>& entries);

// The wallet's fee totals by kind, in the order SQLite groups them, with
// their sum; the P&L texts are "0". A group whose sum is no integer is left
// out.
core::Result<model::BalanceStats> fee_stats(Database& db, std::string_view wallet_id);

// The same for a wallet the ledger knows; nothing for a wallet without a row.
core::Result<std::optional<model::BalanceStats>> stored_wallet_fee_stats(Database& db, std::string_view wallet_id);

}  // namespace vexarin::database
