// FeedMessageHandler: what the feed connection does with each text message.
//
// A message is first read (read_message: parsed, its kind found, its record
// built), then handled, everything awaited in order:
// - a creation takes the creation road (CreationHandler);
// - a buy or sell goes through three steps. The gate admits only a followed
//   token (its mint in both followed sets, its metadata row with a usable
//   name and symbol); a trade of a token whose row is missing or unusable is
//   dropped and its mint leaves the known set (the sets are held only for
//   their membership tests; a verdict that takes the mint out is judged again
//   on a row read with the known set held, so a metadata task adding the
//   mint meanwhile keeps it). The store step writes the
//   trade through the pool's write queue, updates the developer's holding
//   when the developer traded ("dev_action") and asks for the creation block
//   and bundle count when the trade names a block (one request, the count
//   taken after the block is set; a lane's rest does not wait for its
//   outcome before announcing, nothing the announcement or the radar carries
//   reads them). The announce step emits
//   "transaction-update", hands the trade to own-transaction detection as a
//   hint when the wallet key is known, and hands it to the radar without
//   waiting for the token's rebuild (while the radar initialises the radar
//   step is held for the end of the initialisation: radar_handoff.hpp);
// - a migration updates the token's initial bonding-curve supply.
// Anything else is ignored.
//
// The developer's holding changes only for a trade whose signature was not
// stored before, so a message replayed after a reconnect counts once. Whether
// the trader is the developer is judged on the row read at the gate; only
// then does the trade go to the pool as one request that looks the signature
// up, inserts, reads the row again and moves the holding in one transaction
// (database_pool/feed_trade_operations.hpp), so other trades cost one
// metadata read and the insert.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "database_pool/feed_trade_operations.hpp"
#include "database_pool/queued_reply.hpp"
#include "model/token_records.hpp"
#include "feed/creation_handler.hpp"
#include "feed/feed_message_services.hpp"
#include "feed/message_sink.hpp"
#include "feed/metadata_task.hpp"
#include "feed/parse.hpp"

namespace vexarin::events {
struct Event;
}

namespace vexarin::feed {

// A message read off the wire: a creation, a buy or sell as the record to
// store, or a migration; `mint` says which token it concerns (empty when the
// creation names none).
struct FeedMessage {
    std::string mint;
    std::variant<CreationMessage, model::RawTransaction, Migration> body;
};

// What starting a message left for later (FeedMessageHandler::start): the
// rest of its handling, to run after the rests of its token's earlier
// messages, in order; or the message itself, to handle whole once those are
// done (the token's later messages start after it); or nothing when starting
// handled it all.
struct StartedMessage {
    std::optional<core::Task<void>> rest;
    std::optional<FeedMessage> after_earlier;
};

// The prefix of a failure to read a message.
inline constexpr std::string_view PARSE_FAILURE = "Failed to parse JSON: ";

class FeedMessageHandler final : public FeedMessageSink {
public:
    FeedMessageHandler(FeedMessageServices services, std::shared_ptr<MetadataTaskRunner> metadata_tasks);

    // Handles one message and logs its failure (the connection discards it).
    core::Task<void> handle_message(std::string text) override;

    // The same, with the outcome: fails only with "Failed to parse JSON: {}"
    // or "Failed to insert transaction: {}"; every ignored or rejected
    // message is a success.
    core::Task<core::Status> process_message(std::string text);

    // Reads one message without waiting on anything: "Failed to parse JSON:
    // {}", nothing for a kind that is ignored, or the message to handle. A
    // trade's time and missing signature are taken from the clock now.
    // A creation, trade or migration whose mint is not an address (base58
    // text of exactly 32 bytes) goes no further: it reads as nothing, is
    // counted, and the first one is logged without its text.
    core::Result<std::optional<FeedMessage>> read_message(std::string_view text) const;

