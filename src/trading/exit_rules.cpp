// Placeholder until the exit rules land.
#include "trading/exit_rules.hpp"

namespace vexarin::trading {

core::Task<core::Status> check_sell_conditions(IndividualSellEngine&, const runtime::AppHandlePtr&, std::uint64_t,
                                               core::Clock::time_point, double&, bool) {
    co_return core::make_error("Exit rules not available");
}

std::uint64_t pending_step_count(const std::vector<model::TradeStep>& steps) {
    std::uint64_t n = 0;
    for (const auto& step : steps) n += step.status == "pending" ? 1 : 0;
    return n;
}

}  // namespace vexarin::trading
