// MetadataFetcher: turns a new token's metadata URI into a stored metadata
// row. The document comes from five public IPFS gateways in rotation (for IPFS
// URIs) or from the URI's own host, with the RPC provider's getAsset lookup as
// the last resort; its name and symbol pass the clone filter before anything
// is stored through the database pool.
//
//   auto fetcher = install_metadata_fetcher();   // at start-up
//   co_await fetcher->fetch_and_store_metadata_with_ipfs_rotation(mint, uri, pool, 8, facts);
//
// Outside URLs (the announced URI, gateway redirects) must resolve to public
// addresses; every request has a time-out and a body cap. RPC URLs carry API
// keys and are only ever logged as scheme and host.
//
// The coroutines run on `this`: callers keep the fetcher alive (the registry
// slot of metadata_service() does) until their task has finished.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "model/token_records.hpp"
#include "feed/ipfs_gateways.hpp"
#include "feed/metadata_service.hpp"
#include "net/http_client.hpp"

namespace vexarin::feed {

class AntiCloneFilter;

// Sent to the gateways and metadata hosts.
inline constexpr std::string_view kMetadataUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";

struct MetadataFetcherConfig {
    // Base URLs ending in "/ipfs/", in rotation order.
    std::vector<std::string> gateways = default_ipfs_gateways();
    // Full JSON-RPC endpoints (API keys included); the second is asked only
    // when the first is set.
    std::optional<std::string> helius_url;
    std::optional<std::string> quicknode_url;
    // Measures the 429 window and sleeps the direct fetch's 429 pauses; the
    // system clock when null.
    core::Clock* clock = nullptr;
    // Per gateway request.
    std::chrono::milliseconds gateway_timeout{8000};
    // Per getAsset request.
    std::chrono::milliseconds asset_lookup_timeout{10000};
    // Replaces the caller's timeout_secs for the direct fetch (tests use
    // milliseconds).
    std::optional<std::chrono::milliseconds> direct_timeout;
    std::size_t max_body_bytes = 256 * 1024;
    // Lets document fetches reach loopback and private addresses. Only tests
    // set it, to reach their loopback fakes.
    bool allow_non_public_addresses_for_tests = false;
    // The clone filter to consult; the process-wide one when empty.
    std::function<std::shared_ptr<AntiCloneFilter>()> clone_filter;

    // Defaults, with HELIUS_URL and QUICKNODE_URL from the process environment
    // (a value that is not valid UTF-8 counts as unset).
    static MetadataFetcherConfig from_environment();
    // The same, where a non-empty setting (settings.conf) wins over the
    // environment's value.
    static MetadataFetcherConfig from_settings(const std::optional<std::string>& helius_url,
                                               const std::optional<std::string>& quicknode_url);
};

class MetadataFetcher final : public MetadataService {
public:
    explicit MetadataFetcher(MetadataFetcherConfig config);
    ~MetadataFetcher() override;
    MetadataFetcher(const MetadataFetcher&) = delete;
    MetadataFetcher& operator=(const MetadataFetcher&) = delete;

    // Does nothing when the mint already has a row or another fetch of it is
    // in progress. Never fails: the outcome is the stored row and the log.
    // A mint whose clone check rejected it stays marked in progress, so it is
    // never fetched again by this fetcher.
    core::Task<void> fetch_and_store_metadata_with_ipfs_rotation(std::string mint, std::string uri,
                                                                 std::shared_ptr<database_pool::DatabasePool> pool,
                                                                 std::uint64_t timeout_secs,
                                                                 CreationFacts facts) override;

    // getAsset at HELIUS_URL, then at QUICKNODE_URL; nothing on any failure.
    core::Task<std::optional<HeliusTokenMeta>> fetch_metadata_from_helius(std::string mint) override;

    // The gateways in order, skipping those that answered 429 within the last
    // 300 s. Fails with "All IPFS gateways failed for token {mint}", or at once
    // with the read error of a 2xx body that could not be read.
    core::Task<core::Result<model::TokenMetadataResponse>> fetch_metadata_with_ipfs_rotation(std::string mint,
                                                                                                std::string uri);

    // Two attempts at the URI itself; a 429 pauses attempt × 5 s.
    core::Task<core::Result<model::TokenMetadataResponse>> fetch_metadata_direct(std::string uri,
                                                                                    std::uint64_t timeout_secs);

    // Whether a fetch of the mint is in progress (or was stopped for good by
    // the clone filter).
    bool is_in_flight(const std::string& mint) const;

private:
    enum class CloneVerdict { accepted, rejected, unchecked };
    class InFlightMark;

    core::Task<void> fetch_and_store(std::string mint, std::string uri,
                                     std::shared_ptr<database_pool::DatabasePool> pool, std::uint64_t timeout_secs,
                                     CreationFacts facts);
    core::Task<CloneVerdict> check_clone(std::string mint, std::string name, std::string symbol,
                                         std::optional<std::string> image);
    core::Task<std::optional<HeliusTokenMeta>> lookup_asset_at(std::string url, std::string body);

    bool begin_in_flight(const std::string& mint);
    void end_in_flight(const std::string& mint);

    net::HttpClientOptions document_client_options(std::chrono::milliseconds timeout) const;
    core::Clock& clock() const;

    MetadataFetcherConfig config_;
    net::HttpClient gateway_client_;
    net::HttpClient asset_client_;
    GatewayRateLimits rate_limits_;

    mutable std::mutex in_flight_mutex_;
    std::unordered_set<std::string> in_flight_;
};

// Builds the fetcher from `config` (by default: from the environment) and
// registers it as the process's metadata service.
std::shared_ptr<MetadataFetcher> install_metadata_fetcher(
    MetadataFetcherConfig config = MetadataFetcherConfig::from_environment());

}  // namespace vexarin::feed
