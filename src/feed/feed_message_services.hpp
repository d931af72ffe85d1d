// Everything the feed's message handling reaches outside itself, as values a
// test can replace: the database pool, the clock, the application handle, the
// radar, metadata fetching, the clone filter, own-transaction detection, the
// wallet key, the token cache and the followed-token sets.
//
// An empty member means "not there": its step is skipped as the running
// system skips it before that subsystem has registered (no handle: no event;
// no radar: no recalculation; no fetcher: no metadata task work). now_millis
// and print fall back to the system clock and standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "feed/followed_tokens.hpp"
#include "feed/own_tx_seam.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}
namespace vexarin::shell {
class AppHandle;
}
namespace vexarin::runtime {
class HeldRadarTrades;
}

namespace vexarin::feed {

class RadarOperations;
class MetadataService;

// What the clone filter is asked about a new token.
struct CloneCandidate {
    std::string mint;
    std::string name;
    std::string symbol;
    std::optional<std::string> image;
    std::int64_t launch_time = 0;  // Unix seconds
};
// True: the token may be kept; false: a clone; an error: the check failed.
using CloneCheck = std::function<core::Task<core::Result<bool>>(CloneCandidate)>;

struct FeedMessageServices {
    std::shared_ptr<database_pool::DatabasePool> pool;
    std::function<std::int64_t()> now_millis;
    std::function<std::shared_ptr<shell::AppHandle>()> app_handle;
    std::function<std::shared_ptr<RadarOperations>()> radar;
    std::function<std::shared_ptr<MetadataService>()> metadata;
    std::function<std::shared_ptr<OwnTxDetector>()> own_tx;
    WalletKeySource wallet_public_key;
    CloneCheck clone_check;
    // Drops the token's cache entry.
    std::function<core::Status(const std::string& mint)> invalidate_token_cache;
    SharedMintSet known_tokens;
    SharedMintSet metadata_tokens;
    // Where stored trades wait while the radar initialises; none: every trade
    // goes straight to the radar.
    runtime::HeldRadarTrades* held_radar_trades = nullptr;
    // One console line (without its line feed).
    std::function<void(const std::string& line)> print;

    std::int64_t now() const;
    void print_line(const std::string& line) const;
};

}  // namespace vexarin::feed
