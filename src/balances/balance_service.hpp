// BalanceService: the lamport ledger. Per wallet it keeps what is available,
// what is locked for trades being opened and the total; it holds the amount of
// a trade while the trade opens (a balance lock) and logs the fees each fill
// paid.
//
//   auto service = co_await BalanceService::create(deps);        // schema, then the sweeper
//   auto lock = co_await (*service)->check_and_lock(std::string(LEDGER_WALLET_ID), "500000000", trade_id);
//   ... open the trade; on failure: co_await service->unlock(*lock);
//   co_await service->apply_trade_fill(fill);                    // fees logged, the trade's lock released
//
// Every operation is one request to the database pool's write worker, which
// serves requests one at a time in the order they were queued: a balance
// check and the lock that follows it can never interleave with another
// ledger operation, whichever tasks call. The locks are their table: a lock
// taken before a restart is released after it as well. A lock lives until its
// trade is recorded (apply_trade_fill), its open fails (unlock) or it expires
// (LOCK_LIFETIME_MS after it was taken); the sweeper, every
// LOCK_SWEEP_PERIOD with its first sweep at once, gives the amount of every
// expired lock back to available.
//
// Amounts are lamports as decimal text: an optional "+" and digits only,
// below 2^64 (model::parse_lamports); anything else is refused with "Invalid
// lamports amount" before anything is stored. Lock ids are made here, unique
// even for locks taken in the same millisecond.
//
// Errors of every operation: "Balance service unavailable" when the pool
// refuses the request (it has closed), "Operation cancelled" when it drops it
// unanswered, else the ledger's own (database/ledger_store.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "database/ledger_store.hpp"
#include "model/ledger_records.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}
namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::balances {

// The one wallet of the ledger that trades book their fees under, and whose
// fee total and locks the realtime balance reads.
inline constexpr std::string_view LEDGER_WALLET_ID = database::LEDGER_WALLET_ID;
// The wallet the start-up health probe reads.
inline constexpr std::string_view HEALTH_CHECK_WALLET_ID = "health_check";

inline constexpr std::int64_t LOCK_LIFETIME_MS = 300'000;
inline constexpr std::chrono::seconds LOCK_SWEEP_PERIOD{25};

inline constexpr std::string_view BALANCE_SERVICE_UNAVAILABLE = "Balance service unavailable";
inline constexpr std::string_view BALANCE_OPERATION_CANCELLED = "Operation cancelled";
inline constexpr std::string_view INVALID_LAMPORTS_AMOUNT = "Invalid lamports amount";
inline constexpr std::string_view UNKNOWN_WALLET = "Unknown wallet: ";

// The fill of a trade: its id and amounts in lamports as decimal text (an
// empty text or "0" for a fee it did not pay). The amount itself changes no
// balance: the trade's money is the trade store's.
struct TradeFillData {
    std::string trade_id;
    std::string amount_lamports;
    std::string exchange_fee_lamports;
    std::string network_fee_lamports;
    std::string slippage_lamports;
    std::string total_fee_lamports;
};

struct BalanceServiceDeps {
    std::shared_ptr<database_pool::DatabasePool> pool;
    // Where the sweeper runs.
    core::Executor executor;
    // The sweeper's ticks.
    core::Clock* clock = &core::system_clock();
    // Unix ms of every stored time and of the lock expiries.
    std::function<std::int64_t()> now_millis;
    // Where "balance-updated" goes; no event while it answers null.
    std::function<std::shared_ptr<shell::AppHandle>()> app_handle;
};

class BalanceService : public std::enable_shared_from_this<BalanceService> {
public:
    // Creates the ledger's tables and indexes (database::create_ledger_schema),
    // then starts the sweeper. Fails with the schema's error (logged as
    // "Failed to initialize balance tables: {e}") or the pool's; nothing is
    // started then.
    static core::Task<core::Result<std::shared_ptr<BalanceService>>> create(BalanceServiceDeps deps);

    ~BalanceService();
    BalanceService(const BalanceService&) = delete;
    BalanceService& operator=(const BalanceService&) = delete;

    // The wallet's balance; a wallet without a row gets one with 10 SOL
    // available in mode SIMULATION.
    core::Task<core::Result<model::WalletBalance>> get_balance(std::string wallet_id);
    // The wallet's fee totals by kind; the P&L texts are "0".
    core::Task<core::Result<model::BalanceStats>> get_stats(std::string wallet_id);
    // The same two for a wallet the ledger already has a row of: a wallet
    // without one is refused with "Unknown wallet: {id}" and none is made.
    core::Task<core::Result<model::WalletBalance>> get_known_balance(std::string wallet_id);
    core::Task<core::Result<model::BalanceStats>> get_known_stats(std::string wallet_id);
    // Sets the wallet's simulation total to the amount, keeping what is
    // locked (available = amount - locked), then sends "balance-updated".
    core::Task<core::Status> init_sim_balance(std::string wallet_id, std::string amount_lamports);
    // Locks the amount of the wallet for the trade; the new lock's id. An
    // amount equal to what is available is accepted; a larger one fails with
    // "Insufficient balance: available {} lamports, required {} lamports".
    core::Task<core::Result<std::string>> check_and_lock(std::string wallet_id, std::string amount_lamports,
                                                         std::string trade_id);
    // Gives the lock's amount back to available; a lock that is gone (released,
    // swept, never taken) is not an error and changes nothing.
    core::Task<core::Status> unlock(std::string lock_id);
    // Logs the fill's fees under LEDGER_WALLET_ID, releases the locks held for
    // its trade, then sends "balance-updated" naming LEDGER_WALLET_ID. Every
    // fee text is checked first; nothing is stored when one is refused.
    core::Task<core::Status> apply_trade_fill(TradeFillData fill);

    // The locks held, oldest first.
    core::Task<core::Result<std::vector<database::BalanceLockRow>>> live_locks();
    // One sweep: releases the locks expired at now_millis(); how many.
    core::Task<core::Result<std::size_t>> sweep_expired_locks();

private:
    explicit BalanceService(BalanceServiceDeps deps);
    template <typename J>
    core::Task<core::Result<typename J::Answer>> send(J job);
    void announce(std::string_view wallet_id) const;
    std::string new_lock_id(std::string_view wallet_id, std::int64_t now_ms);
    static core::Task<void> run_sweeper(std::weak_ptr<BalanceService> service, core::Clock* clock);

    BalanceServiceDeps deps_;
};

}  // namespace vexarin::balances
