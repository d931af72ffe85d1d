// Whether metadata of a mint is stored, read on the read worker
// (database_pool/job.hpp).
#pragma once

#include <string>
#include <string_view>

#include "database/token_metadata_store.hpp"
#include "database_pool/job.hpp"

namespace vexarin::trading::jobs {

using database_pool::JobContext;
using database_pool::Worker;
using database_pool::prefixed;

struct CheckTokenExistsInMetadata {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "CheckTokenExistsInMetadata";
    using Answer = bool;
    std::string mint;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Check token exists in metadata failed: ",
                                database::check_token_exists_in_metadata(c.db, mint));
    }
};

}  // namespace vexarin::trading::jobs
