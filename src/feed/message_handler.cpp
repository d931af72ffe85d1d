#include "feed/message_handler.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "database_pool/feed_trade_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/token_write_operations.hpp"
#include "events/feed_events.hpp"
#include "feed/feed_message_store.hpp"
#include "feed/feed_message_text.hpp"
#include "feed/messages.hpp"
#include "feed/radar_handoff.hpp"
#include "feed/text_normalise.hpp"
#include "shell/app_handle.hpp"
#include "solana/keys.hpp"

namespace vexarin::feed {
namespace {

const core::Logger LOG{"vexarin::feed::websocket"};

using MetadataRead = core::Result<std::optional<model::TokenMetadata>>;

core::Task<MetadataRead> read_metadata(std::shared_ptr<database_pool::DatabasePool> pool, std::string mint) {
    if (!pool) co_return MetadataRead::failure(std::string(database_pool::POOL_DISCONNECTED));
    auto read = database_pool::get_token_metadata(*pool, std::move(mint));
    co_return co_await std::move(read);
}

// The outcomes of a trade's block facts: only failures are reported (a
// request the pool could not serve fails both).
core::Task<void> log_block_facts(std::string mint, database_pool::QueuedReply<database_pool::BlockFactsOutcome> queued) {
    auto waiting = queued.result();
    core::Result<database_pool::BlockFactsOutcome> facts = co_await std::move(waiting);
    core::Status block_set = facts ? facts->creation_block : core::Status::failure(facts.error());
    core::Status counted = facts ? facts->bundle_count : core::Status::failure(facts.error());
    if (!block_set) {
        LOG.warn("Failed to set creation_block for {}: {}", short_id(mint), core::log_text(block_set.error()));
    }
    if (!counted) {
        LOG.warn("Failed to calculate bundle_count for {}: {}", short_id(mint), core::log_text(counted.error()));
    }
}

// A trade that could not be stored is ours to report.
void log_failure(const core::Status& outcome) {
    if (!outcome) LOG.warn("⚠️ [FEED] {}", core::log_text(outcome.error()));
}

// A row the front end can show: a name and a symbol that are not blank and
// not the placeholders of a failed fetch.
bool usable(const std::optional<model::TokenMetadata>& row) {
    if (!row || !row->name || !row->symbol) return false;
    if (is_blank(*row->name) || *row->name == "Unknown") return false;
    if (is_blank(*row->symbol) || *row->symbol == "???") return false;
    return true;
}

bool traded_by_developer(const model::TokenMetadata& row, const std::string& trader) {
    return row.dev_address && equals_ignoring_ascii_case(*row.dev_address, trader);
}

// The followed sets are shared by every lane: each is held only for its
// membership test or change, never across a wait. A test that finds the set
// taken lets the thread run something else and tries again a few times
// before it queues for the set: queued tests of every lane would each wait
// for the hand-over of the one before.
core::Task<bool> set_contains(const SharedMintSet& set, const std::string& mint) {
    if (!set) co_return false;
    constexpr int kRetries = 4;
    for (int retry = 0; retry < kRetries; ++retry) {
        if (auto guard = set->try_lock()) co_return (*guard)->contains(mint);
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    auto guard = co_await set->lock();
    co_return guard->contains(mint);
}

}  // namespace

FeedMessageHandler::FeedMessageHandler(FeedMessageServices services,
                                       std::shared_ptr<MetadataTaskRunner> metadata_tasks)
    : services_(std::move(services)), creations_(services_, std::move(metadata_tasks)) {}

std::size_t FeedMessageHandler::start_deferred_metadata_tasks() { return creations_.start_deferred_metadata_tasks(); }

core::Task<void> FeedMessageHandler::handle_message(std::string text) {
    core::Result<std::optional<FeedMessage>> read = read_message(text);
    if (!read) {
        // Unreadable feed text is the feed's problem and may come in floods.
        LOG.debug("⚠️ [FEED] {}", core::log_text(read.error()));
        co_return;
    }
    if (!*read) co_return;
    auto handling = handle_and_log(std::move(**read));
    co_await std::move(handling);
}

core::Task<core::Status> FeedMessageHandler::process_message(std::string text) {
    core::Result<std::optional<FeedMessage>> read = read_message(text);
    if (!read) co_return core::Status::failure(read.error());
    if (!*read) co_return core::Status::success();
    auto handling = handle(std::move(**read));
    co_return co_await std::move(handling);
}

core::Result<std::optional<FeedMessage>> FeedMessageHandler::read_message(std::string_view text) const {
    using Read = core::Result<std::optional<FeedMessage>>;
    core::Result<core::Json> parsed = core::parse_json(text);
    if (!parsed) return Read::failure(std::string(PARSE_FAILURE) + parsed.error());

    switch (message_kind(*parsed)) {
        case MessageKind::creation: {
            CreationMessage creation = read_creation_message(*parsed);
            std::string mint = creation.mint.value_or(std::string());
            if (!mint_is_address("creation", mint)) return std::optional<FeedMessage>();
            return std::optional<FeedMessage>(FeedMessage{std::move(mint), std::move(creation)});
        }
        case MessageKind::buy:
        case MessageKind::sell: {
            TradeMessage wire = read_trade_message(*parsed);
            if (!mint_is_address("trade", wire.mint.value_or(std::string()))) return std::optional<FeedMessage>();
            model::RawTransaction trade = to_trade_record(wire, services_.now());
            std::string mint = trade.mint;
            return std::optional<FeedMessage>(FeedMessage{std::move(mint), std::move(trade)});
        }
        case MessageKind::migrate: {
            TradeMessage wire = read_trade_message(*parsed);
            if (!mint_is_address("migration", wire.mint.value_or(std::string()))) return std::optional<FeedMessage>();
            Migration migration = to_migration(wire);
            std::string mint = migration.mint;
            return std::optional<FeedMessage>(FeedMessage{std::move(mint), std::move(migration)});
        }
        case MessageKind::other:
            break;
    }
    return std::optional<FeedMessage>();
}

// The feed's edge for mints: the mint keys the store, the caches, the lanes,
// the radar and every line and page that names the token, so a text that is
// no address (a terminal escape, a line break, a near-miss of the alphabet)
// stops here. The feed is not ours and a bad sender repeats itself: one
// warning, without the text, then only the count.
bool FeedMessageHandler::mint_is_address(std::string_view kind, std::string_view mint) const {
    const auto key = solana::PublicKey::from_base58(mint);
    if (key) return true;
    if (refused_mints_.fetch_add(1, std::memory_order_relaxed) == 0) {
        LOG.warn("⚠️ [FEED] Dropped a {} message: its mint ({} bytes of text) is not an address: {}; later ones "
                 "are dropped and counted without a line",
                 kind, mint.size(), core::log_text(key.error()));
    }
    return false;
}

core::Task<core::Status> FeedMessageHandler::handle(FeedMessage message) {
    if (auto* creation = std::get_if<CreationMessage>(&message.body)) {
        auto road = creations_.handle(std::move(*creation));
        co_await std::move(road);
        co_return core::Status::success();
    }
    if (auto* trade = std::get_if<model::RawTransaction>(&message.body)) {
        auto handling = handle_trade(std::move(*trade));
        co_return co_await std::move(handling);
    }
    auto migration = handle_migration(std::get<Migration>(std::move(message.body)));
    co_await std::move(migration);
    co_return core::Status::success();
}

core::Task<void> FeedMessageHandler::handle_and_log(FeedMessage message) {
    auto handling = handle(std::move(message));
    log_failure(co_await std::move(handling));
}

core::Task<core::Status> FeedMessageHandler::handle_trade(model::RawTransaction trade) {
    auto gate = admit_trade(trade);
    std::optional<model::TokenMetadata> row = co_await std::move(gate);
    if (!row) co_return core::Status::success();

    if (traded_by_developer(*row, trade.trader_public_key)) {
        auto queuing = queue_developer_trade(trade);
        database_pool::QueuedReply<DeveloperTradeOutcome> stored = co_await std::move(queuing);
        auto finishing = finish_developer_trade(std::move(trade), std::move(stored), BlockFacts::awaited);
        co_return co_await std::move(finishing);
    }
    auto queuing = database_pool::queue_raw_transaction(*services_.pool, trade);
    database_pool::QueuedReply<void> insert = co_await std::move(queuing);
    auto finishing = finish_trade(std::move(trade), std::move(insert), BlockFacts::awaited);
    co_return co_await std::move(finishing);
}

core::Task<StartedMessage> FeedMessageHandler::start(FeedMessage message) {
    auto* trade = std::get_if<model::RawTransaction>(&message.body);
    if (trade == nullptr) co_return StartedMessage{std::nullopt, std::move(message)};
    auto gate = admit_trade(*trade);
    std::optional<model::TokenMetadata> row = co_await std::move(gate);
    if (!row) co_return StartedMessage{};
    if (traded_by_developer(*row, trade->trader_public_key)) {
        auto queuing = queue_developer_trade(*trade);
        database_pool::QueuedReply<DeveloperTradeOutcome> stored = co_await std::move(queuing);
        co_return StartedMessage{finish_developer_and_log(std::move(*trade), std::move(stored)), std::nullopt};
    }

    auto queuing = database_pool::queue_raw_transaction(*services_.pool, *trade);
    database_pool::QueuedReply<void> insert = co_await std::move(queuing);
    co_return StartedMessage{finish_and_log(std::move(*trade), std::move(insert)), std::nullopt};
}

core::Task<void> FeedMessageHandler::finish_and_log(model::RawTransaction trade,
                                                    database_pool::QueuedReply<void> insert) {
    auto finishing = finish_trade(std::move(trade), std::move(insert), BlockFacts::apart);
    log_failure(co_await std::move(finishing));
}

core::Task<void> FeedMessageHandler::finish_developer_and_log(
    model::RawTransaction trade, database_pool::QueuedReply<DeveloperTradeOutcome> stored) {
    auto finishing = finish_developer_trade(std::move(trade), std::move(stored), BlockFacts::apart);
    log_failure(co_await std::move(finishing));
}

core::Task<std::optional<model::TokenMetadata>> FeedMessageHandler::admit_trade(const model::RawTransaction& trade) {
    // The gates come first: trades of tokens nobody follows cost no database work.
    auto in_metadata = set_contains(services_.metadata_tokens, trade.mint);
    const bool followed = co_await std::move(in_metadata);
    if (!followed || !services_.known_tokens) co_return std::nullopt;
    auto in_known = set_contains(services_.known_tokens, trade.mint);
    if (!co_await std::move(in_known)) co_return std::nullopt;

    // The row is read without holding the known set: every lane passes this
    // gate. A usable row admits the trade.
    auto read = read_metadata(services_.pool, trade.mint);
    MetadataRead got = co_await std::move(read);
    if (got && usable(*got)) co_return std::move(*got);

    // An unusable row takes the mint out of the known set, judged again on a
    // row read with the set held: a metadata task that stored the row and
    // adds the mint meanwhile waits for that verdict, so its mint is never
    // taken out after it went in.
    auto known = co_await services_.known_tokens->lock();
    if (!known->contains(trade.mint)) co_return std::nullopt;
    auto reread = read_metadata(services_.pool, trade.mint);
    MetadataRead again = co_await std::move(reread);
    if (again && usable(*again)) co_return std::move(*again);
    known->erase(trade.mint);
    co_return std::nullopt;
}

core::Task<core::Status> FeedMessageHandler::finish_trade(model::RawTransaction trade,
                                                          database_pool::QueuedReply<void> insert,
                                                          BlockFacts block_facts) {
    auto waiting = insert.result();
    core::Status inserted = co_await std::move(waiting);
    if (!inserted) co_return core::Status::failure("Failed to insert transaction: " + inserted.error());
    auto rest = after_stored(std::move(trade), block_facts);
    co_await std::move(rest);
    co_return core::Status::success();
}

core::Task<core::Status> FeedMessageHandler::finish_developer_trade(
    model::RawTransaction trade, database_pool::QueuedReply<DeveloperTradeOutcome> stored, BlockFacts block_facts) {
    auto waiting = stored.result();
    core::Result<DeveloperTradeOutcome> outcome = co_await std::move(waiting);
    if (!outcome) co_return core::Status::failure("Failed to insert transaction: " + outcome.error());
    if (!outcome->stored_before) {
        LOG.warn("Cannot tell whether trade {} of {} was stored before: {} - developer holding left alone",
                 core::log_text(trade.signature), short_id(trade.mint),
                 core::log_text(outcome->stored_before.error()));
    }
    if (!outcome->inserted) co_return core::Status::failure("Failed to insert transaction: " + outcome->inserted.error());

    report_developer_holding(trade, *outcome);
    auto rest = after_stored(std::move(trade), block_facts);
    co_await std::move(rest);
    co_return core::Status::success();
}

core::Task<void> FeedMessageHandler::after_stored(model::RawTransaction trade, BlockFacts block_facts) {
    if (trade.block) {
        auto block = request_block_facts(trade, block_facts);
        co_await std::move(block);
    }
    auto announce = announce_trade(trade);
    co_await std::move(announce);
}

core::Task<void> FeedMessageHandler::announce_trade(const model::RawTransaction& trade) {
    // A page that cannot take the announcement changes nothing for the trade:
    // own-transaction detection and the radar still get it.
    if (std::shared_ptr<shell::AppHandle> handle = services_.app_handle ? services_.app_handle() : nullptr) {
        (void)events::emit_transaction_update(*handle, trade);
    }

    auto own = hand_to_own_tx_detection(trade);
    co_await std::move(own);

    // The token's rebuild runs apart: the lane goes on with its next message.
    auto radar = hand_trade_to_radar(services_, trade);
    co_await std::move(radar);
}

core::Task<database_pool::QueuedReply<database_pool::DeveloperTradeOutcome>> FeedMessageHandler::queue_developer_trade(
    const model::RawTransaction& trade) {
    const bool sells = trade_kind(trade.tx_type) == TradeKind::sell;
    return database_pool::queue_developer_trade(*services_.pool, trade, sells);
}

void FeedMessageHandler::report_developer_holding(const model::RawTransaction& trade,
                                                  const DeveloperTradeOutcome& outcome) {
    // The row read after the insert no longer names the trader: nothing to tell.
    if (!outcome.developer) return;
    if (!outcome.holding) {
        LOG.debug("Developer trade {} of {} seen before - holding unchanged", core::log_text(trade.signature),
                  short_id(trade.mint));
        return;
    }
    if (!*outcome.holding) {
        LOG.warn("Failed to update dev_initial_buy for {}: {}", short_id(trade.mint),
                 core::log_text(outcome.holding->error()));
        return;
    }
    const double next = **outcome.holding;
    const std::string& dev_address = *outcome.developer;
    services_.print_line(fmt::format("👨💻 [DEV-ACTION] {} {} {} tokens (new total: {})", short_id(dev_address),
                                     core::log_text(ascii_upper(trade.tx_type)), core::format_float(trade.token_amount),
                                     core::format_float(next)));
    emit(events::dev_action(trade, dev_address, next));
    if (services_.invalidate_token_cache) (void)services_.invalidate_token_cache(trade.mint);
}

core::Task<void> FeedMessageHandler::request_block_facts(const model::RawTransaction& trade, BlockFacts wait) {
    // One request in the token's order: the block set, then the count, in
    // one transaction.
    auto queuing = database_pool::queue_block_facts(*services_.pool, trade.mint, *trade.block);
    database_pool::QueuedReply<database_pool::BlockFactsOutcome> queued = co_await std::move(queuing);
    auto outcomes = log_block_facts(trade.mint, std::move(queued));
    if (wait == BlockFacts::awaited) co_return co_await std::move(outcomes);
    const auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, std::move(outcomes), asio::detached);
}

core::Task<void> FeedMessageHandler::hand_to_own_tx_detection(const model::RawTransaction& trade) {
    std::optional<std::string> key = services_.wallet_public_key ? services_.wallet_public_key() : std::nullopt;
    if (!key || !services_.pool) co_return;
    std::shared_ptr<OwnTxDetector> detector = services_.own_tx ? services_.own_tx() : nullptr;
    if (!detector) co_return;
    // Only a hint: the detector verifies on chain before it changes anything.
    auto buy = detector->detect_own_buy_transaction(trade, *key, services_.pool);
    (void)co_await std::move(buy);
    auto sell = detector->detect_own_sell_transaction(trade, *key, services_.pool);
    (void)co_await std::move(sell);
}

core::Task<void> FeedMessageHandler::handle_migration(Migration migration) {
    const std::string mint = short_id(migration.mint);
    services_.print_line(fmt::format("🔄 [MIGRATE] Token {} migrated to {} - updating initial_bonding_curve_supply",
                                     mint, core::log_text(migration.pool)));
    auto read = read_metadata(services_.pool, migration.mint);
    MetadataRead row = co_await std::move(read);
    if (!row || !*row) {
        LOG.warn("Cannot update initial_bonding_curve_supply for {} - metadata not found", mint);
        co_return;
    }
    if (!(*row)->total_supply) {
        LOG.warn("Cannot update initial_bonding_curve_supply for {} - total_supply is None", mint);
        co_return;
    }
    const double total = *(*row)->total_supply;
    const double supply = total - migration.v_tokens_in_bonding_curve;
    services_.print_line(fmt::format(
        "🔄 [MIGRATE] {} - total_supply: {}, vTokensInBondingCurve: {}, new_initial_bonding_curve_supply: {}", mint,
        core::format_float(total), core::format_float(migration.v_tokens_in_bonding_curve), core::format_float(supply)));
    auto update = update_initial_bonding_curve_supply(*services_.pool, migration.mint, supply);
    core::Status updated = co_await std::move(update);
    if (!updated) {
        LOG.warn("Failed to update initial_bonding_curve_supply for {}: {}", mint, core::log_text(updated.error()));
        co_return;
    }
    services_.print_line(fmt::format("✅ [MIGRATE] Successfully updated initial_bonding_curve_supply for {}", mint));
    if (!services_.invalidate_token_cache) co_return;
    core::Status invalidated = services_.invalidate_token_cache(migration.mint);
    if (!invalidated) {
        LOG.warn("Failed to invalidate cache for {} after migration: {}", mint, core::log_text(invalidated.error()));
    }
}

void FeedMessageHandler::emit(const events::Event& event) const {
    std::shared_ptr<shell::AppHandle> handle = services_.app_handle ? services_.app_handle() : nullptr;
    if (!handle) return;
    // A page that cannot take the event must not cut the trade's handling short.
    try {
        events::emit(*handle, event);
    } catch (const std::exception& e) {
        LOG.warn("Failed to emit {}: {}", event.name, core::log_text(e.what()));
    }
}

}  // namespace vexarin::feed
