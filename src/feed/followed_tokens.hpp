// The two process-wide sets of mints that decide which feed trades are
// followed: METADATA_TOKENS_CACHE (mints whose metadata row is stored) and
// KNOWN_TOKENS (mints the feed keeps processing). A buy or sell is handled only
// when its mint is in both. Each set has its own async mutex; no code holds
// both at once.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>

#include "core/async_mutex.hpp"

namespace vexarin::feed {

using MintSet = std::unordered_set<std::string>;
using SharedMintSet = std::shared_ptr<core::Mutex<MintSet>>;

// Created empty on first use; each call hands out a new shared reference.
SharedMintSet known_tokens_cache();
SharedMintSet metadata_tokens_cache();

// Inserts the mint into METADATA_TOKENS_CACHE, then into KNOWN_TOKENS (one
// lock at a time).
core::Task<void> add_token_to_metadata_cache(std::string mint);

}  // namespace vexarin::feed
