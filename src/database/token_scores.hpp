// How the opening procedure asks the token cache about a token: the scores
// that closed trades record at their close. The cache is built in another
// subsystem; it plugs a lookup in through the open options.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexarin::database {

struct CachedTokenScores {
    double comprehensive_score = 0.0;
    std::optional<std::string> macd_signal;
};

// Must answer at once from memory (it runs inside the synchronous opening);
// nullopt when the cache does not hold the mint.
using TokenScoreLookup = std::function<std::optional<CachedTokenScores>(std::string_view mint)>;

}  // namespace vexarin::database
