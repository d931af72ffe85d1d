#include "app/swap_wiring.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "app/chain_wiring.hpp"
#include "app/fee_wiring.hpp"
#include "app/settings.hpp"
#include "app/state.hpp"
#include "app/trading_wiring.hpp"
#include "balances/realtime_balance.hpp"
#include "core/log.hpp"
#include "core/process_state.hpp"
#include "core/text.hpp"
#include "events/balance_events.hpp"
#include "feed/own_tx_seam.hpp"
#include "fees/dynamic_fee_calculator.hpp"
#include "fees/dynamic_fee_commands.hpp"
#include "fees/fee_calculator_commands.hpp"
#include "fees/fee_commands.hpp"
#include "fees/fee_diagnostic_commands.hpp"
#include "fees/fee_stats_commands.hpp"
#include "fees/real_fee_reports.hpp"
#include "fees/swap_cost_command.hpp"
#include "fees/swap_quote_fee_commands.hpp"
#include "strategy/buy_cooldown.hpp"
#include "strategy/config_cache.hpp"
#include "strategy/config_cache_access.hpp"
#include "swap/aggregator_address.hpp"
#include "swap/balance_refresh.hpp"
#include "swap/buy_attempts.hpp"
#include "swap/chain_rpc.hpp"
#include "swap/mints_under_way.hpp"
#include "swap/order_accounts.hpp"
#include "swap/own_tx_detector.hpp"
#include "swap/quote_client.hpp"
#include "swap/smart_trade_commands.hpp"
#include "swap/token_balance.hpp"
#include "swap/token_decimals.hpp"
#include "swap/transaction_fee.hpp"
#include "swap/token_search.hpp"
#include "swap/trade_commands.hpp"
#include "wallet/wallet_cache.hpp"
#include "wallet/wallet_keys.hpp"

namespace vexarin::app {
namespace {

class WindowBalanceRefresh final : public swap::BalanceRefreshTarget {
public:
    explicit WindowBalanceRefresh(std::function<runtime::AppHandlePtr()> handle) : handle_(std::move(handle)) {}

    core::Task<bool> recalculate_snapshot() override {
        auto manager = state::get_realtime_balance_clone();
        if (!manager) co_return false;
        auto update = manager->update_balance(balances::ManualUpdate{});
        (void)co_await std::move(update);
        co_return true;
    }

