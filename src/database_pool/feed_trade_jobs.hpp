// The feed trade jobs (job.hpp): the stored trades of the live feed, what is
// read from them (prices, timestamps, indicators) and their writes. The feed
// trade insert and the score writes are groupable: the write worker commits
// them with the ones queued beside them in one transaction.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/stored_indicators.hpp"
#include "database/trade_flow_metrics.hpp"
#include "database_pool/follow_ups.hpp"
#include "database_pool/job.hpp"
#include "database_pool/trade_window_operations.hpp"
#include "database_pool/write_health.hpp"
#include "model/token_records.hpp"

namespace vexarin::database_pool {

using Transactions = std::vector<model::RawTransaction>;

// ---------------------------------------------------------------- reads

// The newest 5000 stored trades of the mint.
struct GetTransactionsByMint {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetTransactionsByMint";
    using Answer = Transactions;
    std::string mint;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get transactions by mint failed: ",
                                database::get_recent_transactions_by_mint(c.db, mint, kRebuildTradeLimit, true));
    }
};

// At most `limit` feed trades of the mint; newest first unless `descending` is false.
struct GetRecentTransactionsByMint {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetRecentTransactionsByMint";
    using Answer = Transactions;
    std::string mint;
    std::uint64_t limit = 0;
    std::optional<bool> descending;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get recent transactions by mint failed: ",
                                database::get_recent_transactions_by_mint(c.db, mint, limit, descending));
    }
};

// Price change of the mint over its stored trades, in percent.
struct GetTokenPriceChange {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetTokenPriceChange";
    using Answer = double;
    std::string mint;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get token price change failed: ", database::get_token_price_change(c.db, mint));
    }
};

// The mint's newest, highest and lowest positive stored price; nothing when
// it has no usable price.
struct GetTokenPriceStats {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetTokenPriceStats";
    using Answer = std::optional<database::TokenPriceStats>;
    std::string mint;
    core::Result<Answer> run(JobContext& c) {
        return prefixed<Answer>("Get token price stats failed: ", database::get_token_price_stats(c.db, mint));
    }
};

// The store's error comes back as it is.
struct CalculateRsiDynamic {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "CalculateRsiDynamic";
    using Answer = std::optional<double>;
    std::string mint;
    std::uint64_t bucket_seconds = 0;
    core::Result<Answer> run(JobContext& c) {
        return noted(database::calculate_rsi_dynamic(c.db, mint, bucket_seconds));
    }
};

struct CalculateBollingerBandsDynamic {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "CalculateBollingerBandsDynamic";
    using Answer = std::optional<database::BollingerBands>;
    std::string mint;
    std::uint64_t bucket_seconds = 0;
    core::Result<Answer> run(JobContext& c) {
        return noted(database::calculate_bollinger_bands_dynamic(c.db, mint, bucket_seconds));
    }
};

// Mints with a stored trade at or after `since_ms` (Unix ms), most recently
// traded first.
struct GetAllTokenMintsActiveSince {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "GetAllTokenMintsActiveSince";
    using Answer = std::vector<std::string>;
    std::int64_t since_ms = 0;
    core::Result<Answer> run(JobContext& c) { return noted(database::get_all_token_mints_active_since(c.db, since_ms)); }
};

// ---------------------------------------------------------------- writes

// A feed trade: alone, or in a group with the feed trades and plain writes
// queued beside it. One lost for want of space is held by the write health
// and written again later.
struct InsertRawTransaction {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "InsertRawTransaction";
    static constexpr bool keeps_read_caches = true;
    static constexpr bool groupable = true;
    static constexpr bool stores_feed_trade = true;
    static constexpr std::string_view kFailed = "Insert raw transaction failed: ";
    using Answer = void;
    model::RawTransaction transaction;

    core::Result<Answer> run(JobContext& c) {
        auto stored = database::insert_raw_transaction(c.db, transaction);
        if (stored) {
            if (c.follow_ups) c.follow_ups->refresh_statistics();
            if (c.health) c.health->write_committed(c.db);
        } else if (c.health) {
            c.health->insert_failed(transaction, stored.take_error());
        }
        return prefixed<Answer>(kFailed, std::move(stored));
    }
    core::Status write(database::Database& db) { return database::insert_raw_transaction(db, transaction); }
    core::Result<Answer> answer(core::Status outcome) { return prefixed<Answer>(kFailed, std::move(outcome)); }
    void failed_in_group(WriteHealth& health, const core::Error& error) { health.insert_failed(transaction, error); }
};

// One step of the buy/sell refresh: the next active mints after `after` with
// their counts, read on the read worker (database::compute_buy_sell_step).
struct ComputeBuySellStep {
    static constexpr Worker worker = Worker::read;
    static constexpr std::string_view name = "ComputeBuySellStep";
    using Answer = database::BuySellStep;
    std::string after;
    std::int64_t now_ms = 0;
    std::size_t limit = 0;
    std::size_t steps = 0;
    core::Result<Answer> run(JobContext& c) {
        return noted(database::compute_buy_sell_step(c.db, after, now_ms, limit, steps));
    }
};

// A step's counts written into token_features: a plain write that joins the
// group commit of the feed trades queued beside it.
struct WriteBuySellFeatures {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "WriteBuySellFeatures";
    static constexpr bool keeps_read_caches = true;
    static constexpr bool groupable = true;
    using Answer = void;
    std::vector<database::BuySellFeatures> features;
    std::int64_t now_ms = 0;
    core::Result<Answer> run(JobContext& c) { return answer(write(c.db)); }
    core::Status write(database::Database& db) { return database::write_buy_sell_features(db, features, now_ms); }
    core::Result<Answer> answer(core::Status outcome) { return noted(std::move(outcome)); }
};

inline constexpr std::string_view SCORE_NOT_FINITE = "Transaction score must be a finite number";

// One feed trade's score, sent after every stored feed trade: a plain write,
// committed with the feed trades queued around it.
struct UpdateTransactionScore {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "UpdateTransactionScore";
    static constexpr bool keeps_read_caches = true;
    static constexpr bool groupable = true;
    using Answer = void;
    std::string signature;
    double score = 0.0;

    core::Result<Answer> run(JobContext& c) { return answer(write(c.db)); }
    core::Status write(database::Database& db) {
        if (!std::isfinite(score)) return core::Status::failure(std::string(SCORE_NOT_FINITE));
        auto changed = database::update_transaction_score(db, signature, score);
        if (!changed) return changed.take_error();
        return {};
    }
    core::Result<Answer> answer(core::Status outcome) { return noted(std::move(outcome)); }
};

// The scores of a radar step's trades, one outcome per signature: the write
// keeps each signature's outcome for the answer, which gives every signature
// the whole request's failure when there is one.
struct UpdateTransactionScores {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "UpdateTransactionScores";
    static constexpr bool keeps_read_caches = true;
    static constexpr bool groupable = true;
    using Answer = std::vector<core::Status>;
    std::vector<std::string> signatures;
    double score = 0.0;
    std::vector<core::Status> outcomes = {};

    core::Result<Answer> run(JobContext& c) { return answer(write(c.db)); }
    core::Status write(database::Database& db) {
        outcomes.clear();
        if (!std::isfinite(score)) return core::Status::failure(std::string(SCORE_NOT_FINITE));
        auto written = database::update_transaction_scores(db, signatures, score);
        if (!written) return written.take_error();
        outcomes = std::move(*written);
        return {};
    }
    core::Result<Answer> answer(core::Status outcome) {
        if (!outcome) outcomes.assign(signatures.size(), outcome);
        return std::move(outcomes);
    }
};

}  // namespace vexarin::database_pool
