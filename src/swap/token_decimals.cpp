#include "swap/token_decimals.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/timeout.hpp"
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
    co_return std::optional<std::uint8_t>((*metadata)->decimals);
}

}  // namespace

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
    if (services.search) {
        for (int attempt = 1; attempt <= DECIMALS_SEARCH_ATTEMPTS; ++attempt) {
            auto searching = services.search->find_decimals(mint);
            auto found = co_await std::move(searching);
            if (found) {
                print_line(services.print,
                           fmt::format("✅ [DECIMALS] Token {} found in Jupiter database with {} decimals (attempt {}/{})",
                                       mint, *found, attempt, DECIMALS_SEARCH_ATTEMPTS));
                if (services.cache) services.cache->keep(mint, *found);
                co_return TokenDecimals{*found, DecimalsSource::search};
            }
            // A miss is expected for a young token; the attempts' texts stay here.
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
