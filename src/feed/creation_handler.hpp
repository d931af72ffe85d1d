// The road of a token-creation message, in three steps the handler composes:
// the gate (the security filter, and a mint to speak of), the store (the
// developer's creation trade, when the message carries one) and the announce
// step (the stored trade handed to the radar); then the detached metadata task
// starts. The road always ends with success; its failures are logged.
#pragma once

#include <cstddef>
#include <memory>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/token_records.hpp"
#include "feed/feed_message_services.hpp"
#include "feed/messages.hpp"
#include "feed/metadata_task.hpp"

namespace vexarin::feed {

class CreationHandler {
public:
    CreationHandler(FeedMessageServices services, std::shared_ptr<MetadataTaskRunner> metadata_tasks);

    // The whole road for one creation message. Awaited by the feed; the
    // metadata task is only started, never awaited.
    core::Task<void> handle(CreationMessage message);

    // Starts deferred creations (deferred_metadata.hpp) on this handler's
    // runner while it has room; the number started.
    std::size_t start_deferred_metadata_tasks();

private:
    // Inserts the creation trade and prints its console line; a failure is
    // logged and ends the trade's road (the metadata task still starts).
    core::Task<core::Status> store_creation_trade(const model::RawTransaction& trade);
    // Hands the stored creation trade to the radar, which logs its own failures.
    core::Task<void> announce_creation_trade(model::RawTransaction trade);

    FeedMessageServices services_;
    std::shared_ptr<MetadataTaskRunner> metadata_tasks_;
};

}  // namespace vexarin::feed
