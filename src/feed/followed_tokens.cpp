#include "feed/followed_tokens.hpp"

namespace vexarin::feed {

SharedMintSet known_tokens_cache() {
    static const SharedMintSet set = std::make_shared<core::Mutex<MintSet>>();
    return set;
}

SharedMintSet metadata_tokens_cache() {
    static const SharedMintSet set = std::make_shared<core::Mutex<MintSet>>();
    return set;
}

core::Task<void> add_token_to_metadata_cache(std::string mint) {
    SharedMintSet metadata = metadata_tokens_cache();
    {
        auto guard = co_await metadata->lock();
        guard->insert(mint);
    }
    SharedMintSet known = known_tokens_cache();
    auto guard = co_await known->lock();
    guard->insert(std::move(mint));
}

}  // namespace vexarin::feed
