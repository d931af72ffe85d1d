// The token jobs (job.hpp): token metadata, token statistics and the live
// token rows. The metadata reads keep what they read among the pool's read
// caches; the metadata writes name the mints they change there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/database.hpp"
#include "database/kept_token_stats.hpp"
#include "database/live_token_assembly.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/token_metadata_store.hpp"
#include "database_pool/follow_ups.hpp"
#include "database_pool/job.hpp"
#include "model/live_token_data.hpp"
#include "model/token_records.hpp"

namespace vexarin::database_pool {

// ---------------------------------------------------------------- reads

struct GetTokenMetadata {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetTokenMetadata";
    using Answer = std::optional<model::TokenMetadata>;
    std::string mint;
    core::Result<Answer> run(JobContext& c) {
        const auto before = c.caches ? c.caches->generation() : 0;
        auto metadata = database::get_token_metadata(c.db, mint);
        if (metadata && c.caches) c.caches->keep_metadata(mint, *metadata, before);
        return prefixed<Answer>("Get token metadata failed: ", std::move(metadata));
    }
};

// Each row read whole is the row a lookup of its mint reads (the same
// columns, read the same way): the lookups that follow (a token's first
// radar step after the cache load, the feed's gate) answer from memory.
struct GetAllTokenMetadata {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetAllTokenMetadata";
    using Answer = std::vector<model::TokenMetadata>;
    core::Result<Answer> run(JobContext& c) {
        const auto before = c.caches ? c.caches->generation() : 0;
        auto all = database::get_all_token_metadata(c.db);
        if (all && c.caches) c.caches->keep_metadata_rows(*all, before);
        return prefixed<Answer>("Get all token metadata failed: ", std::move(all));
    }
};

struct ListMetadataMints {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "ListMetadataMints";
    using Answer = std::vector<std::string>;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("List metadata mints failed: ", database::list_metadata_mints(c.db));
    }
};

// Read where the figures are kept as the rows are written: on the writing
// connection (database/kept_token_stats.hpp), not counted again on the
// reading one. It joins the group of feed trades queued beside it rather
// than taking a turn of its own, and changes no stored row.
struct GetTokenStats {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "GetTokenStats";
    static constexpr bool groupable = true;
    static constexpr bool keeps_read_caches = true;
    using Answer = model::TokenStats;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get token stats failed: ", database::kept_token_stats(c.db));
    }
    core::Status write(database::Database& db) {
        read_ = database::kept_token_stats(db);
        if (!read_) return read_.take_error();
        return {};
    }
    core::Result<Answer> answer(core::Status) { return prefixed<Answer>("Get token stats failed: ", std::move(read_)); }
    // A read that failed inside a group is no failed write.
    void failed_in_group(WriteHealth&, const core::Error&) {}

private:
    core::Result<Answer> read_ = core::make_error("not read");
};

struct GetLiveTokenDataByMint {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetLiveTokenDataByMint";
    using Answer = std::optional<model::LiveTokenData>;
    std::string mint;
    std::optional<double> sol_usd_price;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get live token data by mint failed: ",
                                database::get_live_token_data_by_mint(c.db, mint, sol_usd_price));
    }
};

// ---------------------------------------------------------------- writes

}  // namespace vexarin::database_pool
