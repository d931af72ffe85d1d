#include "app/balance_commands_wiring.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/balance_service_access.hpp"
#include "app/chain_wiring.hpp"
#include "app/state.hpp"
#include "swap/balance_refresh.hpp"
#include "wallet/balance_commands.hpp"
#include "wallet/rpc_balance.hpp"
#include "wallet/wallet_cache.hpp"
#include "wallet/wallet_keys.hpp"

namespace vexarin::app {
namespace {

// The captures travel as parameters, so each call's frame owns what it uses.
core::Task<core::Status> refresh_real_balance(swap::BalanceRefreshServices refresh,
                                             std::shared_ptr<database_pool::DatabasePool> pool, std::string public_key) {
    auto task = swap::update_balance_after_real_trade(*pool, std::move(public_key), refresh);
    co_return co_await std::move(task);
}

core::Task<core::Result<double>> wallet_sol_balance(std::shared_ptr<const wallet::BalanceCommandServices> wallet) {
    auto task = wallet::get_current_sol_balance(*wallet);
    co_return co_await std::move(task);
}

}  // namespace

balances::LedgerCommandServices production_ledger_command_services(const runtime::Runtime& rt) {
    balances::LedgerCommandServices s;
    s.ledger = [clock = rt.clock] { return get_balance_service(*clock); };
    s.ledger_now = [] { return state::get_balance_service_clone(); };
    s.manager = [] { return state::get_realtime_balance_clone(); };
    return s;
}

balances::RealtimeCommandServices production_realtime_command_services(const runtime::Runtime& rt) {
    balances::RealtimeCommandServices s;
    s.manager = [] { return state::get_realtime_balance_clone(); };
    s.ledger_now = [] { return state::get_balance_service_clone(); };
    s.pool_now = [] { return state::get_db_pool_clone(); };
    s.pool = rt.owned_pool;
    s.keys = wallet::wallet_cache_keys();
    swap::BalanceRefreshServices refresh;
    refresh.read_balance = wallet::json_balance_reader(production_rpc_balance_services());
    refresh.clock = rt.clock;
    s.refresh_real_balance = [refresh](std::shared_ptr<database_pool::DatabasePool> pool, std::string public_key) {
        return refresh_real_balance(refresh, std::move(pool), std::move(public_key));
    };
    return s;
}

balances::CompleteStateServices production_complete_state_services(const runtime::Runtime& rt) {
    balances::CompleteStateServices s;
    s.pool_now = [] { return state::get_db_pool_clone(); };
    s.manager = [] { return state::get_realtime_balance_clone(); };
    // Trading access needs the wallet unlocked, not a public key restored at start.
    s.keys = wallet::wallet_cache_keys();
    s.now_millis = rt.now_millis;
    return s;
}

balances::InitialBalanceServices production_initial_balance_services(const runtime::Runtime& rt) {
    balances::InitialBalanceServices s;
    s.pool = rt.owned_pool;
    auto wallet = std::make_shared<const wallet::BalanceCommandServices>(production_balance_services(rt));
    s.wallet_sol_balance = [wallet] { return wallet_sol_balance(wallet); };
    return s;
}

balances::EfficientSyncServices production_efficient_sync_services(const runtime::Runtime& rt) {
    balances::EfficientSyncServices s;
    s.pool = rt.owned_pool;
    s.manager = [] { return state::get_realtime_balance_clone(); };
    s.keys = wallet::wallet_cache_keys();
    s.read_balance = wallet::json_balance_reader(production_rpc_balance_services());
    s.now_millis = rt.now_millis;
    return s;
}

balances::LivePnlServices production_live_pnl_services(const runtime::Runtime& rt) {
    balances::LivePnlServices s;
    s.pool = rt.owned_pool;
    s.manager = [] { return state::get_realtime_balance_clone(); };
    s.now_millis = rt.now_millis;
    return s;
}

void register_balance_commands(shell::CommandRouter& router, const runtime::Runtime& rt) {
    balances::register_ledger_commands(router, production_ledger_command_services(rt));
    balances::register_realtime_commands(router, production_realtime_command_services(rt));
    balances::register_complete_state_command(router, production_complete_state_services(rt));
    balances::register_initial_balance_commands(router, production_initial_balance_services(rt));
    balances::register_efficient_sync_command(router, production_efficient_sync_services(rt));
    balances::register_live_pnl_command(router, production_live_pnl_services(rt));
}

}  // namespace vexarin::app
