#include "strategy/status.hpp"

#include "core/json.hpp"

namespace vexarin::strategy {

std::atomic<bool> STRATEGY_ENABLED{true};

core::OrderedJson get_status() {
    core::OrderedJson status = core::OrderedJson::object();
    status["architecture"] = "event_driven";
    status["enabled"] = STRATEGY_ENABLED.load(std::memory_order_seq_cst);
    status["system"] = "modern_trading_system";
    status["version"] = "2.0";
    return status;
}

}  // namespace vexarin::strategy
