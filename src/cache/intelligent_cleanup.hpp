// The token cache's intelligent cleanup. It is switched off: the simple
// periodic cleanup does the work, and this only reports that nothing was
// removed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexarin::cache {

struct CleanupResult {
    std::uint64_t cache_tokens_removed = 0;
    std::uint64_t db_tokens_removed = 0;
    std::int64_t db_transactions_removed = 0;
    std::int64_t db_metadata_removed = 0;
    double database_size_reduced_mb = 0.0;
    bool performance_improved = false;
    // (mint, reason) of each removal.
    std::vector<std::pair<std::string, std::string>> cleanup_reasons;

    bool operator==(const CleanupResult&) const = default;
};

// Reads and changes nothing; always the all-zero result.
CleanupResult intelligent_cleanup();

}  // namespace vexarin::cache
