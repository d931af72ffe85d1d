// subscribe_to_token and get_tokens_by_mints. Every change of a cached token
// already reaches the front end through the radar's per-token events, which
// each view filters by mint, so a subscription only acknowledges.
#include <utility>

#include "core/text.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "manual/settings_commands.hpp"

namespace vexarin::manual {

std::string subscribe_to_token(std::string_view mint) {
    return "V2: Subscribed to token " + std::string(core::short_id(mint));
}

core::Task<core::Result<std::vector<model::LiveTokenData>>> get_tokens_by_mints(const SettingsServices& s,
                                                                               std::vector<std::string> mints) {
    using Answer = core::Result<std::vector<model::LiveTokenData>>;
    std::shared_ptr<database_pool::DatabasePool> pool;
    if (s.pool) {
        auto pool_task = s.pool();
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
        auto read_task = database_pool::get_live_token_data_by_mint(*pool, std::move(mint), sol_usd);
        auto token = co_await std::move(read_task);
        if (token && *token) tokens.push_back(std::move(**token));
    }
    co_return tokens;
}

}  // namespace vexarin::manual
