/*
 * Reads and stores the SOL amount each trading mode starts from, either in a mode's own config row
 * or through pool operations that are given no mode. The order of the checks decides which error a
 * caller sees: a store checks the amount, then the pool, then the mode, while a read starts with
 * the pool. Initializing from the wallet passes the chain balance through the same per-mode store,
 * so it meets the same amount check. Small command coroutines wrap the public functions and keep
 * the shared services alive during each call.
 */
#include "balances/initial_balance_commands.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "balances/balance_command.hpp"
#include "balances/ledger_figures.hpp"
#include "core/amount_arg.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/pool.hpp"
#include "model/trade_state.hpp"
#include "shell/router.hpp"

namespace vexarin::balances {
namespace {

const core::Logger LOG{"vexarin::balances::initial_balance"};

using core::Json;
using Pool = std::shared_ptr<database_pool::DatabasePool>;

// Gives null both when no lookup is set and when the lookup finds no pool. The services are held
// by reference across the await, so the caller must keep them alive until this task ends.
core::Task<Pool> pool_of(const InitialBalanceServices& s) {
    if (!s.pool) co_return nullptr;
    auto lookup = s.pool();
    co_return co_await std::move(lookup);
}

// The config key of a mode; nothing for any text but the two modes.
std::optional<std::string> key_of_mode(std::string_view mode) {
    // The parser decides which texts count as a mode, and the switch then picks the row, so "real"
    // leads to initial_balance_real. The return after the switch covers an enum value that matches
    // neither case.
    const auto known = model::parse_trade_mode(mode);
    if (!known) return std::nullopt;
    switch (*known) {
    case model::TradeMode::real: return std::string("initial_balance_real");
    case model::TradeMode::simulation: return std::string("initial_balance_simulation");
    }
    return std::nullopt;
}

// A starting balance is SOL the wallet holds, as much as the books can hold.
// Anything else would make every balance after it meaningless.
constexpr std::string_view kStartingBalance = "initial balance";

// A stored amount that reads back as a finite number.
std::optional<double> amount_of(const std::optional<std::string>& stored) {
    // A missing row, text that is no number and a parsed infinity or NaN all come back as nothing,
    // so the caller has a single "no usable amount" case to handle. "12.5" gives 12.5, "abc" gives
    // nothing.
    if (!stored) return std::nullopt;
    auto amount = core::parse_f64(*stored);
    if (!amount || !std::isfinite(*amount)) return std::nullopt;
    return amount;
}

using Shared = std::shared_ptr<const InitialBalanceServices>;

// The public functions take the services by reference. This wrapper and those below take the
// shared pointer by value, so the coroutine frame owns a share and the reference stays valid
// across every suspension.
core::Task<core::Result<Json>> get_initial_command(Shared s) {
    auto task = get_initial_balance(*s);
    co_return co_await std::move(task);
}
// A Status has no value to send, so success is turned into JSON null and a failure passes its
// error on unchanged.
core::Task<core::Result<Json>> store_initial_command(Shared s, double amount) {
    auto task = store_initial_balance(*s, amount);
    auto stored = co_await std::move(task);
    if (!stored) co_return stored.take_error();
    co_return Json(nullptr);
}
core::Task<core::Result<Json>> get_for_mode_command(Shared s, std::string mode) {
    auto task = get_balance_for_mode(*s, std::move(mode));
    co_return co_await std::move(task);
}
core::Task<core::Result<Json>> store_for_mode_command(Shared s, std::string mode, double amount) {
    auto task = store_balance_for_mode(*s, std::move(mode), amount);
    auto stored = co_await std::move(task);
    if (!stored) co_return stored.take_error();
    co_return Json(nullptr);
}
core::Task<core::Result<double>> initialize_real_command(Shared s) {
    auto task = initialize_real_balance_from_wallet(*s);
    co_return co_await std::move(task);
}

}  // namespace

core::Task<core::Result<Json>> get_initial_balance(const InitialBalanceServices& services) {
    Pool pool = co_await pool_of(services);
    if (!pool) co_return core::make_error(std::string(APP_NOT_INITIALIZED));
    // No mode is passed: the pool operation itself settles which mode's amount this is.
    auto task = database_pool::get_initial_balance(*pool);
    auto amount = co_await std::move(task);
    if (!amount) co_return core::make_error("Failed to get initial balance: " + amount.error());
    co_return core::json_number(*amount);
}

core::Task<core::Status> store_initial_balance(const InitialBalanceServices& services, double sol_amount) {
    // Checked before the first await, so a refused amount neither waits for the pool nor reaches
    // the database.
    if (auto refused = core::refused_balance(kStartingBalance, sol_amount)) co_return *refused;
    Pool pool = co_await pool_of(services);
    if (!pool) co_return core::make_error(std::string(APP_NOT_INITIALIZED));
    auto task = database_pool::store_initial_balance(*pool, sol_amount);
    auto stored = co_await std::move(task);
    if (!stored) co_return core::make_error("Failed to store initial balance: " + stored.error());
    LOG.info("💰 Initial balance stored: {} SOL", core::format_float(sol_amount));
    co_return core::Status::success();
}

core::Task<core::Result<Json>> get_balance_for_mode(const InitialBalanceServices& services, std::string mode) {
    // The pool is asked for first: without one, even a wrong mode reports the pool.
    Pool pool = co_await pool_of(services);
    if (!pool) co_return core::make_error(std::string(APP_NOT_INITIALIZED));
    const auto key = key_of_mode(mode);
    if (!key) co_return core::make_error(std::string(INVALID_TRADING_MODE));
    auto task = database_pool::get_config(*pool, *key);
    auto stored = co_await std::move(task);
    if (!stored) co_return core::make_error(fmt::format("Failed to get balance for mode {}: {}", mode, stored.error()));
    // The amount is known to be finite here, so it can become a JSON number directly. A usable
    // stored value wins over the default in either mode, including a stored 0.
    if (auto amount = amount_of(*stored)) co_return Json(*amount);
    // Only simulation has a default to fall back on. Real mode answers null below, which keeps "no
    // amount known" apart from a balance of 0.
    if (model::names_mode(mode, model::TradeMode::simulation)) {
        co_return Json(DEFAULT_SIMULATION_BALANCE_SOL);
    }
    co_return Json(nullptr);
}

core::Task<core::Status> store_balance_for_mode(const InitialBalanceServices& services, std::string mode,
                                                double sol_amount) {
    if (auto refused = core::refused_balance(kStartingBalance, sol_amount)) co_return *refused;
    Pool pool = co_await pool_of(services);
    if (!pool) co_return core::make_error(std::string(APP_NOT_INITIALIZED));
    const auto key = key_of_mode(mode);
    if (!key) co_return core::make_error(std::string(INVALID_TRADING_MODE));
    // The row and the log line share this one text, so the log shows exactly what was stored.
    const std::string text = core::format_float(sol_amount);
    auto task = database_pool::update_config(*pool, *key, text);
    auto stored = co_await std::move(task);
    if (!stored) co_return core::make_error(fmt::format("Failed to store balance for mode {}: {}", mode, stored.error()));
    LOG.info("💰 Stored balance for {} mode: {} SOL", mode, text);
    co_return core::Status::success();
}

core::Task<core::Result<double>> initialize_real_balance_from_wallet(const InitialBalanceServices& services) {
    // The store below looks the pool up again. Asking here as well means that without a database
    // the command ends before any chain read is started.
    Pool pool = co_await pool_of(services);
    if (!pool) co_return core::make_error(std::string(APP_NOT_INITIALIZED));
    // Calling an empty std::function would throw, so a reader that was never set is reported as an
    // ordinary error instead.
    if (!services.wallet_sol_balance) co_return core::make_error("Wallet balance reader not available");
    // A balance that cannot be read is an error, never a 0 to store: a
    // stored 0 would show the real wallet as empty until the next read.
    auto read = services.wallet_sol_balance();
    auto balance = co_await std::move(read);
    if (!balance) co_return balance.take_error();
    // Going through the public store applies the same range check and error texts as an amount
    // entered by hand. The balance is returned only once this has succeeded, so a caller that gets
    // a number knows it was stored.
    auto store = store_balance_for_mode(services, "real", *balance);
    auto stored = co_await std::move(store);
    if (!stored) co_return stored.take_error();
    LOG.info("💰 Initialized real mode balance from wallet: {} SOL", core::format_float(*balance));
    co_return *balance;
}

void register_initial_balance_commands(shell::CommandRouter& router, InitialBalanceServices services) {
    // All handlers share one constant services object. Each lambda holds a pointer to it and gives
    // one to every call, so it lives until the last handler and the last running command are gone.
    Shared s = std::make_shared<const InitialBalanceServices>(std::move(services));
    router.add_async("get_initial_balance", [s] { return get_initial_command(s); });
    router.add_async("store_initial_balance", {"solAmount"}, [s](double amount) { return store_initial_command(s, amount); });
    router.add_async("get_balance_for_mode", {"mode"}, [s](std::string mode) { return get_for_mode_command(s, std::move(mode)); });
    // The argument names are listed in the order of the lambda's parameters; change both together.
    router.add_async("store_balance_for_mode", {"mode", "solAmount"}, [s](std::string mode, double amount) {
        return store_for_mode_command(s, std::move(mode), amount);
    });
    router.add_async("initialize_real_balance_from_wallet", [s] { return initialize_real_command(s); });
}

}  // namespace vexarin::balances
