// Metadata fetching as the feed's creation handling sees it. The fetcher
// registers its implementation at start-up; tests give the creation handling a
// fake.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/asio.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::feed {

// What a getAsset answer yields.
struct HeliusTokenMeta {
    std::optional<std::string> name;
    std::optional<std::string> symbol;
    std::optional<std::string> image;
    std::optional<std::string> telegram;
    std::optional<std::string> twitter;
    std::optional<std::string> website;

    bool operator==(const HeliusTokenMeta&) const = default;
};

// The facts of a creation message that go unchanged into the stored row.
struct CreationFacts {
    std::optional<double> total_supply;
    std::optional<double> initial_bonding_curve_supply;
    std::optional<double> dev_initial_buy;
    std::optional<double> initial_price;
    std::optional<std::string> dev_address;
    bool mayhem_mode = false;

    bool operator==(const CreationFacts&) const = default;
};

class MetadataService {
public:
    virtual ~MetadataService() = default;
    // Fetches the document behind `uri` (gateway rotation for IPFS, direct
    // otherwise, getAsset as the last resort), runs the clone check and stores
    // the row. Every outcome shows only in the stored row and the log.
    virtual core::Task<void> fetch_and_store_metadata_with_ipfs_rotation(
        std::string mint, std::string uri, std::shared_ptr<database_pool::DatabasePool> pool,
        std::uint64_t timeout_secs, CreationFacts facts) = 0;
    // The asset lookup; nothing on every kind of failure.
    virtual core::Task<std::optional<HeliusTokenMeta>> fetch_metadata_from_helius(std::string mint) = 0;
};

void set_metadata_service(std::shared_ptr<MetadataService> service);
// Empty until the fetcher registers.
std::shared_ptr<MetadataService> metadata_service();

}  // namespace vexarin::feed
