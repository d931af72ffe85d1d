#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/command_table.hpp"
#include "app/run.hpp"
#include "shell/router.hpp"
#include "app/system_runtime.hpp"
#include "core/config_dir.hpp"
#include "support/temp_home.hpp"

namespace vexarin::app {
namespace {

// Every module's commands land in one table without a name clash, and the
// front end's chart, radar, token-cache, cleanup and trading configuration
// commands are reachable by name.
TEST(CommandTableTest, RegistersEveryModuleWithoutAClash) {
    shell::CommandRouter router;
    register_command_table(router, system_runtime());
    ASSERT_TRUE(router.status()) << router.status().error();
    for (const char* name :
         {"get_chart_data", "get_live_chart_data", "get_radar_data", "get_single_token_snapshot",
          "subscribe_to_radar_tokens", "force_recalculate_token", "get_live_tokens_data", "intelligent_token_cleanup",
          "start_radar_live_updates", "subscribe_radar", "force_cache_db_sync", "refresh_radar_cache",
          "cleanup_database_to_best_tokens", "get_radar_tokens_v2", "get_token_data_by_mint", "get_radar_system_status",
          "emit_radar_data", "request_radar_snapshot", "initialize_radar", "force_cache_db_synchronization",
          "initialize_anti_spam_cache", "get_transactions_by_mint", "set_active_strategy", "check_setup_needed",
          "get_default_database_path_for_setup", "setup_application", "get_current_config", "update_rpc_settings",
          "get_config_directory_path", "open_config_directory", "open_url", "get_cleanup_status",
          "start_automatic_cleanup", "unified_cleanup", "clean_old_data", "get_cleanup_preview", "get_config",
          "update_config", "save_helius_rpc_url", "update_macd_config", "get_macd_config",
          "get_database_stats_detailed", "clear_all_database_data", "subscribe_to_token", "get_tokens_by_mints",
          "update_global_trading_config", "get_trading_configuration", "get_strategy_config", "update_strategy_config",
          "verify_trading_mode", "list_available_strategies", "get_wallet_balance_simple", "get_current_sol_balance",
          "update_wallet_sol_balance", "get_current_sol_usd_price", "get_ai_api_keys", "save_ai_api_keys",
          "test_ai_api_key", "get_ai_analysis_data", "get_ai_trading_advice", "get_wallet_balance",
          "get_balance_stats", "get_realtime_balance_stats", "get_realtime_balance", "get_balance_breakdown",
          "check_available_balance", "update_realtime_balance", "sync_balance_with_rpc",
          "init_realtime_simulation_balance", "reload_trades_from_database", "diagnostic_balance_status",
          "force_balance_snapshot_refresh", "get_complete_state", "get_initial_balance", "store_initial_balance",
          "get_balance_for_mode", "store_balance_for_mode", "initialize_real_balance_from_wallet",
          "sync_wallet_balance_efficient", "get_live_pnl_stats", "setup_telegram_notifications",
          "test_telegram_notification", "is_telegram_enabled", "get_telegram_config",
          "disable_telegram_notifications"}) {
        EXPECT_TRUE(router.contains(name)) << name;
    }
}

// What `vexarin --list-commands` prints: every command once, sorted, with its
// keys in the order the body takes them and its kind; then the plugin
// commands the server answers itself.
TEST(CommandTableTest, ListingGivesEveryCommandWithItsKeysInOrderAndItsKind) {
    shell::CommandRouter router;
    register_command_table(router, system_runtime());
    const core::OrderedJson listing = command_listing(router);
    ASSERT_TRUE(listing.is_array());

    std::vector<std::string> commands;
    std::vector<std::string> plugins;
    for (const auto& entry : listing) {
        ASSERT_EQ(entry.size(), 3u) << entry.dump();
        ASSERT_EQ(entry.begin().key(), "name") << "name first: " << entry.dump();
        const std::string kind = entry.at("kind");
        if (kind == "plugin") {
            plugins.push_back(entry.at("name"));
        } else {
            EXPECT_TRUE(plugins.empty()) << "plugins come last: " << entry.dump();
            EXPECT_EQ(kind == "inline", router.is_inline(entry.at("name").get<std::string>())) << entry.dump();
            commands.push_back(entry.at("name"));
        }
    }
    EXPECT_EQ(commands, router.names()) << "each command once, by name";
    EXPECT_EQ(plugins, (std::vector<std::string>{"plugin:event|emit", "plugin:opener|open_url", "plugin:shell|open"}));

    auto entry_of = [&](const std::string& name) {
        for (const auto& e : listing) {
            if (e.at("name") == name) return e;
        }
        return core::OrderedJson();
    };
    const struct {
        const char* name;
        std::vector<std::string> keys;
        const char* kind;
    } cases[] = {
        {"update_rpc_settings", {"heliusRpc", "quicknodeRpc"}, "async"},
        {"setup_application", {"config"}, "async"},
        {"check_setup_needed", {}, "async"},
        {"set_dashboard_active_state", {"active"}, "inline"},
        {"get_initialization_state", {}, "inline"},
        {"get_feed_connection_status", {}, "inline"},
        {"sync_wallet_balance_efficient", {"forceRpcFetch", "publicKey"}, "async"},
        {"store_balance_for_mode", {"mode", "solAmount"}, "async"},
        {"plugin:opener|open_url", {"url"}, "plugin"},
        {"plugin:event|emit", {"event", "payload"}, "plugin"},
    };
    for (const auto& c : cases) {
        const auto e = entry_of(c.name);
        ASSERT_FALSE(e.is_null()) << c.name;
        EXPECT_EQ(e.at("keys").get<std::vector<std::string>>(), c.keys) << c.name;
        EXPECT_EQ(e.at("kind"), c.kind) << c.name;
    }
}

// `vexarin --help` (or -h) prints the usage and ends at once, like
// --list-commands: no log file, no server, no window.
TEST(CommandTableTest, HelpPrintsTheUsageAndStartsNothing) {
    testing::TempHome home;
    core::reset_config_dir_cache_for_tests();
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        char program[] = "vexarin";
        std::string arg = flag;
        char* argv[] = {program, arg.data(), nullptr};
        ::testing::internal::CaptureStdout();
        const int status = run(2, argv);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out.rfind("Usage: vexarin [--headless] [--port N] [--list-commands] [--help]\n", 0), 0u) << out;
        for (const char* option : {"--headless", "--port N", "--list-commands", "VEXARIN_UI_PORT"}) {
            EXPECT_NE(out.find(option), std::string::npos) << option;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(home.config_dir() / "vexarin.log")) << "nothing was started";
    core::reset_config_dir_cache_for_tests();
}

}  // namespace
}  // namespace vexarin::app
