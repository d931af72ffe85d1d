/*
 * Takes a creation message through its steps: reject or convert it, store the creation trade, hand
 * that trade to the radar, then queue the metadata fetch. The steps run in this order, each
 * awaited before the next, and the radar hears of a trade only after it was stored. The metadata
 * fetch does not depend on that: it is queued even when the trade is absent or could not be
 * stored.
 */
#include "feed/creation_handler.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/number_text.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/token_write_operations.hpp"
#include "feed/deferred_metadata.hpp"
#include "feed/feed_message_text.hpp"
#include "feed/parse.hpp"
#include "feed/radar_handoff.hpp"

namespace vexarin::feed {
namespace {

const core::Logger LOG{"vexarin::feed::websocket"};

}  // namespace

CreationHandler::CreationHandler(FeedMessageServices services, std::shared_ptr<MetadataTaskRunner> metadata_tasks)
    : services_(std::move(services)), metadata_tasks_(std::move(metadata_tasks)) {}

core::Task<void> CreationHandler::handle(CreationMessage message) {
    // A value here means the message is refused, and is itself the text to print.
    if (auto rejection = creation_rejection(message)) {
        services_.print_line(*rejection);
        co_return;
    }
    std::optional<CreationRecords> creation = to_creation_records(message, services_.now());
    if (!creation) co_return;

    if (creation->trade) {
        auto store = store_creation_trade(*creation->trade);
        const core::Status stored = co_await std::move(store);
        if (stored) {
            // The trade is moved out and not read again; creation->task is a separate member and
            // stays usable for the metadata step.
            auto announce = announce_creation_trade(std::move(*creation->trade));
            co_await std::move(announce);
        }
    }
    if (!metadata_tasks_) co_return;
    // The input is kept until the runner has taken the task: a full wait queue
    // defers the fetch to the next resynchronisation instead of growing.
    MetadataTaskInput& input = creation->task;
    if (!metadata_tasks_->submit(run_metadata_task(services_, input))) {
        // The warning comes before the hand-over because it still reads input.mint, which the move
        // below may leave empty.
        LOG.warn("⚠️ [METADATA] Metadata task queue full ({} waiting) - {} deferred to the next resync",
                 metadata_tasks_->queued(), short_id(input.mint));
        defer_metadata_task(std::move(input));
    }
}

std::size_t CreationHandler::start_deferred_metadata_tasks() {
    // The feed:: prefix is needed because this method has the same name and hides the free
    // function. Without a runner nothing is started and the answer is 0.
    return metadata_tasks_ ? feed::start_deferred_metadata_tasks(*metadata_tasks_, services_) : 0;
}

core::Task<core::Status> CreationHandler::store_creation_trade(const model::RawTransaction& trade) {
    // Starts out as a failure, so a missing pool takes the same path as a failed insert: it is
    // logged and returned, and the caller skips the radar.
    core::Status stored = core::Status::failure(std::string(database_pool::POOL_DISCONNECTED));
    if (services_.pool) {
        auto insert = database_pool::insert_raw_transaction(*services_.pool, trade);
        stored = co_await std::move(insert);
    }
    if (!stored) {
        LOG.warn("Failed to insert create transaction for {}: {}", short_id(trade.mint), core::log_text(stored.error()));
        co_return stored;
    }
    services_.print_line(fmt::format("✅ [CREATE-TX] Inserted create transaction for dev {} with {} tokens",
                                     short_id(trade.trader_public_key), core::format_float(trade.token_amount)));
    co_return stored;
}

core::Task<void> CreationHandler::announce_creation_trade(model::RawTransaction trade) {
    // The radar logs its own failures.
    auto handing = hand_trade_to_radar(services_, std::move(trade));
    co_await std::move(handing);
}

}  // namespace vexarin::feed
