/*
 * Answers the front end's balance and SOL price commands from the RPC reader, the database pool
 * and the price feed. Registration moves the services into one shared const object, and the
 * command coroutines keep a share of it, so the services stay alive while a command is suspended.
 * A pool or feed that is not there ends in the same error text.
 */
#include "wallet/balance_commands.hpp"

#include <utility>

#include "core/amount_arg.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "database_pool/boxed_operations.hpp"
#include "shell/router.hpp"
#include "wallet/sol_price_stream.hpp"

namespace vexarin::wallet {
namespace {

const core::Logger LOG{"vexarin::wallet::balance_commands"};

constexpr const char* kAppNotInitialized = "App not initialized";

using Shared = std::shared_ptr<const BalanceCommandServices>;

// An unset lookup function counts as no pool, just like a lookup that yields null, so callers have
// one case to test.
core::Task<runtime::PoolPtr> owned_pool(const BalanceCommandServices& s) {
    if (!s.owned_pool) co_return nullptr;
    auto lookup = s.owned_pool();
    co_return co_await std::move(lookup);
}

// Keeps s in its own frame while the inner coroutine works on the services by reference.
core::Task<core::Result<double>> current_balance_command(Shared s) {
    auto read = get_current_sol_balance(*s);
    co_return co_await std::move(read);
}

core::Task<core::Result<core::Json>> update_balance_command(Shared s, double balance) {
    // A wallet holds 0 SOL or more, as many lamports as a balance can count:
    // anything else is no reading of one.
    if (auto refused = core::refused_balance("balance", balance)) co_return *refused;
    // Asked for only after the value has passed, so a bad balance gets the same refusal whether or
    // not the application is up.
    runtime::PoolPtr pool = co_await owned_pool(*s);
    if (!pool) co_return core::Error{kAppNotInitialized};
    auto write = database_pool::update_wallet_sol_balance(*pool, balance);
    auto stored = co_await std::move(write);
    if (!stored) co_return core::Error{"Failed to update wallet SOL balance: " + stored.error()};
    co_return core::Json(nullptr);
}

core::Task<core::Result<double>> sol_usd_price_command(Shared s) {
    std::shared_ptr<BinanceWebSocket> feed;
    // An unset lookup leaves feed null and ends in the same error as a lookup that finds none.
    if (s->price_feed) {
        auto lookup = s->price_feed();
        feed = co_await std::move(lookup);
    }
    if (!feed) co_return core::Error{kAppNotInitialized};
    co_return feed->get_current_sol_usd_price();
}

}  // namespace

core::Task<core::Result<double>> get_current_sol_balance(const BalanceCommandServices& services) {
    runtime::PoolPtr pool = co_await owned_pool(services);
    // The pool takes no part in the read below; its presence only shows that the application is
    // up.
    if (!pool) co_return core::Error{kAppNotInitialized};
    std::optional<std::string> key = services.keys->cached_public_key();
    if (!key) {
        LOG.warn("⚠️ Wallet not unlocked, cannot get real balance");
        co_return core::Error{"Failed to get current balance: Wallet not unlocked, cannot get real balance"};
    }
    // Only the public key is needed here, and the local copy is moved into the reader.
    auto read = get_wallet_balance_simple(std::move(*key), services.rpc);
    auto record = co_await std::move(read);
    if (!record) {
        LOG.error("❌ Failed to get wallet balance: {}", record.error());
        co_return core::Error{"Failed to get current balance: " + record.error()};
    }
    LOG.info("💰 Retrieved real wallet balance: {} SOL", core::format_float(record->sol_balance));
    co_return record->sol_balance;
}

void register_balance_commands(shell::CommandRouter& router, BalanceCommandServices services) {
    auto s = std::make_shared<const BalanceCommandServices>(std::move(services));
    router.add_async("get_wallet_balance_simple", {"publicKey"}, json_balance_reader(s->rpc));
    router.add_async("get_current_sol_balance", [s] { return current_balance_command(s); });
    router.add_async("update_wallet_sol_balance", {"balance"},
                     [s](double balance) { return update_balance_command(s, balance); });
    router.add_async("get_current_sol_usd_price", [s] { return sol_usd_price_command(s); });
}

}  // namespace vexarin::wallet
