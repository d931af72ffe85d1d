#include <string>
#include <utility>

#include "core/log.hpp"
#include "core/timeout.hpp"
#include "trading/sell_engine_services.hpp"

namespace vexarin::trading {

namespace {

const core::Logger LOG{"vexarin::trading::sell_engine"};

core::Task<void> send_notice(SellEngineServicesPtr services, std::string trade_id, std::string tag) {
    auto sent = co_await bounded_trade_notice(services->send_trade_notification(trade_id), *services->runtime.clock);
    if (!sent) LOG.warn("{} Failed to send notification: {}", tag, sent.error());
}

}  // namespace

core::Task<core::Status> bounded_trade_notice(core::Task<core::Status> notice, core::Clock& clock) {
    auto sent = co_await core::with_timeout(std::move(notice), TRADE_NOTICE_LIMIT, clock);
    if (!sent) co_return core::Error{"no answer within " + std::to_string(TRADE_NOTICE_LIMIT.count()) + " s"};
    co_return std::move(*sent);
}

void spawn_trade_notice(const IndividualSellEngine& engine, std::string trade_id, std::string tag) {
    spawn_trade_notice(engine.services, std::move(trade_id), std::move(tag));
}

void spawn_trade_notice(const SellEngineServicesPtr& services, std::string trade_id, std::string tag) {
    if (!services || !services->send_trade_notification) return;
    trades::spawn_detached(services->neighbours, services->runtime.executor,
                           send_notice(services, std::move(trade_id), std::move(tag)));
}

}  // namespace vexarin::trading
