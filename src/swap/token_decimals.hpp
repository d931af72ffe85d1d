// A token's number of decimals, which turns raw base units into tokens: from
// the stored token metadata when a source gave them there, else from this
// process's memory of earlier answers, else from the aggregator's token
// search or the mint's supply on chain (getTokenSupply), asked up to five
// times a minute apart (a new token takes a while to be indexed). What the
// search or the chain answers is remembered and stored with the token's
// metadata. When nothing answers, the lookup says so with a guess of 9 that
// is never stored nor remembered: a later lookup asks again.
//
//   TokenDecimalsServices services{.stored = stored_decimals_from_pool(pool),
//                                  .store = store_decimals_to_pool(pool),
//                                  .cache = cache, .search = search, .supply = supply};
//   auto decimals = co_await lookup_token_decimals(mint, services);
//   if (decimals && decimals->known()) ...
//
// Every wait (the database, a request, a pause) honours cancellation, so a
// caller may bound the whole lookup (decimals_within()).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "database_pool/pool_access.hpp"
#include "swap/step_lines.hpp"
#include "swap/token_search.hpp"

namespace vexarin::swap {

inline constexpr int DECIMALS_SEARCH_ATTEMPTS = 5;
inline constexpr std::chrono::seconds DECIMALS_SEARCH_PAUSE{60};
// What the lookup answers when no source knows the token.
inline constexpr std::uint8_t FALLBACK_TOKEN_DECIMALS = 9;
// What a caller whose bound expired uses (decimals_within()).
inline constexpr std::uint8_t BOUNDED_FALLBACK_DECIMALS = 6;

// transaction: the token balances of the swap's own transaction.
enum class DecimalsSource { metadata, cache, search, supply, fallback, transaction };

// How a log line names where decimals came from.
std::string_view decimals_source_text(DecimalsSource source);

struct TokenDecimals {
    std::uint8_t value = FALLBACK_TOKEN_DECIMALS;
    DecimalsSource source = DecimalsSource::fallback;
    // False for a guess: a sale needs the real number.
    bool known() const { return source != DecimalsSource::fallback; }
    bool operator==(const TokenDecimals&) const = default;
};

// Decimals the search has found in this process, per mint. Bounded: when
// full it forgets everything and starts again (a miss only costs a search).
class DecimalsCache {
public:
    static constexpr std::size_t kMaxEntries = 4096;

    std::optional<std::uint8_t> find(const std::string& mint) const;
    void keep(const std::string& mint, std::uint8_t decimals);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::uint8_t> entries_;
};

// The decimals stored with the token's metadata; nullopt when the token has
// no metadata row or no source gave its row decimals.
using StoredDecimals = std::function<core::Task<core::Result<std::optional<std::uint8_t>>>(std::string mint)>;
// Keeps decimals a source gave with the token's metadata.
using StoreDecimals = std::function<core::Task<core::Status>(std::string mint, std::uint8_t decimals)>;
// One source asked once: the decimals, or why it does not know them.
using DecimalsSourceCall = std::function<core::Task<core::Result<std::uint8_t>>(std::string mint)>;

// The metadata read through the database pool (its read worker); no pool is
// an error, which the lookup passes over.
StoredDecimals stored_decimals_from_pool(database_pool::PoolLookup pool);
// The metadata row's decimals set (marked known) through the pool's write
// worker; a mint without a row changes nothing.
StoreDecimals store_decimals_to_pool(database_pool::PoolLookup pool);
core::Task<core::Status> store_token_decimals(database_pool::DatabasePool& pool, std::string mint,
                                              std::uint8_t decimals);

struct TokenDecimalsServices {
    StoredDecimals stored;                  // empty: no stored metadata is asked
    StoreDecimals store;                    // empty: nothing is stored
    std::shared_ptr<DecimalsCache> cache;   // empty: nothing is remembered
    std::shared_ptr<const TokenSearch> search;
    // The mint's supply over JSON-RPC (getTokenSupply), asked after each
    // search that misses; empty: not asked.
    DecimalsSourceCall supply;
    core::Clock* clock = &core::system_clock();  // the pauses between searches
    LineSink print;
};

// Errors: "Invalid token mint: …" (nothing is asked). Every other failure
// (the database, the search, the chain) ends in the next source, and the
// last in the fallback guess.
core::Task<core::Result<TokenDecimals>> lookup_token_decimals(std::string mint, const TokenDecimalsServices& services);

// The lookup bounded by `limit` on the services' clock: when it expires
// first, the lookup is abandoned wherever it waits and the answer is the
// guess BOUNDED_FALLBACK_DECIMALS (source fallback).
core::Task<core::Result<TokenDecimals>> decimals_within(std::string mint, const TokenDecimalsServices& services,
                                                        std::chrono::milliseconds limit);

}  // namespace vexarin::swap
