#include "manual/manual_engine.hpp"

#include <memory>
#include <utility>

#include "core/log.hpp"

namespace vexarin::manual {
namespace {

const core::Logger LOG{"vexarin::manual::manual_engine"};

}  // namespace

core::Task<bool> start_manual_trade_engine(const ManualOpenServices& s, std::string trade_id) {
    LOG.info("🚀 [MANUAL-TRADE] Starting IndividualSellEngine for trade {}", trade_id);
    LOG.info("🔍 [MANUAL-TRADE] Attempting to get TradingSystem...");
    std::shared_ptr<trading::SellEngineStarter> starter =
        s.sell_engines ? s.sell_engines() : trading::sell_engine_starter();
    if (!starter) {
        LOG.warn("⚠️ [MANUAL-TRADE] Trading system not available");
        co_return false;
    }
    LOG.info("🔍 [MANUAL-TRADE] Spawning IndividualSellEngine for trade {}...", trade_id);
    auto starting = starter->start_for_trade(trade_id);
    core::Status started = co_await std::move(starting);
    if (!started) {
        LOG.warn("⚠️ [MANUAL-TRADE] Failed to start IndividualSellEngine: {}", started.error());
        co_return false;
    }
    LOG.info("✅ [MANUAL-TRADE] IndividualSellEngine registered for trade {}", trade_id);
    co_return true;
}

}  // namespace vexarin::manual
