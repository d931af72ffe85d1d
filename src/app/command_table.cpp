#include "app/command_table.hpp"

#include "ai/advisor.hpp"
#include "app/app_creation.hpp"
#include "app/balance_commands_wiring.hpp"
#include "app/balance_wiring.hpp"
#include "app/chain_wiring.hpp"
#include "app/cleanup_wiring.hpp"
#include "app/initial_loading_state.hpp"
#include "backtest/commands.hpp"
#include "balances/exact_pnl_commands.hpp"
#include "cache/cache_commands.hpp"
#include "cache/chart_commands.hpp"
#include "cache/token_cache_commands.hpp"
#include "core/config_dir.hpp"
#include "feed/clone_commands.hpp"
#include "feed/feed_commands.hpp"
#include "fees/simulation_fee_stats.hpp"
#include "manual/settings_commands.hpp"
#include "radar/cached_tokens.hpp"
#include "radar/radar_initialization.hpp"
#include "radar/radar_maintenance_commands.hpp"
#include "radar/radar_operations.hpp"
#include "radar/radar_query_commands.hpp"
#include "radar/radar_snapshot_commands.hpp"
#include "radar/radar_subscription.hpp"
#include "strategy/strategy_switch.hpp"
#include "telegram/telegram_commands.hpp"
#include "app/inline_commands.hpp"
#include "app/manual_close_wiring.hpp"
#include "app/manual_open_wiring.hpp"
#include "app/settings.hpp"
#include "app/settings_wiring.hpp"
#include "app/setup_commands.hpp"
#include "app/stats_wiring.hpp"
#include "app/swap_wiring.hpp"
#include "app/telegram_wiring.hpp"
#include "app/trade_wiring.hpp"
#include "app/wallet_wiring.hpp"
#include "services/cleanup_commands.hpp"
#include "shell/router.hpp"
#include "trades/delete_commands.hpp"
#include "trades/read_commands.hpp"
#include "wallet/balance_commands.hpp"

namespace vexarin::app {
namespace {

// Removing trades reaches the application object's pool, the handle and the
// refreshes of the trade and analytics views.
trades::DeletionNeighbours deletion_neighbours(const runtime::Runtime& rt) {
    trades::DeletionNeighbours n;
    n.pool = rt.owned_pool;
    n.app_handle = rt.app_handle;
    const trades::TradeEventEmitters emitters = production_trade_event_emitters(rt);
    n.emit_trades_update = emitters.emit_trades_update;
    n.emit_analytics_update = emitters.emit_analytics_update;
    // The simulated fee totals count the history the clear ends.
    n.reset_simulation_fee_stats = [] { fees::process_simulation_fee_stats().reset(); };
    return n;
}

// The settings commands reach the settings file and the loading state here.
manual::SettingsServices settings_services(const runtime::Runtime& rt) {
    auto s = manual::production_settings_services(rt);
    s.set_helius_rpc_url = [](const std::string& url) -> core::Status {
        auto updated = update_rpc_settings(url, "");
        if (!updated) return updated.take_error();
        return core::Status::success();
    };
    s.load_settings = [] { return load_config_from_file(); };
    s.loading = {start_initialization, start_cache_phase, complete_initialization, force_complete_initialization};
    s.reset_simulation_fee_stats = [] { fees::process_simulation_fee_stats().reset(); };
    return s;
}

// The advisor reads the services' base addresses and models from the
// settings at every request; an unreadable file or an empty value keeps the
// public endpoint and the provider's default model.
void take_setting(const core::Result<SettingsMap>& settings, std::string_view key, std::string& into) {
    if (!settings) return;
    if (auto it = settings->find(std::string(key)); it != settings->end() && !it->second.empty()) into = it->second;
}

ai::AiServices ai_services(const runtime::Runtime& rt) {
    ai::AiServices s;
    s.pool = rt.owned_pool;
    s.config_dir = [] { return core::get_config_dir(); };
    s.addresses = [] {
        ai::ProviderAddresses addresses;
        const auto settings = load_config_from_file();
        take_setting(settings, "AI_ANTHROPIC_URL", addresses.anthropic);
        take_setting(settings, "AI_OPENAI_URL", addresses.openai);
        take_setting(settings, "AI_GEMINI_URL", addresses.gemini);
        return addresses;
    };
    s.models = [] {
        const auto settings = load_config_from_file();
        return settings ? ai::models_of(*settings) : ai::ProviderModels{};
    };
    s.settings.load = [] { return load_config_from_file(); };
    s.settings.update = [](const std::function<core::Status(SettingsMap&)>& change) { return update_settings(change); };
    s.now_millis = rt.now_millis;
    return s;
}

}  // namespace

void register_command_table(shell::CommandRouter& router, const runtime::Runtime& rt) {
    app::register_inline_commands(router);
    register_initial_loading_commands(router);
    register_setup_commands(router, production_setup_services(rt));
    register_app_start_commands(router, rt);
    trades::register_read_commands(router, rt.owned_pool);
    trades::register_delete_commands(router, deletion_neighbours(rt));
    balances::register_exact_pnl_commands(router, rt.owned_pool);
    balances::register_balance_command(router, production_balance_command_services(rt));
    register_balance_commands(router, rt);
    balances::register_unified_stats_command(router, production_unified_stats_command_services(rt));
    feed::register_feed_commands(router, rt);
    feed::register_clone_commands(router);
    cache::register_cache_commands(router, rt);
    cache::register_chart_commands(router, rt);
    // The token cache's listing is the radar's read, which reloads an empty cache.
    cache::register_token_cache_commands(
        router, cache::production_token_cache_command_services(rt, [rt] { return radar::get_cached_tokens(rt); }));
    radar::register_radar_snapshot_commands(router, rt);
    radar::register_radar_init_commands(router, radar::production_radar_start_services(rt));
    radar::register_radar_subscription_commands(router, radar::production_subscription_services(rt));
    radar::register_radar_maintenance_commands(router, radar::production_maintenance_services(rt));
    radar::register_radar_query_commands(router, radar::production_query_services(rt));
    strategy::register_strategy_commands(router, strategy::production_strategy_switch_services(rt));
    services::register_cleanup_commands(router, cleanup_services(rt));
    register_wallet_commands(router, rt);
    manual::register_settings_commands(router, settings_services(rt));
    register_trading_settings_commands(router, rt);
    register_manual_close_commands(router, rt);
    register_manual_open_commands(router, rt);
    wallet::register_balance_commands(router, production_balance_services(rt));
    register_swap_commands(router, rt);
    ai::register_ai_commands(router, ai_services(rt));
    backtest::register_backtest_commands(router, backtest::production_backtest_services(rt));
    telegram::register_telegram_commands(router, production_telegram_services(rt));
}

void install_radar(const runtime::Runtime& rt) {
    radar::install_radar_operations(rt);
    install_periodic_cleanup(rt);
}

}  // namespace vexarin::app
