#include "app/inline_commands.hpp"

#include <atomic>

#include "app/state.hpp"
#include "shell/router.hpp"
#include "strategy/status.hpp"

namespace vexarin::app {

void register_inline_commands(shell::CommandRouter& router) {
    router.add_inline("strategy_status", [] { return strategy::get_status(); });

    router.add_inline("strategy_enable", {"enabled"}, [](bool enabled) {
        strategy::strategy_enabled().store(enabled, std::memory_order_seq_cst);
        return enabled;
    });

    router.add_inline("set_dashboard_active_state", {"active"}, [](bool active) {
        state::set_dashboard_active(active);
        return active;
    });
}

}  // namespace vexarin::app
