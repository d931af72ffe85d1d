/*
 * Keeps a ledger of wallet balances, of amounts held back for trades and of fees, in SQLite
 * tables. A lock moves lamports from a wallet's available amount to its locked amount, and a
 * release, an expiry or a recorded fill moves them back and deletes the lock; each such change
 * runs in one immediate transaction, so balance and lock rows agree. Fees of trades and fees
 * without a completed trade share one log, told apart by description. The schema must exist before
 * the wallet and lock functions run, while the readers of untraded fees accept a database without
 * the fee log.
 */
#include "database/ledger_store.hpp"

#include <array>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/json.hpp"
#include "database/bound_statement.hpp"
#include "database/database.hpp"
#include "database/sql.hpp"
#include "model/trade_state.hpp"

namespace vexarin::database {
namespace {

// Amounts are decimal text because they are unsigned 64-bit values, and SQLite's integers are
// signed: anything above 9223372036854775807 would not fit. The CHECK lists are case-sensitive, so
// mode and fee type must be written exactly as spelled here.
constexpr std::array kLedgerTables{
    "CREATE TABLE IF NOT EXISTS wallet_balances ("
    " wallet_id TEXT PRIMARY KEY,"
    " mode TEXT NOT NULL CHECK (mode IN ('SIMULATION', 'REAL')),"
    " available_lamports TEXT NOT NULL DEFAULT '0',"
    " locked_lamports TEXT NOT NULL DEFAULT '0',"
    " total_lamports TEXT NOT NULL DEFAULT '0',"
    " last_updated INTEGER NOT NULL DEFAULT 0,"
    " last_rpc_sync INTEGER,"
    " created_at INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS fees_log ("
    " id TEXT PRIMARY KEY,"
    " trade_id TEXT,"
    " wallet_id TEXT NOT NULL,"
    " fee_type TEXT NOT NULL CHECK (fee_type IN ('Exchange', 'Network', 'Slippage')),"
    " amount_lamports TEXT NOT NULL,"
    " transaction_signature TEXT,"
    " timestamp INTEGER NOT NULL DEFAULT 0,"
    " description TEXT NOT NULL,"
    " created_at INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS balance_locks ("
    " lock_id TEXT PRIMARY KEY,"
    " wallet_id TEXT NOT NULL,"
    " amount_lamports TEXT NOT NULL,"
    " trade_id TEXT,"
    " created_at INTEGER NOT NULL,"
    " expires_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS sim_positions ("
    " id TEXT PRIMARY KEY,"
    " wallet_id TEXT NOT NULL,"
    " mint TEXT NOT NULL,"
    " token_amount TEXT NOT NULL DEFAULT '0',"
    " average_price_lamports TEXT NOT NULL DEFAULT '0',"
    " total_cost_lamports TEXT NOT NULL DEFAULT '0',"
    " last_updated INTEGER NOT NULL,"
    " UNIQUE (wallet_id, mint))",
};

// A fee log made by an older start-up repair has no created_at.
constexpr std::array kLateFeeLogColumns{sql::ColumnAddition{"created_at", "INTEGER NOT NULL DEFAULT 0"}};

constexpr std::array kLedgerIndexes{
    "CREATE INDEX IF NOT EXISTS idx_balance_locks_wallet ON balance_locks (wallet_id)",
    "CREATE INDEX IF NOT EXISTS idx_balance_locks_expires ON balance_locks (expires_at)",
    "CREATE INDEX IF NOT EXISTS idx_fees_log_wallet ON fees_log (wallet_id)",
};

constexpr const char* kSelectWallet = "SELECT * FROM wallet_balances WHERE wallet_id = ?1 LIMIT 1";
// ?2 fills both the available and the total amount, as nothing is locked yet. On an existing
// wallet DO NOTHING changes no row, and that count of 0 is how create_wallet_if_missing tells the
// two cases apart.
constexpr const char* kInsertNewWallet =
    "INSERT INTO wallet_balances (wallet_id, mode, available_lamports, locked_lamports, total_lamports, last_updated)"
    " VALUES (?1, 'SIMULATION', ?2, '0', ?2, ?3) ON CONFLICT (wallet_id) DO NOTHING";
// Overwrites an existing wallet's amounts and mode, but leaves last_rpc_sync and created_at as
// they were, since the update doesn't name them.
constexpr const char* kSeedSimulation =
    "INSERT INTO wallet_balances (wallet_id, mode, available_lamports, locked_lamports, total_lamports, last_updated)"
    " VALUES (?1, 'SIMULATION', ?2, ?3, ?4, ?5) ON CONFLICT (wallet_id) DO UPDATE SET"
    " mode = excluded.mode, available_lamports = excluded.available_lamports,"
    " locked_lamports = excluded.locked_lamports, total_lamports = excluded.total_lamports,"
    " last_updated = excluded.last_updated";
// Leaves total_lamports alone: holding or releasing shifts lamports between the two other columns.
// With 100 available and 0 locked, a lock of 30 makes them 70 and 30, and the total stays 100.
constexpr const char* kUpdateHeld =
    "UPDATE wallet_balances SET available_lamports = ?2, locked_lamports = ?3, last_updated = ?4 WHERE wallet_id = ?1";
constexpr const char* kInsertLock =
    "INSERT INTO balance_locks (lock_id, wallet_id, amount_lamports, trade_id, created_at, expires_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kSelectLocks =
    "SELECT lock_id, wallet_id, amount_lamports, trade_id, created_at, expires_at FROM balance_locks";
constexpr const char* kDeleteLock = "DELETE FROM balance_locks WHERE lock_id = ?1";
// Names no id, so it stays NULL. SQLite lets a TEXT primary key hold many NULLs, so a trade can
// have several fee rows; it also means that nothing here stops the same fee from being inserted
// twice.
constexpr const char* kInsertFee =
    "INSERT INTO fees_log (wallet_id, trade_id, fee_type, amount_lamports, description, created_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// The id makes the row one per signature.
constexpr const char* kInsertUntradedFee =
    "INSERT INTO fees_log (id, wallet_id, trade_id, fee_type, amount_lamports, transaction_signature, timestamp,"
    " description, created_at) VALUES (?1, ?2, NULLIF(?3, ''), 'Network', ?4, ?5, ?6, ?7, ?6)"
    " ON CONFLICT (id) DO NOTHING";
// SUM over no rows is NULL, which COALESCE turns into 0. The cast is there because the amounts are
// stored as text.
constexpr const char* kUntradedFees =
    "SELECT COALESCE(SUM(CAST(amount_lamports AS INTEGER)), 0) FROM fees_log WHERE description IN (?1, ?2)";
// The id breaks ties between equal timestamps, so the order is the same on each read.
constexpr const char* kUntradedFeeEntries =
    "SELECT timestamp, COALESCE(trade_id, ''), CAST(amount_lamports AS INTEGER) FROM fees_log"
    " WHERE description IN (?1, ?2) ORDER BY timestamp, id";
// A kind without rows yields no group at all, not a zero. The filter admits two descriptions, and
// the reader of these groups depends on that.
constexpr const char* kUntradedFeesByKind =
    "SELECT description, COALESCE(SUM(CAST(amount_lamports AS INTEGER)), 0) FROM fees_log"
    " WHERE description IN (?1, ?2) GROUP BY description";
constexpr const char* kFeeLogExists = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'fees_log'";
// The NULL test is needed on its own, because NULL NOT IN (...) is NULL and not true. Untraded
// fees booked without a trade id are stored as NULL and so go too.
constexpr const char* kForgetClearedFees =
    "DELETE FROM fees_log WHERE trade_id IS NULL OR trade_id NOT IN (SELECT id FROM trades)";
// One row per signature and kind; a failed swap's prefix is the one its
// rows were first written with.
constexpr std::string_view kFailedSwapFeeIdPrefix = "failed-swap:";
// A prefix per kind lets one signature carry a row of each kind without a clash of ids.
constexpr std::string_view kAccountCloseFeeIdPrefix = "account-close:";
constexpr const char* kFeeTotals =
    "SELECT fee_type, SUM(CAST(amount_lamports AS INTEGER)) AS total_amount, description"
    " FROM fees_log WHERE wallet_id = ?1 GROUP BY fee_type";

std::string text_of(std::uint64_t amount) { return std::to_string(amount); }

// Stops at the largest 64-bit value, where plain addition would wrap: the maximum plus 1 stays the
// maximum instead of becoming 0 and wiping out a balance.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

core::Result<std::vector<core::Json>> rows_of(Database& db, const char* statement, std::vector<SqlValue> values) {
    return db.execute_query(statement, values);
}

// An unknown wallet is an empty optional, not an error, which lets callers choose between creating
// it and reporting it as absent.
core::Result<std::optional<model::WalletBalance>> stored_wallet(Database& db, std::string_view wallet_id) {
    auto rows = rows_of(db, kSelectWallet, {std::string(wallet_id)});
    if (!rows) return rows.take_error();
    if (rows->empty()) return std::optional<model::WalletBalance>();
    return std::optional<model::WalletBalance>(model::WalletBalance::from_row(rows->front()));
}

// Mirrors in memory what kInsertNewWallet writes. Keep the two in step: wallet_in_transaction
// returns this value without reading the new row back.
model::WalletBalance new_wallet(std::string_view wallet_id, std::int64_t now_ms) {
    model::WalletBalance b;
    b.wallet_id = std::string(wallet_id);
    b.mode = "SIMULATION";
    b.available_lamports = text_of(NEW_WALLET_LAMPORTS);
    b.locked_lamports = "0";
    b.total_lamports = text_of(NEW_WALLET_LAMPORTS);
    b.last_updated = now_ms;
    return b;
}

// Inside a transaction: the wallet's row, written first when missing.
core::Result<model::WalletBalance> wallet_in_transaction(Database& db, std::string_view wallet_id,
                                                         std::int64_t now_ms) {
    auto stored = stored_wallet(db, wallet_id);
    if (!stored) return stored.take_error();
    if (*stored) return std::move(**stored);
    // The answer whether a row was written isn't needed: the read above found none, and the
    // surrounding write transaction keeps other connections from adding one in between.
    auto created = create_wallet_if_missing(db, wallet_id, now_ms);
    if (!created) return created.take_error();
    return new_wallet(wallet_id, now_ms);
}

// Missing fields become empty text or 0, so a damaged row still yields a lock that can be
// released. A missing trade_id stays an empty optional, distinct from an empty id.
BalanceLockRow lock_from_row(const core::Json& row) {
    BalanceLockRow lock;
    lock.lock_id = core::get_string(row, "lock_id").value_or("");
    lock.wallet_id = core::get_string(row, "wallet_id").value_or("");
    lock.amount = model::parse_lamports_or_zero(core::get_string(row, "amount_lamports").value_or(""));
    lock.trade_id = core::get_string(row, "trade_id");
    lock.created_at = core::get_i64(row, "created_at").value_or(0);
    lock.expires_at = core::get_i64(row, "expires_at").value_or(0);
    return lock;
}

// The condition is pasted into the statement as it stands, so it must be fixed text from this
// code; anything variable belongs in values, which are bound. Locks come oldest first, with
// lock_id settling ties.
core::Result<std::vector<BalanceLockRow>> locks_where(Database& db, const std::string& condition,
                                                      std::vector<SqlValue> values) {
    // The joined string is a temporary that lives until the end of this full expression, hence
    // long enough for the query that reads its characters.
    auto rows = rows_of(db, (std::string(kSelectLocks) + condition + " ORDER BY created_at, lock_id").c_str(),
                        std::move(values));
    if (!rows) return rows.take_error();
    std::vector<BalanceLockRow> locks;
    locks.reserve(rows->size());
    for (const auto& row : *rows) locks.push_back(lock_from_row(row));
    return locks;
}

// Inside a transaction: the lock's amount back to its wallet's available
// amount, and the row gone. Amounts the ledger stored itself are read
// leniently, so that a damaged one never keeps a lock alive.
core::Status release_in_transaction(Database& db, const BalanceLockRow& lock, std::int64_t now_ms) {
    // A lock whose wallet has no row has nowhere to return its amount; it skips the update and is
    // still deleted.
    auto stored = stored_wallet(db, lock.wallet_id);
    if (!stored) return stored.take_error();
    if (*stored) {
        const std::uint64_t available = model::parse_lamports_or_zero((*stored)->available_lamports);
        const std::uint64_t locked = model::parse_lamports_or_zero((*stored)->locked_lamports);
        // Held at 0 because the subtraction is unsigned: with 5 locked and a lock of 8, 5 - 8
        // would wrap to a huge number.
        const std::uint64_t still_locked = locked > lock.amount ? locked - lock.amount : 0;
        auto updated = sql::run_bound(db, kUpdateHeld, lock.wallet_id, text_of(saturating_add(available, lock.amount)),
                                      text_of(still_locked), now_ms);
        if (!updated) return updated.take_error();
    }
    // Goes in the same transaction as the update, otherwise a failure between them could leave a
    // lock whose amount is returned a second time.
    auto deleted = sql::run_bound(db, kDeleteLock, lock.lock_id);
    if (!deleted) return deleted.take_error();
    return core::Status::success();
}

core::Status insert_lock(Database& db, const BalanceLockRow& lock) {
    try {
        auto q = db.statement(kInsertLock);
        q->bind(1, lock.lock_id);
        q->bind(2, lock.wallet_id);
        q->bind(3, text_of(lock.amount));
        if (lock.trade_id) {
            q->bind(4, *lock.trade_id);
        } else {
            // Binds NULL. A lock without a trade therefore doesn't match the trade_id lookup of
            // record_trade_fill and ends by its id or by expiry.
            q->bind(4);
        }
        q->bind(5, lock.created_at);
        q->bind(6, lock.expires_at);
        q->exec();
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    return core::Status::success();
}

// Carries a value out of a transaction whose own callback can report just a status. The body's
// failure is passed on as that status, so the transaction sees it as failed too.
template <typename T>
core::Result<T> in_transaction(Database& db, const std::function<core::Result<T>()>& body) {
    // Empty until the body has run, so T and its Result need no default value.
    std::optional<core::Result<T>> answer;
    auto status = sql::in_immediate_transaction(db.connection(), [&]() -> core::Status {
        answer.emplace(body());
        if (!*answer) return answer->take_error();
        return core::Status::success();
    });
    // Asked before the answer is used: a transaction that fails after the body succeeded must
    // return its error, not a value that was not kept.
    if (!status) return status.take_error();
    return std::move(*answer);
}

}  // namespace

// Can be run again on an existing database, since tables and indexes are created if missing. The
// order matters: tables first, then the late column, then the indexes on them.
core::Status create_ledger_schema(Database& db) {
    return sql::in_immediate_transaction(db.connection(), [&]() -> core::Status {
        for (const char* table : kLedgerTables) {
            if (auto st = sql::exec(db.connection(), table); !st) return st;
        }
        // CREATE TABLE IF NOT EXISTS leaves an older fees_log as it is, so the column has to be
        // added separately.
        sql::add_missing_columns(db.connection(), "fees_log", kLateFeeLogColumns);
        // Reading the columns back is what decides whether the addition worked; without created_at
        // the fee inserts would fail later, one by one.
        auto columns = sql::table_columns(db.connection(), "fees_log");
        if (!columns) return columns.take_error();
        if (!sql::contains(*columns, "created_at")) {
            return core::Status::failure("fees_log has no created_at column and it cannot be added");
        }
        for (const char* index : kLedgerIndexes) {
            if (auto st = sql::exec(db.connection(), index); !st) return st;
        }
        return core::Status::success();
    });
}

// True if this call wrote the row, false if the wallet was there already; an existing balance
// isn't touched.
core::Result<bool> create_wallet_if_missing(Database& db, std::string_view wallet_id, std::int64_t now_ms) {
    auto written = sql::run_bound(db, kInsertNewWallet, std::string(wallet_id), text_of(NEW_WALLET_LAMPORTS), now_ms);
    if (!written) return written.take_error();
    return *written > 0;
}

core::Result<std::optional<model::WalletBalance>> stored_wallet_balance(Database& db, std::string_view wallet_id) {
    return stored_wallet(db, wallet_id);
}

// A write transaction although it looks like a read, because an unknown wallet is created on the
// way. stored_wallet_balance is the variant that writes nothing.
core::Result<model::WalletBalance> wallet_balance(Database& db, std::string_view wallet_id, std::int64_t now_ms) {
    return in_transaction<model::WalletBalance>(db, [&] { return wallet_in_transaction(db, wallet_id, now_ms); });
}

// Sets the total to amount while keeping open locks in force: they are carried over and taken off
// the available part. Seeding 100 with 30 locked gives 70 available, 30 locked and a total of 100.
core::Status seed_simulation_balance(Database& db, std::string_view wallet_id, std::uint64_t amount,
                                     std::int64_t now_ms) {
    return sql::in_immediate_transaction(db.connection(), [&]() -> core::Status {
        auto stored = stored_wallet(db, wallet_id);
        if (!stored) return stored.take_error();
        const std::uint64_t locked = *stored ? model::parse_lamports_or_zero((*stored)->locked_lamports) : 0;
        // Locks larger than the new amount leave 0 available instead of wrapping below zero.
        const std::uint64_t available = amount > locked ? amount - locked : 0;
        auto written = sql::run_bound(db, kSeedSimulation, std::string(wallet_id), text_of(available), text_of(locked),
                                      text_of(amount), now_ms);
        if (!written) return written.take_error();
        return core::Status::success();
    });
}

// Checks and moves the amount in one write transaction, so two locks can't both be granted from
// the same lamports. An unknown wallet is created first and the lock is then weighed against its
// starting amount.
core::Status take_balance_lock(Database& db, const BalanceLockRow& lock) {
    return sql::in_immediate_transaction(db.connection(), [&]() -> core::Status {
        auto wallet = wallet_in_transaction(db, lock.wallet_id, lock.created_at);
        if (!wallet) return wallet.take_error();
        // Strict here, unlike in the release: an unreadable amount must refuse the lock, not count
        // as 0 or as enough.
        const auto available = model::parse_lamports(wallet->available_lamports);
        if (!available) return core::Status::failure("Invalid available balance");
        // Also guards the unsigned subtraction below. An exact fit passes: 50 available and a lock
        // of 50 leave 0.
        if (lock.amount > *available) {
            return core::Status::failure(fmt::format("Insufficient balance: available {} lamports, required {} lamports",
                                                     *available, lock.amount));
        }
        const std::uint64_t locked = model::parse_lamports_or_zero(wallet->locked_lamports);
        // Comes before the balance update, so a lock_id already in use fails on the primary key
        // with no amount moved.
        if (auto inserted = insert_lock(db, lock); !inserted) return inserted;
        auto updated = sql::run_bound(db, kUpdateHeld, lock.wallet_id, text_of(*available - lock.amount),
                                      text_of(saturating_add(locked, lock.amount)), lock.created_at);
        if (!updated) return updated.take_error();
        return core::Status::success();
    });
}

// False means that no such lock exists, which is also the answer to a second release of the same
// id; the amount is returned once.
core::Result<bool> release_balance_lock(Database& db, std::string_view lock_id, std::int64_t now_ms) {
    return in_transaction<bool>(db, [&]() -> core::Result<bool> {
        auto locks = locks_where(db, " WHERE lock_id = ?1", {std::string(lock_id)});
        if (!locks) return locks.take_error();
        if (locks->empty()) return false;
        if (auto st = release_in_transaction(db, locks->front(), now_ms); !st) return st.take_error();
        return true;
    });
}

// An empty condition selects the locks of all wallets, expired ones included.
core::Result<std::vector<BalanceLockRow>> balance_locks(Database& db) { return locks_where(db, "", {}); }

// Strictly before now: a lock with expires_at 1000 is still held at 1000 and released at 1001.
core::Result<std::size_t> release_expired_locks(Database& db, std::int64_t now_ms) {
    return in_transaction<std::size_t>(db, [&]() -> core::Result<std::size_t> {
        auto expired = locks_where(db, " WHERE expires_at < ?1", {now_ms});
        if (!expired) return expired.take_error();
        for (const auto& lock : *expired) {
            // The first failure ends the sweep and fails the whole transaction, so a returned
            // count stands for locks that were all released.
            if (auto st = release_in_transaction(db, lock, now_ms); !st) return st.take_error();
        }
        return expired->size();
    });
}

std::string_view fee_description(model::FeeType type) {
    switch (type) {
        case model::FeeType::Network:
            return "Network fee";
        case model::FeeType::Slippage:
            return "Slippage cost";
        case model::FeeType::Exchange:
            // Leaves the switch for the return below it, which also gives a value outside the
            // enumeration a description.
            break;
    }
    return "Exchange fee";
}

// Books the fees of a trade and frees what was held for it, together or not at all. The count
// returned is of released locks, not of fees, so 0 is normal for a trade without a lock.
core::Result<std::size_t> record_trade_fill(Database& db, std::string_view wallet_id, std::string_view trade_id,
                                            const std::vector<FeeRow>& fees, std::int64_t now_ms) {
    return in_transaction<std::size_t>(db, [&]() -> core::Result<std::size_t> {
        for (const auto& fee : fees) {
            // A zero fee gets no row.
            if (fee.amount == 0) continue;
            auto inserted = sql::run_bound(db, kInsertFee, std::string(wallet_id), std::string(trade_id),
                                           std::string(model::fee_type_name(fee.type)), text_of(fee.amount),
                                           std::string(fee_description(fee.type)), now_ms);
            if (!inserted) return inserted.take_error();
        }
        auto held = locks_where(db, " WHERE trade_id = ?1", {std::string(trade_id)});
        if (!held) return held.take_error();
        // Each amount returns to the wallet named in its lock, which need not be the wallet_id the
        // fees are booked under.
        for (const auto& lock : *held) {
            if (auto st = release_in_transaction(db, lock, now_ms); !st) return st.take_error();
        }
        return held->size();
    });
}

// True when a row was added; false for a zero amount, an empty signature or a fee already booked,
// so repeating a call is harmless to the sums. It makes the schema itself and doesn't rely on an
// earlier set-up.
core::Result<bool> record_untraded_fee(Database& db, const UntradedFeeRow& row) {
    if (row.amount == 0 || row.signature.empty()) return false;
    if (auto made = create_ledger_schema(db); !made) return made.take_error();
    const bool failed_swap = row.kind == UntradedFee::failed_swap;
    const std::string_view prefix = failed_swap ? kFailedSwapFeeIdPrefix : kAccountCloseFeeIdPrefix;
    const std::string_view description = failed_swap ? FAILED_SWAP_FEE_DESCRIPTION : ACCOUNT_CLOSE_FEE_DESCRIPTION;
    // Signature abc of a failed swap gets the id failed-swap:abc; a second insert conflicts on it
    // and changes 0 rows. An empty trade_id is stored as NULL, and now_ms fills both timestamp and
    // created_at.
    auto written = sql::run_bound(db, kInsertUntradedFee, std::string(prefix) + row.signature, row.wallet_id,
                                  row.trade_id, text_of(row.amount), row.signature, row.now_ms,
                                  std::string(description));
    if (!written) return written.take_error();
    return *written > 0;
}

namespace {

// Only the real wallet sends swaps: the real mode's figures, and those over
// every mode, count its untraded fees; any other mode's none.
bool counts_untraded_fees(std::optional<std::string_view> mode) {
    // No mode stands for the figures over all modes, so it counts the fees as well.
    return !mode || model::names_mode(*mode, model::TradeMode::real);
}

}  // namespace

namespace {

// Lets callers treat a database without the table as one without fees, where the query itself
// would fail.
core::Result<bool> fee_log_exists(Database& db) {
    try {
        auto exists = db.statement(kFeeLogExists);
        return exists->executeStep() && exists->getColumn(0).getInt64() > 0;
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

}  // namespace

// Returns the number of fee rows deleted. Run it after the trades are gone, as it compares against
// the trades table as it stands.
core::Result<std::uint64_t> forget_fees_of_cleared_trades(Database& db) {
    auto exists = fee_log_exists(db);
    if (!exists) return exists.take_error();
    if (!*exists) return std::uint64_t{0};
    return sql::run_bound(db, kForgetClearedFees);
}

core::Result<std::uint64_t> untraded_fees_lamports(Database& db) {
    auto exists = fee_log_exists(db);
    if (!exists) return exists.take_error();
    if (!*exists) return std::uint64_t{0};
    try {
        auto sum = db.statement(kUntradedFees);
        sum->bind(1, std::string(FAILED_SWAP_FEE_DESCRIPTION));
        sum->bind(2, std::string(ACCOUNT_CLOSE_FEE_DESCRIPTION));
        if (!sum->executeStep()) return std::uint64_t{0};
        const std::int64_t total = sum->getColumn(0).getInt64();
        // A negative sum is reported as 0, since casting it to unsigned would turn -1 into the
        // largest 64-bit value.
        return static_cast<std::uint64_t>(total > 0 ? total : 0);
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
}

// Covers account closes as well as failed swaps, because it uses the sum over both descriptions. A
// SOL is 1e9 lamports: 5000 lamports become 0.000005.
core::Result<double> failed_swap_fees_sol_counted_in(Database& db, std::optional<std::string_view> mode) {
    if (!counts_untraded_fees(mode)) return 0.0;
    auto lamports = untraded_fees_lamports(db);
    if (!lamports) return lamports.take_error();
    return static_cast<double>(*lamports) / 1e9;
}

// The same fees split by kind. A mode that doesn't count them, a missing table or a kind without
// rows leaves the initial value in place.
core::Result<UntradedFeeTotals> untraded_fee_totals_counted_in(Database& db, std::optional<std::string_view> mode) {
    UntradedFeeTotals totals;
    if (!counts_untraded_fees(mode)) return totals;
    auto exists = fee_log_exists(db);
    if (!exists) return exists.take_error();
    if (!*exists) return totals;
    try {
        auto sums = db.statement(kUntradedFeesByKind);
        sums->bind(1, std::string(FAILED_SWAP_FEE_DESCRIPTION));
        sums->bind(2, std::string(ACCOUNT_CLOSE_FEE_DESCRIPTION));
        while (sums->executeStep()) {
            const std::int64_t sum = sums->getColumn(1).getInt64();
            const std::uint64_t lamports = sum > 0 ? static_cast<std::uint64_t>(sum) : 0;
            // The other branch needs no test of its own, because the query lets just two
            // descriptions through. A third kind would need its own case here, or it would
            // overwrite the account closes.
            if (sums->getColumn(0).getString() == FAILED_SWAP_FEE_DESCRIPTION) {
                totals.failed_swaps = lamports;
            } else {
                totals.account_closes = lamports;
            }
        }
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    return totals;
}

// Single entries in order of booking, for callers that need the time or the trade; a NULL trade id
// arrives as empty text.
core::Result<std::vector<UntradedFeeEntry>> untraded_fees_counted_in(Database& db,
                                                                    std::optional<std::string_view> mode) {
    std::vector<UntradedFeeEntry> entries;
    if (!counts_untraded_fees(mode)) return entries;
    auto exists = fee_log_exists(db);
    if (!exists) return exists.take_error();
    if (!*exists) return entries;
    try {
        auto rows = db.statement(kUntradedFeeEntries);
        rows->bind(1, std::string(FAILED_SWAP_FEE_DESCRIPTION));
        rows->bind(2, std::string(ACCOUNT_CLOSE_FEE_DESCRIPTION));
        while (rows->executeStep()) {
            entries.push_back({.booked_at = rows->getColumn(0).getInt64(),
                               .trade_id = rows->getColumn(1).getString(),
                               .lamports = rows->getColumn(2).getInt64()});
        }
    } catch (const std::exception& e) {
        return sql::error_from(e);
    }
    return entries;
}

// Adds up in whole lamports and converts once at the end, which avoids rounding each entry. Like
// the stored sum, it reports a total below zero as 0.
double untraded_fees_sol(const std::vector<UntradedFeeEntry>& entries) {
    std::int64_t total = 0;
    for (const UntradedFeeEntry& entry : entries) total += entry.lamports;
    return total > 0 ? static_cast<double>(total) / 1e9 : 0.0;
}

// Gives one breakdown entry per fee type of the wallet, untraded network fees included, and their
// overall total as text. A wallet without fees has an empty breakdown and the total "0".
core::Result<model::BalanceStats> fee_stats(Database& db, std::string_view wallet_id) {
    auto rows = rows_of(db, kFeeTotals, {std::string(wallet_id)});
    if (!rows) return rows.take_error();
    model::BalanceStats stats;
    std::int64_t sum = 0;
    for (const auto& row : *rows) {
        auto type = core::get_string(row, "fee_type");
        auto total = core::get_i64(row, "total_amount");
        auto description = core::get_string(row, "description");
        // A group with an unreadable field is left out of both the breakdown and the total, so the
        // two still match.
        if (!type || !total || !description) continue;
        stats.fee_breakdown.push_back({model::fee_type_from_text(*type), std::to_string(*total), *description});
        // Fails instead of wrapping, as a wrapped total would look like a plausible figure.
        if (__builtin_add_overflow(sum, *total, &sum)) return core::make_error("Fee total overflows");
    }
    stats.total_fees_lamports = std::to_string(sum > 0 ? sum : 0);
    return stats;
}

// Tells an unknown wallet (empty optional) from a known one without fees (a total of "0"), which
// fee_stats alone can't do.
core::Result<std::optional<model::BalanceStats>> stored_wallet_fee_stats(Database& db, std::string_view wallet_id) {
    auto known = stored_wallet(db, wallet_id);
    if (!known) return known.take_error();
    if (!*known) return std::optional<model::BalanceStats>();
    auto stats = fee_stats(db, wallet_id);
    if (!stats) return stats.take_error();
    return std::optional<model::BalanceStats>(std::move(*stats));
}

}  // namespace vexarin::database
