/*
 * Keeps two mint sets in one process-wide holder and hands out shared pointers to them, so a
 * change made through one pointer is seen through the others.
 */
#include "feed/followed_tokens.hpp"

#include "core/process_state.hpp"

namespace vexarin::feed {
namespace {

struct FollowedTokens {
    const SharedMintSet known = std::make_shared<core::Mutex<MintSet>>();
    const SharedMintSet metadata = std::make_shared<core::Mutex<MintSet>>();
};

}  // namespace

SharedMintSet known_tokens_cache() { return core::state<FollowedTokens>().known; }

SharedMintSet metadata_tokens_cache() { return core::state<FollowedTokens>().metadata; }

core::Task<void> add_token_to_metadata_cache(std::string mint) {
    SharedMintSet metadata = metadata_tokens_cache();
    {
        // The inner scope releases this set before the other is awaited, so the two need no lock
        // order.
        auto guard = co_await metadata->lock();
        guard->insert(mint);
    }
    SharedMintSet known = known_tokens_cache();
    auto guard = co_await known->lock();
    guard->insert(std::move(mint));
}

}  // namespace vexarin::feed
