#include "swap/token_decimals.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/timeout.hpp"
#include "database/token_metadata_store.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/token_jobs.hpp"
#include "swap/aggregator_address.hpp"

namespace vexarin::swap {
namespace {

const core::Logger LOG{"vexarin::swap::token_decimals"};

core::Task<core::Result<std::optional<std::uint8_t>>> read_stored(database_pool::PoolLookup pool, std::string mint) {
    if (!pool) co_return core::Error{std::string(database_pool::DATABASE_NOT_AVAILABLE)};
    auto finding = pool();
    std::shared_ptr<database_pool::DatabasePool> found = co_await std::move(finding);
    if (!found) co_return core::Error{std::string(database_pool::DATABASE_NOT_AVAILABLE)};
    auto asked = found->request(database_pool::GetTokenMetadata{std::move(mint)});
    auto metadata = co_await std::move(asked);
    if (!metadata) co_return metadata.take_error();
    if (!*metadata) co_return std::optional<std::uint8_t>();
    co_return (*metadata)->decimals;
}

struct UpdateTokenDecimals {
    static constexpr database_pool::Worker worker = database_pool::Worker::write;
    static constexpr std::string_view name = "UpdateTokenDecimals";
    using Answer = void;
    std::string mint;
    std::uint8_t decimals = 0;
    database_pool::CacheScope cache_scope() const { return database_pool::CacheScope{.mints = {mint}}; }
    core::Result<Answer> run(database_pool::JobContext& c) {
        return database_pool::prefixed<void>("", database::update_token_decimals(c.db, mint, decimals));
    }
};

core::Task<core::Status> write_stored(database_pool::PoolLookup pool, std::string mint, std::uint8_t decimals) {
    if (!pool) co_return core::Status::failure(std::string(database_pool::DATABASE_NOT_AVAILABLE));
    auto finding = pool();
    std::shared_ptr<database_pool::DatabasePool> found = co_await std::move(finding);
    if (!found) co_return core::Status::failure(std::string(database_pool::DATABASE_NOT_AVAILABLE));
    auto storing = store_token_decimals(*found, std::move(mint), decimals);
    co_return co_await std::move(storing);
}

// What a source found: remembered for this process and stored with the
// token's metadata, so that no later trade of the token asks again.
core::Task<void> keep_found(const TokenDecimalsServices& services, const std::string& mint, std::uint8_t decimals,
                            DecimalsSource source) {
    if (services.cache) services.cache->keep(mint, decimals);
    if (!services.store) co_return;
    auto storing = services.store(mint, decimals);
    const core::Status stored = co_await std::move(storing);
    if (!stored) {
        LOG.warn("⚠️ [DECIMALS] Failed to store the {} decimals of {} ({}): {}", decimals, core::short_id(mint),
                 decimals_source_text(source), stored.error());
    }
}

}  // namespace

std::string_view decimals_source_text(DecimalsSource source) {
    switch (source) {
        case DecimalsSource::metadata: return "stored token metadata";
        case DecimalsSource::cache: return "this session's earlier lookup";
        case DecimalsSource::search: return "Jupiter token search";
        case DecimalsSource::supply: return "mint supply on chain";
        case DecimalsSource::fallback: return "default guess";
        case DecimalsSource::transaction: return "swap's transaction";
    }
    return "default guess";
}

core::Task<core::Status> store_token_decimals(database_pool::DatabasePool& pool, std::string mint,
                                              std::uint8_t decimals) {
    UpdateTokenDecimals job{std::move(mint), decimals};
    co_return co_await pool.request(std::move(job));
}

StoreDecimals store_decimals_to_pool(database_pool::PoolLookup pool) {
    return [pool = std::move(pool)](std::string mint, std::uint8_t decimals) {
        return write_stored(pool, std::move(mint), decimals);
    };
}

std::optional<std::uint8_t> DecimalsCache::find(const std::string& mint) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(mint);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void DecimalsCache::keep(const std::string& mint, std::uint8_t decimals) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxEntries && !entries_.contains(mint)) entries_.clear();
    entries_[mint] = decimals;
}