    // Messages dropped so far because their mint is not an address.
    std::uint64_t refused_mints() const { return refused_mints_.load(std::memory_order_relaxed); }
    // Handles a message read before; fails only with "Failed to insert
    // transaction: {}".
    core::Task<core::Status> handle(FeedMessage message);
    // The same, logging the failure.
    core::Task<void> handle_and_log(FeedMessage message);
    // The first part of a message's handling, for a lane that starts its next
    // message before this one's insert is committed: a trade of a followed
    // token is admitted and its insert queued (a developer's trade as its one
    // request; writes are served in the order they are queued), the rest (the
    // insert's outcome, logged as handle_and_log logs it, the developer's
    // holding, the block facts and the announcement) is handed back. A
    // creation and a migration are handed back whole: they wait for their
    // token's earlier messages.
    core::Task<StartedMessage> start(FeedMessage message);

    // Starts the creations whose metadata task was deferred, as far as this
    // handler's runner has room; the number started.
    std::size_t start_deferred_metadata_tasks();

private:
    // Whether `mint` is an address; counts and (the first time) logs a
    // message of `kind` that is dropped because it is not.
    bool mint_is_address(std::string_view kind, std::string_view mint) const;

    core::Task<core::Status> handle_trade(model::RawTransaction trade);

    // The gate: the usable metadata row of a followed token, or nothing. A
    // token nobody follows costs no database work; one whose row is missing
    // or unusable leaves the known set.
    core::Task<std::optional<model::TokenMetadata>> admit_trade(const model::RawTransaction& trade);
    // Whether a trade's handling waits for its block requests' outcomes
    // (handling a message whole), or leaves them to be logged when they come
    // (a lane's rest: nothing the announcement or the radar carries reads
    // them, and the token's later trades need not wait for two more commits).
    enum class BlockFacts { awaited, apart };

    using DeveloperTradeOutcome = database_pool::DeveloperTradeOutcome;

    // The store step after the insert was queued: its outcome, then the block
    // facts and the announce step. Fails only with "Failed to insert
    // transaction: {}"; every later failure is logged and passed over.
    core::Task<core::Status> finish_trade(model::RawTransaction trade, database_pool::QueuedReply<void> insert,
                                          BlockFacts block_facts);
    core::Task<void> finish_and_log(model::RawTransaction trade, database_pool::QueuedReply<void> insert);
    // The same for a developer's trade, whose outcome also tells the holding.
    core::Task<core::Status> finish_developer_trade(model::RawTransaction trade,
                                                    database_pool::QueuedReply<DeveloperTradeOutcome> stored,
                                                    BlockFacts block_facts);
    core::Task<void> finish_developer_and_log(model::RawTransaction trade,
                                              database_pool::QueuedReply<DeveloperTradeOutcome> stored);
    // After a trade is stored: its block facts, then the announce step.
    core::Task<void> after_stored(model::RawTransaction trade, BlockFacts block_facts);
    // The announce step for a stored trade: the event, the own-transaction
    // hint and the radar, in that order; their failures are logged.
    core::Task<void> announce_trade(const model::RawTransaction& trade);

    core::Task<database_pool::QueuedReply<DeveloperTradeOutcome>> queue_developer_trade(
        const model::RawTransaction& trade);
    // What a stored developer's trade did to the holding: the "[DEV-ACTION]"
    // line, "dev_action" and the token's cache invalidated when it moved, a
    // warning when it could not.
    void report_developer_holding(const model::RawTransaction& trade, const DeveloperTradeOutcome& outcome);
    core::Task<void> request_block_facts(const model::RawTransaction& trade, BlockFacts wait);
    core::Task<void> hand_to_own_tx_detection(const model::RawTransaction& trade);
    core::Task<void> handle_migration(Migration migration);
    void emit(const events::Event& event) const;

    FeedMessageServices services_;
    CreationHandler creations_;
    mutable std::atomic<std::uint64_t> refused_mints_{0};
};

}  // namespace vexarin::feed
