// A look at ACTIVE_KEYS, the token cache's list of inserted mints, for the
// cache's own walks and for diagnostics. A listed mint may have no entry any
// more; only get_cached_token_mem tells whether a mint is cached.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vexarin::cache {

// A copy of the listed mints, in no particular order, taken under the set's
// lock and handed out after it is released.
std::vector<std::string> listed_mints();

std::size_t listed_mint_count();

}  // namespace vexarin::cache