std::size_t DecimalsCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

StoredDecimals stored_decimals_from_pool(database_pool::PoolLookup pool) {
    return [pool = std::move(pool)](std::string mint) { return read_stored(pool, std::move(mint)); };
}

core::Task<core::Result<TokenDecimals>> lookup_token_decimals(std::string mint, const TokenDecimalsServices& services) {
    if (auto checked = check_address(mint, "token mint"); !checked) co_return checked.take_error();
    const std::string_view shown = core::short_id(mint);

    if (services.stored) {
        auto reading = services.stored(mint);
        auto stored = co_await std::move(reading);
        if (!stored) {
            LOG.warn("⚠️ [DECIMALS] Stored metadata of {} unreadable, asking elsewhere: {}", shown, stored.error());
        } else if (*stored) {
            co_return TokenDecimals{**stored, DecimalsSource::metadata};
        }
    }
    if (services.cache) {
        if (const auto known = services.cache->find(mint)) co_return TokenDecimals{*known, DecimalsSource::cache};
    }
    // The search knows indexed tokens; the chain knows every mint, also one
    // launched a minute ago that the search has not indexed yet.
    if (services.search || services.supply) {
        for (int attempt = 1; attempt <= DECIMALS_SEARCH_ATTEMPTS; ++attempt) {
            if (services.search) {
                auto searching = services.search->find_decimals(mint);
                auto found = co_await std::move(searching);
                if (found) {
                    print_line(services.print,
                               fmt::format("✅ [DECIMALS] Token {} found in Jupiter database with {} decimals (attempt "
                                           "{}/{})",
                                           mint, *found, attempt, DECIMALS_SEARCH_ATTEMPTS));
                    auto keeping = keep_found(services, mint, *found, DecimalsSource::search);
                    co_await std::move(keeping);
                    co_return TokenDecimals{*found, DecimalsSource::search};
                }
                // A miss is expected for a young token; the attempts' texts stay here.
            }
            if (services.supply) {
                auto asking = services.supply(mint);
                auto found = co_await std::move(asking);
                if (found) {
                    print_line(services.print, fmt::format("✅ [DECIMALS] Token {} has {} decimals (mint supply on "
                                                           "chain, attempt {}/{})",
                                                           mint, *found, attempt, DECIMALS_SEARCH_ATTEMPTS));
                    auto keeping = keep_found(services, mint, *found, DecimalsSource::supply);
                    co_await std::move(keeping);
                    co_return TokenDecimals{*found, DecimalsSource::supply};
                }
                LOG.debug("[DECIMALS] Mint supply of {} gave no decimals: {}", shown, found.error());
            }
            if (attempt < DECIMALS_SEARCH_ATTEMPTS) co_await services.clock->sleep_for(DECIMALS_SEARCH_PAUSE);
        }
    }
    print_line(services.print,
               fmt::format("⚠️ [DECIMALS-FALLBACK] Token {} not found in Jupiter after 5 attempts (5 min) - Using "
                           "default 9 decimals",
                           mint));
    co_return TokenDecimals{FALLBACK_TOKEN_DECIMALS, DecimalsSource::fallback};
}

core::Task<core::Result<TokenDecimals>> decimals_within(std::string mint, const TokenDecimalsServices& services,
                                                        std::chrono::milliseconds limit) {
    auto bounded = core::with_timeout(lookup_token_decimals(std::move(mint), services), limit, *services.clock);
    std::optional<core::Result<TokenDecimals>> done = co_await std::move(bounded);
    if (!done) co_return TokenDecimals{BOUNDED_FALLBACK_DECIMALS, DecimalsSource::fallback};
    co_return std::move(*done);
}

}  // namespace vexarin::swap
