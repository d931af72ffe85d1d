// subscribe_to_token and get_tokens_by_mints. Every change of a cached token
// already reaches the front end through the radar's per-token events, which
// each view filters by mint, so a subscription only acknowledges.
#include <algorithm>
#include <chrono>
#include <utility>

#include "core/log.hpp"

#include "core/text.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/token_jobs.hpp"
#include "manual/settings_commands.hpp"

namespace vexarin::manual {
namespace {

const core::Logger LOG{"vexarin::manual::subscriptions"};

}  // namespace

std::string subscribe_to_token(std::string_view mint) {
    return "V2: Subscribed to token " + std::string(core::short_id(mint));
}

core::Task<core::Result<std::vector<model::LiveTokenData>>> get_tokens_by_mints(const SettingsServices& s,
                                                                               std::vector<std::string> mints) {
    using Answer = core::Result<std::vector<model::LiveTokenData>>;
    std::shared_ptr<database_pool::DatabasePool> pool;
    if (s.runtime.owned_pool) {
        auto pool_task = s.runtime.owned_pool();
        pool = co_await std::move(pool_task);
    }
    if (!pool) co_return Answer::failure(std::string(database_pool::DATABASE_NOT_AVAILABLE));

    std::vector<model::LiveTokenData> tokens;
    if (mints.empty()) co_return tokens;
    std::optional<double> sol_usd;
    if (s.sol_usd_price) {
        auto price_task = s.sol_usd_price();
        sol_usd = co_await std::move(price_task);
    }
    // One read at a time on the read worker; a token the database does not
    // hold, or a read that fails, is left out.
    for (auto& mint : mints) {
        auto read_task = pool->request(database_pool::GetLiveTokenDataByMint{std::move(mint), sol_usd});
        auto token = co_await std::move(read_task);
        if (token && *token) tokens.push_back(std::move(**token));
    }
    co_return tokens;
}

core::Task<core::Result<std::size_t>> initialize_token_subscriptions(CachedTokens cached_tokens) {
    using Answer = core::Result<std::size_t>;
    if (!cached_tokens) co_return Answer::failure("Failed to get cached tokens: token cache not available");
    auto listing = cached_tokens();
    auto tokens = co_await std::move(listing);
    if (!tokens) co_return Answer::failure("Failed to get cached tokens: " + tokens.error());
    // The listing comes best first; the followed set is its head.
    co_return std::min(tokens->size(), MAX_SUBSCRIBED_TOKENS);
}

core::Task<void> run_token_subscription_startup(CachedTokens cached_tokens, core::Clock& clock) {
    co_await clock.sleep_for(std::chrono::seconds(2));
    for (int attempt = 1;; ++attempt) {
        auto task = initialize_token_subscriptions(cached_tokens);
        auto outcome = co_await std::move(task);
        if (outcome) {
            LOG.info("✅ Token subscriptions initialized ({} tokens)", *outcome);
            co_return;
        }
        if (attempt == 2) {
            LOG.error("❌ Token subscriptions failed: {}", outcome.error());
            co_return;
        }
        LOG.warn("⚠️ Token subscriptions failed, retrying in 3 s: {}", outcome.error());
        co_await clock.sleep_for(std::chrono::seconds(3));
    }
}

}  // namespace vexarin::manual
