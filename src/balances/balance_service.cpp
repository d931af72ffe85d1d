/*
 * Runs the wallet balance ledger by turning each request into a job for the database pool and
 * awaiting its answer. Amounts arrive as text and are parsed before a job is built, so bad input
 * does not reach the database. Seeding a simulated balance and recording a trade fill also notify
 * the application once the job has succeeded. Balance locks get a unique id and an expiry time,
 * and a background loop releases those that have run out. Instances come from create(), which sets
 * up the tables before that loop starts.
 */
#include "balances/balance_service.hpp"

#include <sodium.h>

#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "balances/ledger_jobs.hpp"
#include "core/interval.hpp"
#include "core/log.hpp"
#include "core/wall_clock.hpp"
#include "database_pool/pool.hpp"
#include "events/ledger_events.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::balances {
namespace {

const core::Logger LOG{"vexarin::balances"};

// Bytes of randomness in a lock id after the wallet and the time.
constexpr std::size_t kLockIdRandomBytes = 8;

// The fee texts of a fill, checked: an empty text or "0" is a fee not paid.
core::Result<std::vector<database::FeeRow>> checked_fees(const TradeFillData& fill) {
    // Pairs each fee type with a pointer into `fill`, so the texts are not copied; the pointers
    // are used only inside this function.
    const std::array<std::pair<model::FeeType, const std::string*>, 3> given{{
        {model::FeeType::Exchange, &fill.exchange_fee_lamports},
        {model::FeeType::Network, &fill.network_fee_lamports},
        {model::FeeType::Slippage, &fill.slippage_lamports},
    }};
    std::vector<database::FeeRow> fees;
    for (const auto& [type, text] : given) {
        // Example: exchange "5000", network "0" and slippage "" give a single row, Exchange 5000.
        // One text that does not parse rejects the whole fill, even if the other fees were good.
        if (text->empty() || *text == "0") continue;
        auto amount = model::parse_lamports(*text);
        if (!amount) return core::make_error(std::string(INVALID_LAMPORTS_AMOUNT));
        fees.push_back({type, *amount});
    }
    return fees;
}

}  // namespace

// Fills in the time sources here so that the methods can call them without a test. The clock is a
// plain pointer that the service does not own, and it must outlast the sweeper loop.
BalanceService::BalanceService(BalanceServiceDeps deps) : deps_(std::move(deps)) {
    if (!deps_.now_millis) deps_.now_millis = [] { return core::now_millis(); };
    if (!deps_.clock) deps_.clock = &core::system_clock();
}

BalanceService::~BalanceService() = default;

// The schema job must succeed first, since the sweeper works on the ledger tables. On failure the
// caller gets the error, no loop is started and the service is dropped.
core::Task<core::Result<std::shared_ptr<BalanceService>>> BalanceService::create(BalanceServiceDeps deps) {
    std::shared_ptr<BalanceService> service(new BalanceService(std::move(deps)));
    auto creating = service->send(jobs::CreateLedgerSchema{});
    auto schema = co_await std::move(creating);
    if (!schema) {
        LOG.error("Failed to initialize balance tables: {}", schema.error());
        co_return schema.take_error();
    }
    // The service converts to a weak pointer here, so the detached loop does not keep it alive.
    asio::co_spawn(service->deps_.executor, run_sweeper(service, service->deps_.clock), asio::detached);
    co_return service;
}

// The common path to the database for all jobs; the answer type comes from the job itself. Without
// a pool it returns the unavailable error, and the two texts set what a refused or a dropped
// request reports.
template <typename J>
core::Task<core::Result<typename J::Answer>> BalanceService::send(J job) {
    if (!deps_.pool) co_return core::make_error(std::string(BALANCE_SERVICE_UNAVAILABLE));
    database_pool::RequestFailureTexts texts;
    texts.refused = BALANCE_SERVICE_UNAVAILABLE;
    texts.dropped = BALANCE_OPERATION_CANCELLED;
    auto task = deps_.pool->request(std::move(job), texts);
    co_return co_await std::move(task);
}

// Best effort: it runs after the ledger has changed, so a failed event is logged and does not turn
// the finished operation into an error.
void BalanceService::announce(std::string_view wallet_id) const {
    // No application handle yet: the ledger changes without telling anyone.
    auto handle = deps_.app_handle ? deps_.app_handle() : nullptr;
    if (!handle) return;
    const events::EventEmitter emitter(std::move(handle), deps_.now_millis);
    if (auto sent = emitter.emit_balance_updated(wallet_id); !sent) {
        LOG.warn("Failed to emit balance update event: {}", sent.error());
    }
}

// The random part keeps two locks apart when one wallet takes them in the same millisecond. Wallet
// "w1" at time 1000 gives "lock_w1_1000_" followed by 16 hex digits.
std::string BalanceService::new_lock_id(std::string_view wallet_id, std::int64_t now_ms) {
    // A static local, so the library is initialised once, before the first random bytes are drawn,
    // even with several threads calling.
    static const bool crypto_ready = sodium_init() >= 0;
    (void)crypto_ready;
    std::array<unsigned char, kLockIdRandomBytes> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // Two hex digits per byte plus the terminating zero that sodium_bin2hex writes: 17 characters
    // for 8 bytes.
    std::array<char, kLockIdRandomBytes * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    return fmt::format("lock_{}_{}_{}", wallet_id, now_ms, hex.data());
}

core::Task<core::Result<model::WalletBalance>> BalanceService::get_balance(std::string wallet_id) {
    jobs::GetWalletBalance job{std::move(wallet_id), deps_.now_millis()};
    auto task = send(std::move(job));
    co_return co_await std::move(task);
}

