// Moving one detected token from the main database into the archive: copy
// first, remove only once everything was copied, then tell the cache and the
// front end.
//
#include <cmath>
#include <string>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "database_pool/pool.hpp"
#include "events/feed_events.hpp"
#include "feed/rugpull_detector.hpp"
#include "feed/rugpull_jobs.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::feed {
namespace {

const core::Logger LOG{"vexarin::feed::rugpull_detector"};

using database_pool::DatabasePool;

core::Task<core::Result<std::optional<model::TokenMetadata>>> metadata_by_mint(DatabasePool& pool,
                                                                                   std::string mint) {
    auto task = pool.request(jobs::GetTokenMetadataByMint{mint});
    co_return co_await std::move(task);
}

core::Task<core::Result<std::vector<model::RawTransaction>>> all_trades(DatabasePool& pool, std::string mint) {
    auto task = pool.request(jobs::GetAllTransactionsForMint{mint});
    co_return co_await std::move(task);
}

// On the write worker, the only writer of stored trades: no trade can be
// stored between the check that every stored trade was archived and the
// deletion, which itself refuses a token with an open or partial trade.
core::Task<core::Status> delete_archived_token(DatabasePool& pool, std::string mint,
                                               std::unordered_set<std::string> archived) {
    auto task = pool.request(jobs::DeleteArchivedToken{std::move(mint), std::move(archived)});
    co_return co_await std::move(task);
}

events::Event detected_event(const RugPullDetection& d) {
    return events::rug_pull_detected(
        {d.mint, d.symbol, rug_pull_type_name(d.type), d.price_drop, d.max_price, d.current_price, d.detected_at});
}

}  // namespace

core::Task<core::Status> archive_rug_pull_token(RugPullDetection detection, std::shared_ptr<DatabasePool> pool,
                                                RugPullDetectorServices services) {
    const std::string mint8(core::short_id(detection.mint));
    const std::string_view type = rug_pull_type_name(detection.type);
    LOG.info("📦 [ARCHIVING] {} - {} ({:.1f}% drop)", mint8, type, std::fabs(detection.price_drop));

    std::shared_ptr<database::RugPullArchive> archive;
    if (services.archive) {
        auto archive_task = services.archive();
        archive = co_await std::move(archive_task);
    }
    if (!archive) {
        LOG.warn("❌ [RUG-ARCHIVE] Cannot access rug pulls database");
        co_return core::Status::failure("App not initialized");
    }

    auto metadata_task = metadata_by_mint(*pool, detection.mint);
    auto metadata = co_await std::move(metadata_task);
    if (!metadata) {
        LOG.warn("❌ Failed to get metadata for {}: {}", mint8, metadata.error());
        co_return core::Status::failure("Failed to get metadata: " + metadata.error());
    }
    if (!*metadata) {
        LOG.warn("⚠️ No metadata found for {}", mint8);
        co_return core::Status::failure("No metadata");
    }
    const model::TokenMetadata row = std::move(**metadata);

    // Each copy must be complete before anything is removed: a failed step
    // leaves the token in the main database for a later pass.
    auto metadata_archived_task = archive->archive_token_metadata(row);
    auto metadata_archived = co_await std::move(metadata_archived_task);
    if (!metadata_archived) {
        LOG.warn("⚠️ Failed to archive metadata in rugpulls.db for {}: {}", mint8, metadata_archived.error());
        co_return core::Status::failure("Failed to archive metadata: " + metadata_archived.error());
    }

    auto trades_task = all_trades(*pool, detection.mint);
    auto trades = co_await std::move(trades_task);
    if (!trades) {
        LOG.warn("⚠️ Failed to get transactions for {}: {}", mint8, trades.error());
        co_return core::Status::failure("Failed to get transactions: " + trades.error());
    }
    std::unordered_set<std::string> signatures;
    for (const auto& t : *trades) signatures.insert(t.signature);
    const std::uint64_t expected = trades->size();
    auto trades_archived_task = archive->archive_all_token_transactions(std::move(*trades));
    auto trades_archived = co_await std::move(trades_archived_task);
    if (!trades_archived) {
        LOG.warn("⚠️ Failed to archive transactions in rugpulls.db for {}: {}", mint8, trades_archived.error());
        co_return core::Status::failure("Failed to archive transactions: " + trades_archived.error());
    }
    if (*trades_archived != expected) {
        const auto shortfall = fmt::format("{} of {} written", *trades_archived, expected);
        LOG.warn("⚠️ Failed to archive transactions in rugpulls.db for {}: {}", mint8, shortfall);
        co_return core::Status::failure("Failed to archive transactions: " + shortfall);
    }

    database::ArchivedDetection archived;
    archived.mint = detection.mint;
    archived.symbol = row.symbol;
    archived.name = row.name;
    archived.detection_type = std::string(type);
    archived.price_drop_percentage = detection.price_drop;
    archived.max_price = detection.max_price;
    archived.current_price = detection.current_price;
    archived.initial_price = row.initial_price;
    archived.dev_address = row.dev_address;
    archived.detected_at = detection.detected_at;
    auto recorded_task = archive->insert_rug_pull_detection(std::move(archived));
    auto recorded = co_await std::move(recorded_task);
    if (!recorded) {
        LOG.warn("⚠️ Failed to record rug pull in rugpulls.db for {}: {}", mint8, recorded.error());
        co_return core::Status::failure("Failed to record rug pull: " + recorded.error());
    }

    auto deleted_task = delete_archived_token(*pool, detection.mint, std::move(signatures));
    auto deleted = co_await std::move(deleted_task);
    if (!deleted) {
        LOG.warn("⚠️ Failed to delete token from main tables for {}: {}", mint8, deleted.error());
        co_return core::Status::failure("Failed to delete token: " + deleted.error());
    }

    if (services.invalidate_cached_token) services.invalidate_cached_token(detection.mint);
    LOG.info("✅ [ARCHIVED] {} - Permanently stored in rugpulls.db", mint8);

    auto handle = services.runtime.current_app_handle();
    if (handle) events::emit(*handle, detected_event(detection));
    co_return core::Status::success();
}

}  // namespace vexarin::feed
