#include "feed/radar_handoff.hpp"

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"
#include "feed/radar_seam.hpp"
#include "runtime/radar_phase.hpp"

namespace vexarin::feed {
namespace {

const core::Logger LOG{"vexarin::feed::websocket"};

core::Task<core::Status> process(const FeedMessageServices& services, model::RawTransaction trade) {
    std::shared_ptr<RadarOperations> radar = services.radar ? services.radar() : nullptr;
    if (!radar) co_return core::Status::success();
    auto processing = radar->process_token_transaction(std::move(trade));
    co_return co_await std::move(processing);
}

}  // namespace

core::Task<core::Status> hand_trade_to_radar(const FeedMessageServices& services, model::RawTransaction trade) {
    runtime::HeldRadarTrades* held = services.held_radar_trades;
    if (held == nullptr) co_return co_await process(services, std::move(trade));

    bool waited = false;
    for (;;) {
        switch (held->hold(trade)) {
            case runtime::HeldRadarTrades::Hold::held:
                co_return core::Status::success();
            case runtime::HeldRadarTrades::Hold::passed: {
                // What an initialisation left behind came first.
                std::vector<model::RawTransaction> left = held->take_leftovers();
                for (auto& earlier : left) {
                    auto processing = process(services, std::move(earlier));
                    core::Status processed = co_await std::move(processing);
                    if (!processed) {
                        LOG.warn("❌ Failed to process token transaction for cache: {}",
                                 core::log_text(processed.error()));
                    }
                }
                co_return co_await process(services, std::move(trade));
            }
            case runtime::HeldRadarTrades::Hold::full:
                if (!waited) {
                    LOG.warn("⏸️ [FEED] {} trades wait for the radar's initialisation - the feed waits for it to end",
                             held->size());
                    waited = true;
                }
                co_await held->wait_for_room();
                break;
        }
    }
}

}  // namespace vexarin::feed
