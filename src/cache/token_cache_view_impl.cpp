#include "cache/token_cache_view_impl.hpp"

#include <string>

#include "cache/mem_cache.hpp"

namespace vexarin::cache {

std::optional<model::LiveTokenData> MemTokenCacheView::get_cached_token_mem(std::string_view mint) const {
    // Reading takes only the cache's shard lock, so the pool's workers may
    // call this from inside their synchronous store operations.
    return cache::get_cached_token_mem(std::string(mint));
}

std::shared_ptr<const database::TokenCacheView> make_token_cache_view() {
    return std::make_shared<const MemTokenCacheView>();
}

}  // namespace vexarin::cache
