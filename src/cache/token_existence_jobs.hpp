// Whether feed trades of a mint are stored, read on the read worker
// (database_pool/job.hpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database/raw_transaction_store.hpp"
#include "database_pool/job.hpp"

namespace vexarin::cache::jobs {

using database_pool::JobContext;
using database_pool::Worker;
using database_pool::prefixed;

// Whether a feed trade of each mint is stored, in their order: a walk over
// many tokens asks once per batch instead of waking the read worker, and
// itself, once per token. The first failing probe fails the batch.
struct CheckMintsHaveTransactions {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "CheckMintsHaveTransactions";
    using Answer = std::vector<bool>;
    std::vector<std::string> mints;
    core::Result<Answer> run(JobContext& c) {
        Answer found;
        found.reserve(mints.size());
        for (const std::string& mint : mints) {
            auto probed = database::mint_has_transactions(c.db, mint);
            if (!probed) {
                return prefixed<Answer>("Get transactions by mint failed: ", core::Result<Answer>::failure(probed.error()));
            }
            found.push_back(*probed);
        }
        return found;
    }
};

}  // namespace vexarin::cache::jobs
