#include "feed/metadata_task.hpp"

#include <exception>
#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "database_pool/pool.hpp"
#include "feed/metadata_jobs.hpp"
#include "model/token_records.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/token_write_operations.hpp"
#include "feed/feed_message_text.hpp"

namespace vexarin::feed {
namespace {

const core::Logger LOG{"vexarin::feed::websocket"};

constexpr std::uint64_t kDocumentTimeoutSecs = 8;

core::Task<void> add_to_set(SharedMintSet set, std::string mint) {
    if (!set) co_return;
    auto guard = co_await set->lock();
    guard->insert(std::move(mint));
}

// The clone check before anything is stored; false when the token is a clone.
core::Task<bool> passes_clone_check(const FeedMessageServices& services, MetadataService& service,
                                    std::string mint) {
    auto lookup = service.fetch_metadata_from_helius(mint);
    std::optional<HeliusTokenMeta> asset = co_await std::move(lookup);
    if (!asset) {
        LOG.warn("⚠️ [METADATA] Failed to fetch metadata from Helius for {}", short_id(mint));
        co_return true;
    }
    std::string name = asset->name.value_or("Unknown");
    std::string symbol = asset->symbol.value_or("???");
    if (name == "Unknown" || symbol == "???") {
        LOG.info("⏭️ [ANTI-CLONE] Skipping check for {} - invalid/missing metadata", short_id(mint));
        co_return true;
    }
    if (!services.clone_check) co_return true;
    CloneCandidate candidate{mint, name, symbol, asset->image, services.now() / 1000};
    auto check = services.clone_check(std::move(candidate));
    core::Result<bool> verdict = co_await std::move(check);
    if (!verdict) {
        LOG.warn("⚠️ [ANTI-CLONE] Error checking token {}: {} - Allowing by default", short_id(mint),
                 core::log_text(verdict.error()));
        co_return true;
    }
    if (!*verdict) {
        LOG.warn("🚫 [ANTI-CLONE] Blocked clone token: {} / {} ({})", core::log_text(name), core::log_text(symbol),
                 short_id(mint));
        co_return false;
    }
    co_return true;
}

model::TokenMetadata row_from_asset(const MetadataTaskInput& input, const HeliusTokenMeta& asset,
                                       std::int64_t now_ms) {
    model::TokenMetadata row;
    row.mint = input.mint;
    row.name = asset.name;
    row.symbol = asset.symbol;
    row.image = asset.image;
    row.uri = "";
    row.fetched_at = now_ms;
    row.bundle_count = 0;
    row.decimals = std::nullopt;  // no source here knows them
    row.mayhem_mode = input.facts.mayhem_mode;
    row.total_supply = input.facts.total_supply;
    row.initial_bonding_curve_supply = input.facts.initial_bonding_curve_supply;
    row.dev_initial_buy = input.facts.dev_initial_buy;
    row.initial_price = input.facts.initial_price;
    row.dev_address = input.facts.dev_address;
    return row;
}

// Without a URI: a row from a second asset lookup, unless the mint already
// has one (a fuller row from an earlier fetch must not be overwritten).
core::Task<void> store_from_asset_lookup(const FeedMessageServices& services, MetadataService& service,
                                         const MetadataTaskInput& input) {
    auto lookup = service.fetch_metadata_from_helius(input.mint);
    std::optional<HeliusTokenMeta> asset = co_await std::move(lookup);
    if (!asset || !services.pool) co_return;

    auto read = database_pool::get_token_metadata(*services.pool, input.mint);
    auto existing = co_await std::move(read);
    if (!existing) co_return;  // cannot tell: leave whatever is stored alone
    if (!*existing) {
        auto insert = services.pool->request(jobs::InsertTokenMetadata{row_from_asset(input, *asset, services.now())});
        auto stored = co_await std::move(insert);
        if (!stored) co_return;
    }
    auto add = add_to_set(services.known_tokens, input.mint);
    co_await std::move(add);
}

}  // namespace

core::Task<void> run_metadata_task(FeedMessageServices services, MetadataTaskInput input) {
    std::shared_ptr<MetadataService> service = services.metadata ? services.metadata() : nullptr;
    if (!service) {
        LOG.warn("⚠️ [METADATA] No metadata fetcher registered - {} left without metadata", short_id(input.mint));
        co_return;
    }

    auto check = passes_clone_check(services, *service, input.mint);
    const bool keep = co_await std::move(check);
    if (!keep) co_return;

    if (!input.uri) {
        auto store = store_from_asset_lookup(services, *service, input);
        co_await std::move(store);
        co_return;
    }

    auto fetch = service->fetch_and_store_metadata_with_ipfs_rotation(input.mint, *input.uri, services.pool,
                                                                      kDocumentTimeoutSecs, input.facts);
    co_await std::move(fetch);
    // Metadata set first, then the known set, one lock at a time.
    auto to_metadata = add_to_set(services.metadata_tokens, input.mint);
    co_await std::move(to_metadata);
    auto to_known = add_to_set(services.known_tokens, input.mint);
    co_await std::move(to_known);
}

std::shared_ptr<MetadataTaskRunner> MetadataTaskRunner::create(core::Executor executor, std::size_t max_running,
                                                               std::size_t max_waiting) {
    return std::shared_ptr<MetadataTaskRunner>(new MetadataTaskRunner(std::move(executor), max_running, max_waiting));
}

MetadataTaskRunner::MetadataTaskRunner(core::Executor executor, std::size_t max_running, std::size_t max_waiting)
    : executor_(std::move(executor)), max_running_(max_running == 0 ? 1 : max_running), max_waiting_(max_waiting) {}

bool MetadataTaskRunner::submit(core::Task<void> task) {
    {
        std::lock_guard lock(mutex_);
        if (running_ >= max_running_) {
            if (waiting_.size() >= max_waiting_) return false;
            waiting_.push_back(std::move(task));
            return true;
        }
        ++running_;
    }
    start(std::move(task));
    return true;
}

bool MetadataTaskRunner::has_room() const {
    std::lock_guard lock(mutex_);
    return running_ < max_running_ || waiting_.size() < max_waiting_;
}

void MetadataTaskRunner::start(core::Task<void> task) {
    asio::co_spawn(executor_, std::move(task), [self = shared_from_this()](std::exception_ptr error) {
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                LOG.error("❌ [METADATA] Metadata task failed: {}", core::log_text(e.what()));
            } catch (...) {
                LOG.error("❌ [METADATA] Metadata task failed");
            }
        }
        self->finished();
    });
}

void MetadataTaskRunner::finished() {
    std::optional<core::Task<void>> next;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            --running_;
            return;
        }
        next.emplace(std::move(waiting_.front()));
        waiting_.pop_front();
    }
    // The slot passes straight to the next task: running_ stays as it is.
    start(std::move(*next));
}

std::size_t MetadataTaskRunner::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::size_t MetadataTaskRunner::queued() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

}  // namespace vexarin::feed
