// What the radar's cached-token reads reach outside the token cache, so that
// tests can put a failing rebuild or a chosen pool behind them. The functions
// of radar/cached_tokens.hpp use production_cached_tokens_services().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}
namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::radar {

struct CachedTokensServices {
    // The database pool, or null.
    std::function<std::shared_ptr<database_pool::DatabasePool>()> pool;
    // A token's fresh record from its stored trades, or an error text. The
    // task owns its argument.
    std::function<core::Task<core::Result<model::LiveTokenData>>(std::string mint)> rebuild;
    // The application handle, or null.
    std::function<std::shared_ptr<shell::AppHandle>()> app;
    // The token cache's listing, checked against the stored trades; the
    // listing as it is (cache::get_all_cached_tokens_mem without a pool) when
    // empty.
    std::function<core::Task<std::vector<model::LiveTokenData>>()> cached;
};

// The runtime's pool and handle and the token rebuild.
CachedTokensServices production_cached_tokens_services(const runtime::Runtime& rt);

// As get_cached_tokens() / remove_tokens_from_cache() with these services.
core::Task<core::Result<std::vector<model::LiveTokenData>>> get_cached_tokens(CachedTokensServices services);
core::Task<core::Result<std::size_t>> remove_tokens_from_cache(std::vector<std::string> mints,
                                                               CachedTokensServices services);

}  // namespace vexarin::radar
