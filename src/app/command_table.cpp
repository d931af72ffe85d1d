#include "app/command_table.hpp"

#include "app/initial_loading_state.hpp"
#include "balances/exact_pnl_commands.hpp"
#include "cache/cache_commands.hpp"
#include "cache/chart_commands.hpp"
#include "cache/token_cache_commands.hpp"
#include "database_pool/delete_commands.hpp"
#include "database_pool/read_commands.hpp"
#include "feed/clone_commands.hpp"
#include "feed/feed_commands.hpp"
#include "radar/radar_initialization.hpp"
#include "radar/radar_maintenance_commands.hpp"
#include "radar/radar_operations.hpp"
#include "radar/radar_query_commands.hpp"
#include "radar/radar_snapshot_commands.hpp"
#include "radar/radar_subscription.hpp"
#include "app/inline_commands.hpp"
#include "shell/router.hpp"

namespace vexarin::app {

void register_command_table(shell::CommandRouter& router) {
    app::register_inline_commands(router);
    register_initial_loading_commands(router);
    database_pool::register_read_commands(router);
    database_pool::register_delete_commands(router);
    balances::register_exact_pnl_commands(router);
    feed::register_feed_commands(router);
    feed::register_clone_commands(router);
    cache::register_cache_commands(router);
    cache::register_chart_commands(router);
    cache::register_token_cache_commands(router);
    radar::register_radar_snapshot_commands(router);
    radar::register_radar_init_commands(router);
    radar::register_radar_subscription_commands(router);
    radar::register_radar_maintenance_commands(router);
    radar::register_radar_query_commands(router);
}

void install_radar() { radar::install_radar_operations(); }

}  // namespace vexarin::app
