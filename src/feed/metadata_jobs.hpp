// The metadata writes of the feed (database_pool/job.hpp): each names the mint
// it changes among the pool's read caches.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "database/token_metadata_store.hpp"
#include "database_pool/follow_ups.hpp"
#include "database_pool/job.hpp"
#include "model/token_records.hpp"

namespace vexarin::feed::jobs {

using database_pool::CacheScope;
using database_pool::JobContext;
using database_pool::Worker;
using database_pool::prefixed;

// Stored metadata is recalculated into the token cache and announced.
struct InsertTokenMetadata {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "InsertTokenMetadata";
    using Answer = void;
    model::TokenMetadata metadata;
    CacheScope cache_scope() const { return CacheScope{.mints = {metadata.mint}}; }
    core::Result<Answer> run(JobContext& c) {
        auto stored = database::insert_token_metadata(c.db, metadata);
        if (stored && c.follow_ups) {
            c.follow_ups->sync_token(metadata.mint);
            c.follow_ups->refresh_statistics();
        }
        return prefixed<Answer>("Insert token metadata failed: ", std::move(stored));
    }
};

struct UpdateInitialBondingCurveSupply {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "UpdateInitialBondingCurveSupply";
    using Answer = void;
    std::string mint;
    double supply = 0.0;
    CacheScope cache_scope() const { return CacheScope{.mints = {mint}}; }
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Update initial_bonding_curve_supply failed: ",
                                database::update_initial_bonding_curve_supply(c.db, mint, supply));
    }
};

}  // namespace vexarin::feed::jobs
