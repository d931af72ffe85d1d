#include "feed/metadata_fetcher.hpp"

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "core/wall_clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/token_write_operations.hpp"
#include "feed/anti_clone_filter.hpp"
#include "feed/feed_message_text.hpp"
#include "feed/metadata_fetch_text.hpp"
#include "feed/metadata_jobs.hpp"

namespace vexarin::feed {
namespace {

using metadata_text::debug_option;

const core::Logger LOG{"vexarin::feed::metadata"};

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !core::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// The clone filter measures its window in Unix seconds.
std::int64_t now_secs() { return core::now_millis() / 1000; }

model::TokenMetadata base_row(const std::string& mint, const std::string& uri, const CreationFacts& facts) {
    model::TokenMetadata row;
    row.mint = mint;
    row.uri = uri;
    // Unix milliseconds, like every stored time: retention compares it with
    // millisecond cut-offs.
    row.fetched_at = core::now_millis();
    row.creation_block = std::nullopt;
    row.bundle_count = 0;
    row.decimals = std::nullopt;  // no source here knows them
    row.mayhem_mode = facts.mayhem_mode;
    row.total_supply = facts.total_supply;
    row.initial_bonding_curve_supply = facts.initial_bonding_curve_supply;
    row.dev_initial_buy = facts.dev_initial_buy;
    row.initial_price = facts.initial_price;
    row.dev_address = facts.dev_address;
    return row;
}

model::TokenMetadata row_from_document(const std::string& mint, const std::string& uri, const CreationFacts& facts,
                                          const model::TokenMetadataResponse& document) {
    model::TokenMetadata row = base_row(mint, uri, facts);
    row.name = document.name;
    row.symbol = document.symbol;
    row.image = document.image;
    row.description = document.description;
    row.created_on = document.created_on;
    row.twitter = document.twitter;
    row.telegram = document.telegram;
    row.website = document.website;
    return row;
}

model::TokenMetadata row_from_asset(const std::string& mint, const std::string& uri, const CreationFacts& facts,
                                       const HeliusTokenMeta& asset) {
    model::TokenMetadata row = base_row(mint, uri, facts);
    row.name = asset.name;
    row.symbol = asset.symbol;
    row.image = asset.image;
    row.twitter = asset.twitter;
    row.telegram = asset.telegram;
    row.website = asset.website;
    return row;
}

core::Task<core::Status> store_row(std::shared_ptr<database_pool::DatabasePool> pool, model::TokenMetadata row) {
    if (!pool) co_return core::Status::failure("Database pool not available");
    auto task = pool->request(jobs::InsertTokenMetadata{std::move(row)});
    auto stored = co_await std::move(task);
    co_return stored;
}

}  // namespace

// Removes the in-progress mark when the fetch ends, however it ends, unless
// the clone filter has asked to keep it.
class MetadataFetcher::InFlightMark {
public:
    InFlightMark(MetadataFetcher& fetcher, std::string mint) : fetcher_(fetcher), mint_(std::move(mint)) {}
    ~InFlightMark() {
        if (!keep_) fetcher_.end_in_flight(mint_);
    }
    InFlightMark(const InFlightMark&) = delete;
    InFlightMark& operator=(const InFlightMark&) = delete;
    void keep() { keep_ = true; }

private:
    MetadataFetcher& fetcher_;
    std::string mint_;
    bool keep_ = false;
};

MetadataFetcherConfig MetadataFetcherConfig::from_environment() {
    MetadataFetcherConfig config;
    config.helius_url = environment_text("HELIUS_URL");
    config.quicknode_url = environment_text("QUICKNODE_URL");
    return config;
}

MetadataFetcherConfig MetadataFetcherConfig::from_settings(const std::optional<std::string>& helius_url,
                                                           const std::optional<std::string>& quicknode_url) {
    MetadataFetcherConfig config = from_environment();
    auto prefer = [](std::optional<std::string>& target, const std::optional<std::string>& setting) {
        if (setting && !core::trim(*setting).empty()) target = std::string(core::trim(*setting));
    };
    prefer(config.helius_url, helius_url);
    prefer(config.quicknode_url, quicknode_url);
    return config;
}

MetadataFetcher::MetadataFetcher(MetadataFetcherConfig config)
    : config_(std::move(config)),
      gateway_client_(document_client_options(config_.gateway_timeout)),
      asset_client_([this] {
          net::HttpClientOptions o;
          o.connect_timeout = config_.asset_lookup_timeout;
          o.total_timeout = config_.asset_lookup_timeout;
          o.max_body_bytes = config_.max_body_bytes;
          o.max_redirects = net::kMaxRedirectsLimit;
          o.http_only = true;
          // The endpoints are the user's own settings, not outside documents:
          // a local node is a legitimate choice.
          o.public_addresses_only = false;
          return o;
      }()) {
    if (!config_.clone_filter) config_.clone_filter = [] { return shared_anti_clone_filter(); };
}

MetadataFetcher::~MetadataFetcher() = default;

net::HttpClientOptions MetadataFetcher::document_client_options(std::chrono::milliseconds timeout) const {
    net::HttpClientOptions o;
    o.connect_timeout = timeout;
    o.total_timeout = timeout;
    o.user_agent = std::string(kMetadataUserAgent);
    o.max_body_bytes = config_.max_body_bytes;
    o.max_redirects = net::kMaxRedirectsLimit;
    o.http_only = true;
    o.public_addresses_only = !config_.allow_non_public_addresses_for_tests;
    // Addresses from outside documents carry nothing of the user's, and
    // gateways hand them on to other hosts.
    o.carries_credentials = false;
    return o;
}

core::Clock& MetadataFetcher::clock() const {
    return config_.clock != nullptr ? *config_.clock : core::system_clock();
}

bool MetadataFetcher::begin_in_flight(const std::string& mint) {
    std::lock_guard lock(in_flight_mutex_);
    return in_flight_.insert(mint).second;
}

void MetadataFetcher::end_in_flight(const std::string& mint) {
    std::lock_guard lock(in_flight_mutex_);
    in_flight_.erase(mint);
}

bool MetadataFetcher::is_in_flight(const std::string& mint) const {
    std::lock_guard lock(in_flight_mutex_);
    return in_flight_.contains(mint);
}

core::Task<void> MetadataFetcher::fetch_and_store_metadata_with_ipfs_rotation(
    std::string mint, std::string uri, std::shared_ptr<database_pool::DatabasePool> pool, std::uint64_t timeout_secs,
    CreationFacts facts) {
    // The caller detaches this task: nothing may escape it.
    try {
        auto task = fetch_and_store(mint, std::move(uri), std::move(pool), timeout_secs, std::move(facts));
        co_await std::move(task);
    } catch (const std::exception& e) {
        LOG.error("❌ [METADATA-FETCH] Metadata fetch for token {} stopped: {}", short_id(mint), core::log_text(e.what()));
    }
}

core::Task<void> MetadataFetcher::fetch_and_store(std::string mint, std::string uri,
                                                  std::shared_ptr<database_pool::DatabasePool> pool,
                                                  std::uint64_t timeout_secs, CreationFacts facts) {
    // A stored row ends the work silently; a failed look-up counts as no row.
    if (pool) {
        auto existing = co_await database_pool::get_token_metadata(*pool, mint);
        if (existing.ok() && existing->has_value()) co_return;
    }

    // Another task is already on this mint (or the clone filter stopped it).
    if (!begin_in_flight(mint)) co_return;
    InFlightMark mark(*this, mint);

    std::optional<core::Result<model::TokenMetadataResponse>> fetched;
    if (is_ipfs_uri(uri)) {
        auto rotated = co_await fetch_metadata_with_ipfs_rotation(mint, uri);
        if (rotated.ok()) {
            LOG.info("✅ [METADATA-FETCH] Successfully fetched IPFS metadata for token {}", short_id(mint));
            fetched.emplace(std::move(rotated));
        } else {
            LOG.warn("⚠️ [METADATA-FETCH] IPFS rotation failed for token {}, trying direct: {}", short_id(mint),
                     core::log_text(rotated.error()));
            auto direct = co_await fetch_metadata_direct(uri, timeout_secs);
            fetched.emplace(std::move(direct));
        }
    } else {
        LOG.info("🔗 [METADATA-FETCH] Fetching direct metadata for token {} from {}", short_id(mint), core::log_text(uri));
        auto direct = co_await fetch_metadata_direct(uri, timeout_secs);
        fetched.emplace(std::move(direct));
    }

    bool stored = false;
    // A document that could not be had (a refused address, a dead host) is an
    // error only when the lookup cannot settle the token either: the line is
    // written once that is known, a warning when the lookup stored or judged it.
    std::optional<std::string> fetch_error;
    auto report_fetch_error = [&](bool settled) {
        if (!fetch_error) return;
        if (settled) {
            LOG.warn("⚠️ [METADATA-FETCH] Fetch error for token {}: {}", short_id(mint), *fetch_error);
        } else {
            LOG.error("❌ [METADATA-FETCH] Fetch error for token {}: {}", short_id(mint), *fetch_error);
        }
    };
    if (!fetched->ok()) {
        LOG.warn("⚠️ [METADATA-PARSE] Token {} metadata parsing failed or missing name/symbol", short_id(mint));
        fetch_error = core::log_text(fetched->error());
    } else if (const model::TokenMetadataResponse& document = fetched->value(); document.name || document.symbol) {
        LOG.info("📝 [METADATA-PARSE] Token {} has name={}, symbol={}", short_id(mint), debug_option(document.name),
                 debug_option(document.symbol));
        const std::string name = document.name.value_or("Unknown");
        const std::string symbol = document.symbol.value_or("???");
        auto check = check_clone(mint, name, symbol, document.image);
        const CloneVerdict verdict = co_await std::move(check);
        if (verdict == CloneVerdict::rejected) {
            LOG.warn("🚫 [ANTI-CLONE] Token {} REJECTED by clone filter (name={}, symbol={})", short_id(mint),
                     core::log_text(name), core::log_text(symbol));
            mark.keep();
            co_return;
        }
        if (verdict == CloneVerdict::accepted) {
            LOG.info("✅ [ANTI-CLONE] Token {} passed clone filter check", short_id(mint));
        }
        model::TokenMetadata row = row_from_document(mint, uri, facts, document);
        const std::optional<std::string> row_name = row.name;
        const std::optional<std::string> row_symbol = row.symbol;
        auto insert = store_row(pool, std::move(row));
        auto inserted = co_await std::move(insert);
        if (inserted.ok()) {
            stored = true;
            LOG.info("✅ [METADATA-DB] Successfully stored metadata for token {} (name={}, symbol={})",
                     short_id(mint), debug_option(row_name), debug_option(row_symbol));
        } else {
            LOG.error("❌ [METADATA-DB] Failed to insert metadata for token {}: {}", short_id(mint),
                      core::log_text(inserted.error()));
            LOG.error("❌ [METADATA-DB] Token data: name={}, symbol={}, uri={}", debug_option(row_name),
                      debug_option(row_symbol), core::log_text(uri));
        }
    }

    if (!stored) {
        LOG.info("🔄 [METADATA-HELIUS] Trying Helius fallback for token {}", short_id(mint));
        auto lookup = fetch_metadata_from_helius(mint);
        std::optional<HeliusTokenMeta> asset = co_await std::move(lookup);
        if (!asset) {
            LOG.warn("❌ [METADATA-HELIUS] Helius also failed to provide metadata for token {}", short_id(mint));
        } else {
            LOG.info("✅ [METADATA-HELIUS] Got Helius metadata for token {}: name={}, symbol={}", short_id(mint),
                     debug_option(asset->name), debug_option(asset->symbol));
            auto check = check_clone(mint, asset->name.value_or("Unknown"), asset->symbol.value_or("???"),
                                     asset->image);
            const CloneVerdict verdict = co_await std::move(check);
            if (verdict == CloneVerdict::rejected) {
                report_fetch_error(true);
                mark.keep();
                co_return;
            }
            auto insert = store_row(pool, row_from_asset(mint, uri, facts, *asset));
            auto inserted = co_await std::move(insert);
            if (inserted.ok()) {
                stored = true;
                LOG.info("✅ [METADATA-HELIUS-DB] Successfully stored Helius metadata for token {}", short_id(mint));
            } else {
                LOG.error("❌ [METADATA-HELIUS-DB] Failed to insert Helius metadata for token {}: {}",
                          short_id(mint), core::log_text(inserted.error()));
            }
        }
    }

    report_fetch_error(stored);
    if (!stored) {
        LOG.error("❌ [METADATA-FINAL] Token {} completely failed metadata fetch and storage - will NOT appear in radar",
                  short_id(mint));
        LOG.error("❌ [METADATA-FINAL] URI was: {}", core::log_text(uri));
    }
}

core::Task<MetadataFetcher::CloneVerdict> MetadataFetcher::check_clone(std::string mint, std::string name,
                                                                       std::string symbol,
                                                                       std::optional<std::string> image) {
    const std::shared_ptr<AntiCloneFilter> filter = config_.clone_filter();
    if (!filter) {
        LOG.warn("⚠️ [ANTI-CLONE] Error checking token {}: clone filter not available - Allowing by default",
                 short_id(mint));
        co_return CloneVerdict::unchecked;
    }
    auto check = filter->is_token_safe(mint, std::move(name), std::move(symbol), std::move(image), now_secs());
    const core::Result<bool> safe = co_await std::move(check);
    if (!safe.ok()) {
        LOG.warn("⚠️ [ANTI-CLONE] Error checking token {}: {} - Allowing by default", short_id(mint), core::log_text(safe.error()));
        co_return CloneVerdict::unchecked;
    }
    co_return *safe ? CloneVerdict::accepted : CloneVerdict::rejected;
}

std::shared_ptr<MetadataFetcher> install_metadata_fetcher(MetadataFetcherConfig config) {
    auto fetcher = std::make_shared<MetadataFetcher>(std::move(config));
    set_metadata_service(fetcher);
    return fetcher;
}

}  // namespace vexarin::feed
