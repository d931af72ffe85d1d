// FeedMessageHandler: what the feed connection does with each text message.
//
// One message at a time, everything awaited in order:
// - while the radar initialises every message is dropped unread;
// - a creation takes the creation road (CreationHandler);
// - a buy or sell of a followed token (its mint in both followed sets, its
//   metadata row with a usable name and symbol) is stored through the pool's
//   write queue, updates the developer's holding when the developer traded
//   ("dev_action"), asks for the creation block and bundle count when it
//   names a block, is announced ("transaction-update"), handed to
//   own-transaction detection as a hint when the wallet key is known, and
//   handed to the radar;
// - a migration updates the token's initial bonding-curve supply.
// A trade of a token whose row is missing or unusable is dropped and its mint
// leaves the known set. Anything else is ignored.
//
// The developer's holding changes only for a trade whose signature was not
// stored before, so a message replayed after a reconnect counts once. Whether
// the trader is the developer is judged on the row read at the gate; only
// then are the signature looked up and the row read again for the holding,
// so other trades cost one metadata read and the insert.
#pragma once

#include <memory>
#include <string>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "events/event.hpp"
#include "model/token_records.hpp"
#include "feed/creation_handler.hpp"
#include "feed/feed_message_services.hpp"
#include "feed/message_sink.hpp"
#include "feed/metadata_task.hpp"

namespace vexarin::feed {

class FeedMessageHandler final : public FeedMessageSink {
public:
    FeedMessageHandler(FeedMessageServices services, std::shared_ptr<MetadataTaskRunner> metadata_tasks);

    // Handles one message and logs its failure (the connection discards it).
    core::Task<void> handle_message(std::string text) override;

    // The same, with the outcome: fails only with "Failed to parse JSON: {}"
    // or "Failed to insert transaction: {}"; every ignored or rejected
    // message is a success.
    core::Task<core::Status> process_message(std::string text);

private:
    core::Task<core::Status> handle_trade(model::RawTransaction trade);
    core::Task<void> handle_migration(model::RawTransaction record);
    core::Task<void> apply_dev_action(const model::RawTransaction& trade, const std::string& dev_address,
                                      std::optional<double> current_holding);
    core::Task<void> request_block_facts(const model::RawTransaction& trade);
    core::Task<void> hand_to_own_tx_detection(const model::RawTransaction& trade);
    void emit(const events::Event& event) const;

    FeedMessageServices services_;
    CreationHandler creations_;
};

// The handler of the running system: its services around the feed client's
// pool, metadata tasks on `executor`, 32 at most at once.
std::shared_ptr<FeedMessageHandler> make_feed_message_handler(std::shared_ptr<database_pool::DatabasePool> pool,
                                                              core::Executor executor);

}  // namespace vexarin::feed
