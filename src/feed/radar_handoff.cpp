/*
 * Decides for a stored trade whether it is held, waits for room or goes to the radar. The hold
 * call answers first; on a pass, leftovers go through process before the new trade, and process
 * spawns the step the radar returns on the current executor. Without a list of held trades the
 * trade goes straight through, and without a radar it is dropped with no log line. The services
 * are taken by reference and must outlive the awaited call.
 */
#include "feed/radar_handoff.hpp"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/log_rate_limiter.hpp"
#include "core/text.hpp"
#include "feed/radar_seam.hpp"
#include "runtime/radar_phase.hpp"

namespace vexarin::feed {
namespace {

const core::Logger LOG{"vexarin::feed::websocket"};

void log_failure(const core::Status& processed) {
    if (!processed) {
        // The error text is part of the key, so repeats of one failure are limited apart from
        // those of another.
        if (auto held = core::admit_repeated_warning("radar-step:" + processed.error())) {
            LOG.warn("❌ Failed to process token transaction for cache: {}{}", core::log_text(processed.error()),
                     core::held_back_note(*held));
        }
    }
}

// The trade's token step, when the trade starts one, runs on its own: the
// feed goes on with its next message while the token is rebuilt, and later
// trades of the token are covered by the step's next rebuild.
core::Task<void> process(const FeedMessageServices& services, model::RawTransaction trade) {
    std::shared_ptr<RadarOperations> radar = services.radar ? services.radar() : nullptr;
    if (!radar) co_return;
    std::optional<core::Task<core::Status>> step = radar->hand_over_token_transaction(std::move(trade));
    if (!step) co_return;
    const auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, std::move(*step), [](std::exception_ptr error, core::Status processed) {
        // An exception escaping the step becomes a failed status, so thrown and returned failures
        // share one log path and neither reaches the feed.
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                processed = core::Status::failure(e.what());
            } catch (...) {
                processed = core::Status::failure("unknown error");
            }
        }
        log_failure(processed);
    });
}

}  // namespace

core::Task<void> hand_trade_to_radar(const FeedMessageServices& services, model::RawTransaction trade) {
    runtime::HeldRadarTrades* held = services.held_radar_trades;
    if (held == nullptr) co_return co_await process(services, std::move(trade));

    bool waited = false;
    for (;;) {
        // The trade is not moved in, because a pass or another round still needs it.
        switch (held->hold(trade)) {
            case runtime::HeldRadarTrades::Hold::held:
                co_return;
            case runtime::HeldRadarTrades::Hold::passed: {
                // What an initialisation left behind came first.
                std::vector<model::RawTransaction> left = held->take_leftovers();
                for (auto& earlier : left) {
                    auto processing = process(services, std::move(earlier));
                    co_await std::move(processing);
                }
                co_return co_await process(services, std::move(trade));
            }
            case runtime::HeldRadarTrades::Hold::full:
                if (!waited) {
                    LOG.warn("⏸️ [FEED] {} trades wait for the radar's initialisation - the feed waits for it to end",
                             held->size());
                    waited = true;
                }
                // Room is no promise: the loop asks hold again, which may now answer held, passed
                // or full.
                co_await held->wait_for_room();
                break;
        }
    }
}

}  // namespace vexarin::feed
