// The balance ledger's requests to the database pool (database_pool/job.hpp).
// Every one runs on the write worker, the reads included: the worker serves
// them one at a time in the order they were queued, so a balance check and
// the lock that follows it are one step, and each statement group is also one
// transaction of its own (database/ledger_store.hpp). None touches a table
// the pool caches answers of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/ledger_store.hpp"
#include "database_pool/job.hpp"
#include "model/ledger_records.hpp"

namespace vexarin::balances::jobs {

using database_pool::JobContext;
using database_pool::Worker;

struct CreateLedgerSchema {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "CreateLedgerSchema";
    static constexpr bool keeps_read_caches = true;
    using Answer = void;
    core::Status run(JobContext& c) { return database::create_ledger_schema(c.db); }
};

struct GetWalletBalance {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "GetWalletBalance";
    static constexpr bool keeps_read_caches = true;
    using Answer = model::WalletBalance;
    std::string wallet_id;
    std::int64_t now_ms = 0;
    core::Result<Answer> run(JobContext& c) { return database::wallet_balance(c.db, wallet_id, now_ms); }
};

struct FindWalletBalance {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "FindWalletBalance";
    static constexpr bool keeps_read_caches = true;
    using Answer = std::optional<model::WalletBalance>;
    std::string wallet_id;
    core::Result<Answer> run(JobContext& c) { return database::stored_wallet_balance(c.db, wallet_id); }
};

struct FindWalletFeeStats {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "FindWalletFeeStats";
    static constexpr bool keeps_read_caches = true;
    using Answer = std::optional<model::BalanceStats>;
    std::string wallet_id;
    core::Result<Answer> run(JobContext& c) { return database::stored_wallet_fee_stats(c.db, wallet_id); }
};

struct CreateWalletIfMissing {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "CreateWalletIfMissing";
    static constexpr bool keeps_read_caches = true;
    using Answer = bool;
    std::string wallet_id;
    std::int64_t now_ms = 0;
    core::Result<Answer> run(JobContext& c) { return database::create_wallet_if_missing(c.db, wallet_id, now_ms); }
};

struct SeedSimulationBalance {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "SeedSimulationBalance";
    static constexpr bool keeps_read_caches = true;
    using Answer = void;
    std::string wallet_id;
    std::uint64_t amount = 0;
    std::int64_t now_ms = 0;
    core::Status run(JobContext& c) { return database::seed_simulation_balance(c.db, wallet_id, amount, now_ms); }
};

struct TakeBalanceLock {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "TakeBalanceLock";
    static constexpr bool keeps_read_caches = true;
    using Answer = void;
    database::BalanceLockRow lock;
    core::Status run(JobContext& c) { return database::take_balance_lock(c.db, lock); }
};

struct ReleaseBalanceLock {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "ReleaseBalanceLock";
    static constexpr bool keeps_read_caches = true;
    using Answer = bool;
    std::string lock_id;
    std::int64_t now_ms = 0;
    core::Result<Answer> run(JobContext& c) { return database::release_balance_lock(c.db, lock_id, now_ms); }
};

struct ReleaseExpiredLocks {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "ReleaseExpiredLocks";
    static constexpr bool keeps_read_caches = true;
    using Answer = std::size_t;
    std::int64_t now_ms = 0;
    core::Result<Answer> run(JobContext& c) { return database::release_expired_locks(c.db, now_ms); }
};

struct ListBalanceLocks {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "ListBalanceLocks";
    static constexpr bool keeps_read_caches = true;
    using Answer = std::vector<database::BalanceLockRow>;
    core::Result<Answer> run(JobContext& c) { return database::balance_locks(c.db); }
};

struct RecordTradeFill {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "RecordTradeFill";
    static constexpr bool keeps_read_caches = true;
    using Answer = std::size_t;
    std::string wallet_id;
    std::string trade_id;
    std::vector<database::FeeRow> fees;
    std::int64_t now_ms = 0;
    core::Result<Answer> run(JobContext& c) {
        return database::record_trade_fill(c.db, wallet_id, trade_id, fees, now_ms);
    }
};

struct GetFeeStats {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "GetFeeStats";
    static constexpr bool keeps_read_caches = true;
    using Answer = model::BalanceStats;
    std::string wallet_id;
    core::Result<Answer> run(JobContext& c) { return database::fee_stats(c.db, wallet_id); }
};

}  // namespace vexarin::balances::jobs
