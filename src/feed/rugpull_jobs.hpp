// The rug-pull watch's requests to the database pool (database_pool/job.hpp):
// the stored prices and sales of a token it judges, and the removal of a token
// it moved into the archive (which may change any row, so the pool's read
// caches are forgotten around it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/raw_transaction_store.hpp"
#include "database/token_metadata_store.hpp"
#include "database/token_retention.hpp"
#include "database/trade_flow_metrics.hpp"
#include "database_pool/job.hpp"
#include "model/token_records.hpp"

namespace vexarin::feed::jobs {

using database_pool::JobContext;
using database_pool::Worker;
using database_pool::prefixed;

struct GetTokenMetadataByMint {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetTokenMetadataByMint";
    using Answer = std::optional<model::TokenMetadata>;
    std::string mint;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get token metadata failed: ", database::get_token_metadata_by_mint(c.db, mint));
    }
};

struct GetAllTransactionsForMint {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetAllTransactionsForMint";
    using Answer = std::vector<model::RawTransaction>;
    std::string mint;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get all transactions failed: ", database::get_all_transactions_for_mint(c.db, mint));
    }
};

struct GetTimeSincePricePeak {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetTimeSincePricePeak";
    using Answer = std::optional<std::int64_t>;
    std::string mint;
    double peak_price = 0.0;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get time since price peak failed: ",
                                database::get_time_since_price_peak(c.db, mint, peak_price));
    }
};

struct HasDevSoldRecently {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "HasDevSoldRecently";
    using Answer = bool;
    std::string mint;
    std::string dev_address;
    std::int64_t minutes = 0;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Check dev sold failed: ",
                                database::has_dev_sold_recently(c.db, mint, dev_address, minutes));
    }
};

// DeleteTokenCompletely for a token copied into the archive, refused while a
// stored feed trade of the mint is not among the archived signatures.
struct DeleteArchivedToken {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "DeleteArchivedToken";
    using Answer = void;
    std::string mint;
    std::unordered_set<std::string> archived;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Delete token completely failed: ",
                                database::delete_archived_token(c.db, mint, archived));
    }
};

}  // namespace vexarin::feed::jobs
