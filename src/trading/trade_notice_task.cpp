#include <utility>

#include "core/log.hpp"
#include "core/timeout.hpp"
#include "trading/sell_engine_services.hpp"

namespace vexarin::trading {

namespace {

const core::Logger LOG{"vexarin::trading::sell_engine"};

core::Task<void> send_notice(SellEngineServicesPtr services, std::string trade_id, std::string tag) {
    core::Clock& clock = *services->runtime.clock;
    auto sent = co_await core::with_timeout(services->send_trade_notification(trade_id), TRADE_NOTICE_LIMIT, clock);
    if (!sent) {
        LOG.warn("{} Failed to send notification: no answer within {} s", tag, TRADE_NOTICE_LIMIT.count());
    } else if (!*sent) {
        LOG.warn("{} Failed to send notification: {}", tag, sent->error());
    }
}

}  // namespace

void spawn_trade_notice(const IndividualSellEngine& engine, std::string trade_id, std::string tag) {
    if (!engine.services || !engine.services->send_trade_notification) return;
    trades::spawn_detached(engine.services->neighbours, engine.services->runtime.executor,
                           send_notice(engine.services, std::move(trade_id), std::move(tag)));
}

}  // namespace vexarin::trading
