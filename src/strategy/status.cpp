/*
 * Keeps the strategy flag in the process state and reads it anew for each status record.
 */
#include "strategy/status.hpp"

#include "core/json.hpp"
#include "core/process_state.hpp"

namespace vexarin::strategy {

std::atomic<bool>& strategy_enabled() {
    // Declared inside the function, so no other code can name this state's type.
    struct Flag {
        std::atomic<bool> enabled{true};
    };
    return core::state<Flag>().enabled;
}

core::OrderedJson get_status() {
    core::OrderedJson status = core::OrderedJson::object();
    status["architecture"] = "event_driven";
    status["enabled"] = strategy_enabled().load(std::memory_order_seq_cst);
    status["system"] = "modern_trading_system";
    status["version"] = "2.0";
    return status;
}

}  // namespace vexarin::strategy
