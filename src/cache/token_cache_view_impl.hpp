// The store's view of the token cache, answered by the process-wide cache:
// give it to the database pool's open options so that trades record the
// token's score and MACD signal of the moment.
//
//   services.open_options.token_cache = cache::make_token_cache_view();
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "database/token_cache_view.hpp"

namespace vexarin::cache {

class MemTokenCacheView final : public database::TokenCacheView {
public:
    std::optional<model::LiveTokenData> get_cached_token_mem(std::string_view mint) const override;
};

std::shared_ptr<const database::TokenCacheView> make_token_cache_view();

}  // namespace vexarin::cache