    bool announce_balance_refresh() override {
        runtime::AppHandlePtr handle = handle_ ? handle_() : nullptr;
        if (!handle) return false;
        try {
            events::emit(*handle, events::balance_should_refresh());
        } catch (const std::exception&) {
            // a page that missed it reloads its balance on its next poll
        }
        return true;
    }

private:
    std::function<runtime::AppHandlePtr()> handle_;
};


// The referral account the settings name for the platform fee; empty when
// the file cannot be read or names none (the swaps then carry no platform fee).
std::string referral_account_of(const core::Result<SettingsMap>& settings) {
    if (!settings) return {};
    auto it = settings->find(std::string(swap::REFERRAL_ACCOUNT_SETTING));
    return it != settings->end() ? std::string(core::trim(it->second)) : std::string();
}

// The aggregator of the settings file, read for each trade; orders are
// checked against what `accounts` reads of the chain (none: a quote only).
std::shared_ptr<const swap::JupiterUltraClient> configured_ultra_client(
    std::shared_ptr<swap::OrderAccountReader> accounts = nullptr) {
    auto settings = load_config_from_file();
    std::string base = aggregator_base_of(settings);
    std::string referral = referral_account_of(settings);
    auto client = std::make_shared<swap::JupiterUltraClient>(std::move(base), std::move(referral));
    client->set_order_accounts(std::move(accounts));
    client->set_api_key(aggregator_key_of(settings));
    return client;
}

// The aggregator's token search of the settings file, read for each use.
std::shared_ptr<const swap::TokenSearch> aggregator_search(std::shared_ptr<const net::HttpClient> http) {
    const auto settings = load_config_from_file();
    auto search = std::make_shared<swap::TokenSearch>(aggregator_base_of(settings), std::move(http));
    search->set_api_key(aggregator_key_of(settings));
    return search;
}

// A sale must not wait minutes for a token the search has not indexed yet.
constexpr std::chrono::seconds kSellDecimalsBound{10};

// The sale's decimals when its metadata has none: this process's memory of
// earlier answers, else the aggregator's search or the mint's supply, within
// kSellDecimalsBound. A guess is no answer: the sale is refused rather than
// sized by it.
std::function<core::Task<core::Result<std::uint8_t>>(std::string)> sell_decimals_lookup(const runtime::Runtime& rt) {
    auto http = swap::make_aggregator_http();
    return [rt, http](std::string mint) -> core::Task<core::Result<std::uint8_t>> {
        swap::TokenDecimalsServices services = production_decimals_services(rt);
        services.stored = nullptr;  // the sale read the metadata itself
        services.search = aggregator_search(http);
        auto lookup = swap::decimals_within(std::move(mint), services, kSellDecimalsBound);
        auto found = co_await std::move(lookup);
        if (!found) co_return core::Error{found.error()};
        if (!found->known()) co_return core::Error{"no source knows the token's decimals"};
        co_return found->value;
    };
}

// The provider of the settings file (HELIUS_RPC_URL), read for each call.
swap::ChainRpcServices chain_rpc_services(const runtime::Runtime& rt) {
    swap::ChainRpcServices s;
    s.http = swap::make_chain_rpc_http();
    s.load_settings = [] { return load_config_from_file(); };
    if (rt.clock) s.clock = rt.clock;
    return s;
}

// The application object's pool for the swap-quote fee commands: they wait
// for the object as long as it takes, and hold it only to copy the handle.
core::Task<std::optional<std::shared_ptr<database_pool::DatabasePool>>> application_pool() {
    SharedApp app = state::get_app_clone();
    if (!app) co_return std::nullopt;
    auto guard = co_await app->lock();
    std::shared_ptr<database_pool::DatabasePool> pool = guard->db_pool;
    co_return pool;
}

fees::SwapQuoteFeeServices swap_quote_fee_services(const runtime::Runtime& rt) {
    fees::SwapQuoteFeeServices s;
    s.settings_pool = rt.owned_pool;
    s.app_pool = application_pool;
    s.now_millis = rt.now_millis;
    return s;
}

}  // namespace

std::string aggregator_key_of(const core::Result<SettingsMap>& settings) {
    return settings ? swap::aggregator_api_key(*settings) : std::string();
}

std::string aggregator_base_of(const core::Result<SettingsMap>& settings) {
    return settings ? swap::aggregator_base_url(*settings) : std::string(swap::PUBLIC_AGGREGATOR_URL);
}

swap::ChainRpcServices production_chain_rpc_services(const runtime::Runtime& rt) {
    swap::ChainRpcServices s = chain_rpc_services(rt);
    s.print = [](std::string_view line) { core::console("{}", line); };
    return s;
}

namespace {

// The process's one reader of the accounts orders name: it keeps the lookup
// tables and the wallet's token accounts between orders, and reads the mints
// under way (open real trades, open swap intents) from the registered pool
// for each order.
std::shared_ptr<swap::OrderAccountReader> process_order_accounts(const runtime::Runtime& rt) {
    struct Cell {
        std::once_flag built;
        std::shared_ptr<swap::OrderAccountReader> reader;
    };
    Cell& cell = core::state<Cell>();
    std::call_once(cell.built, [&] {
        cell.reader = std::make_shared<swap::OrderAccountReader>(chain_rpc_services(rt), swap::mints_under_way_in(rt.pool));
    });
    return cell.reader;
}

}  // namespace

swap::RealTradeServices production_real_trade_services(const runtime::Runtime& rt) {
    swap::RealTradeServices s;
    s.pool = rt.owned_pool;
    s.keys = wallet::wallet_cache_keys();
    s.read_balance = wallet::json_balance_reader(production_rpc_balance_services());
    s.ultra_client = [accounts = process_order_accounts(rt)] { return configured_ultra_client(accounts); };
    s.lookup_decimals = sell_decimals_lookup(rt);
    auto chain = std::make_shared<const swap::ChainRpcServices>(chain_rpc_services(rt));
    s.transaction_fee = [chain](std::string signature) {
        return swap::read_transaction_fee(std::move(signature), *chain);
    };
    s.token_balance = [chain](std::string owner, std::string mint) {
        return swap::read_token_balance(std::move(owner), std::move(mint), *chain);
    };
    s.refresh.read_balance = s.read_balance;
    s.refresh.clock = rt.clock;
    s.chain = production_chain_rpc_services(rt);
    s.now_ms = rt.now_millis;
    s.resolve_from_chain = production_swap_intent_poll(rt);
    return s;
}

std::shared_ptr<swap::DecimalsCache> process_decimals_cache() {
    struct Cell {
        const std::shared_ptr<swap::DecimalsCache> cache = std::make_shared<swap::DecimalsCache>();
    };
    return core::state<Cell>().cache;
}

swap::TokenDecimalsServices production_decimals_services(const runtime::Runtime& rt) {
    swap::TokenDecimalsServices s;
    s.stored = swap::stored_decimals_from_pool(rt.owned_pool);
    s.store = swap::store_decimals_to_pool(rt.owned_pool);
    s.cache = process_decimals_cache();
    s.search = aggregator_search(swap::make_aggregator_http());
    s.supply = [](std::string mint) -> core::Task<core::Result<std::uint8_t>> {
        const fees::DynamicFeeCalculator calculator;
        auto asking = calculator.get_reported_token_decimals(std::move(mint));
        co_return co_await std::move(asking);
    };
    if (rt.clock) s.clock = rt.clock;
    return s;
}

swap::SimulationBuyServices production_simulation_buy_services(const runtime::Runtime& rt) {
    swap::SimulationBuyServices s;
    s.pool = rt.owned_pool;
    s.ultra_client = [] { return configured_ultra_client(); };
    s.quote_client = [] {
        const auto settings = load_config_from_file();
        auto client = std::make_shared<swap::QuoteClient>(aggregator_base_of(settings));
        client->set_api_key(aggregator_key_of(settings));
        return std::shared_ptr<const swap::QuoteClient>(std::move(client));
    };
    return s;
}

void install_swap(const runtime::Runtime& rt) {
    swap::set_balance_refresh_target(std::make_shared<WindowBalanceRefresh>(rt.app_handle));
    install_fee_services();
    install_own_tx_detection(rt);
    install_buy_attempt_tracker();
}

void install_buy_attempt_tracker() { swap::set_buy_attempt_recorder(strategy::buy_tracker()); }

void install_own_tx_detection(const runtime::Runtime& rt) {
    swap::OwnTxServices services;
    services.fetch.http = swap::make_chain_rpc_http();
    if (rt.clock) services.fetch.clock = rt.clock;
    services.api_key = swap::helius_api_key_from_environment;
    services.executor = rt.executor;
    feed::set_own_tx_detector(std::make_shared<swap::OwnTxDetection>(std::move(services)));
    feed::set_wallet_public_key_source([] { return wallet::get_unlocked_public_key(); });
}

void register_swap_commands(shell::CommandRouter& router, const runtime::Runtime& rt) {
    swap::RealTradeServices services = production_real_trade_services(rt);
    fees::register_fee_commands(router, services.read_balance);
    fees::register_fee_stats_commands(router);
    fees::register_dynamic_fee_commands(router, production_fee_command_services(rt));
    fees::register_swap_cost_command(router, production_fee_command_services(rt));
    fees::register_fee_diagnostic_commands(router, production_fee_command_services(rt));
    fees::register_trading_fee_commands(
        router, fees::TradingFeesServices{rt.owned_pool, strategy::config_cache_access(rt)});
    fees::register_fee_calculator_commands(router, rt.owned_pool);
    fees::register_swap_quote_fee_commands(router, swap_quote_fee_services(rt));
    // A platform fee is taken only where the orders name an account to pay
    // it to (configured_ultra_client), read afresh as each order reads it.
    fees::register_real_fee_commands(router, rt.owned_pool,
                                     [] { return !referral_account_of(load_config_from_file()).empty(); });
    swap::register_smart_trade_commands(router, swap::SmartTradeServices{services, {}});
    swap::register_trade_commands(router, std::move(services));
}

}  // namespace vexarin::app