core::Task<core::Result<model::BalanceStats>> BalanceService::get_stats(std::string wallet_id) {
    jobs::GetFeeStats job{std::move(wallet_id)};
    auto task = send(std::move(job));
    co_return co_await std::move(task);
}

// Unlike get_balance, this reports a wallet the ledger does not have as an error. The id is copied
// into the job, not moved, because the error text needs it afterwards.
core::Task<core::Result<model::WalletBalance>> BalanceService::get_known_balance(std::string wallet_id) {
    jobs::FindWalletBalance job{wallet_id};
    auto task = send(std::move(job));
    auto found = co_await std::move(task);
    // The outer test is a failed job, the inner one a job that worked but found no wallet.
    if (!found) co_return found.take_error();
    if (!*found) co_return core::make_error(std::string(UNKNOWN_WALLET) + wallet_id);
    co_return std::move(**found);
}

core::Task<core::Result<model::BalanceStats>> BalanceService::get_known_stats(std::string wallet_id) {
    jobs::FindWalletFeeStats job{wallet_id};
    auto task = send(std::move(job));
    auto found = co_await std::move(task);
    if (!found) co_return found.take_error();
    if (!*found) co_return core::make_error(std::string(UNKNOWN_WALLET) + wallet_id);
    co_return std::move(**found);
}

// The wallet id is copied into the job because the announcement needs it later. A failed seeding
// is returned as it is, without an event.
core::Task<core::Status> BalanceService::init_sim_balance(std::string wallet_id, std::string amount_lamports) {
    auto amount = model::parse_lamports(amount_lamports);
    if (!amount) co_return core::make_error(std::string(INVALID_LAMPORTS_AMOUNT));
    jobs::SeedSimulationBalance job{wallet_id, *amount, deps_.now_millis()};
    auto task = send(std::move(job));
    auto seeded = co_await std::move(task);
    if (seeded) announce(wallet_id);
    co_return seeded;
}

core::Task<core::Result<std::string>> BalanceService::check_and_lock(std::string wallet_id,
                                                                     std::string amount_lamports,
                                                                     std::string trade_id) {
    auto amount = model::parse_lamports(amount_lamports);
    if (!amount) co_return core::make_error(std::string(INVALID_LAMPORTS_AMOUNT));
    // One reading of the time serves the id, the creation time and the expiry, so the lock's
    // lifetime is exactly LOCK_LIFETIME_MS.
    const std::int64_t now = deps_.now_millis();
    jobs::TakeBalanceLock job;
    // Must come before the next line, which moves wallet_id away.
    job.lock.lock_id = new_lock_id(wallet_id, now);
    job.lock.wallet_id = std::move(wallet_id);
    job.lock.amount = *amount;
    job.lock.trade_id = std::move(trade_id);
    job.lock.created_at = now;
    job.lock.expires_at = now + LOCK_LIFETIME_MS;
    // Copied out before the job is moved into send(); this is the id that the caller later hands
    // to unlock().
    std::string lock_id = job.lock.lock_id;
    auto task = send(std::move(job));
    auto taken = co_await std::move(task);
    if (!taken) co_return taken.take_error();
    co_return lock_id;
}

core::Task<core::Status> BalanceService::unlock(std::string lock_id) {
    jobs::ReleaseBalanceLock job{std::move(lock_id), deps_.now_millis()};
    auto task = send(std::move(job));
    auto released = co_await std::move(task);
    if (!released) co_return released.take_error();
    co_return core::Status::success();
}

// The fees are checked before trade_id is moved out of the fill. The job is booked on
// LEDGER_WALLET_ID, and the same id is announced once the fill is recorded.
core::Task<core::Status> BalanceService::apply_trade_fill(TradeFillData fill) {
    auto fees = checked_fees(fill);
    if (!fees) co_return fees.take_error();
    jobs::RecordTradeFill job{std::string(LEDGER_WALLET_ID), std::move(fill.trade_id), std::move(*fees),
                              deps_.now_millis()};
    auto task = send(std::move(job));
    auto recorded = co_await std::move(task);
    if (!recorded) co_return recorded.take_error();
    announce(LEDGER_WALLET_ID);
    co_return core::Status::success();
}

core::Task<core::Result<std::vector<database::BalanceLockRow>>> BalanceService::live_locks() {
    auto task = send(jobs::ListBalanceLocks{});
    co_return co_await std::move(task);
}

core::Task<core::Result<std::size_t>> BalanceService::sweep_expired_locks() {
    jobs::ReleaseExpiredLocks job{deps_.now_millis()};
    auto task = send(std::move(job));
    co_return co_await std::move(task);
}

// Takes a weak pointer and its own clock pointer, so waiting needs nothing from the service. After
// the last owner lets go, the loop ends at its next tick.
core::Task<void> BalanceService::run_sweeper(std::weak_ptr<BalanceService> weak, core::Clock* clock) {
    core::Interval every(*clock, LOCK_SWEEP_PERIOD);
    for (;;) {
        co_await every.tick();
        // Held through the sweep so that the service cannot be destroyed while its coroutine is
        // suspended, and released at the end of each pass, before the next wait.
        std::shared_ptr<BalanceService> service = weak.lock();
        if (!service) co_return;
        auto sweeping = service->sweep_expired_locks();
        auto swept = co_await std::move(sweeping);
        // A failed sweep leaves the locks for the next one.
        if (!swept) LOG.debug("Expired balance locks not swept: {}", swept.error());
    }
}

}  // namespace vexarin::balances
