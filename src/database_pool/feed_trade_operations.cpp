#include "database_pool/feed_trade_operations.hpp"

#include <sqlite3.h>

#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/token_metadata_store.hpp"
#include "database/trade_flow_metrics.hpp"
#include "database_pool/follow_ups.hpp"
#include "database_pool/pool.hpp"

namespace vexarin::database_pool {
namespace {

namespace db = vexarin::database;

const core::Logger LOG{"vexarin::database_pool::feed_trades"};

core::Status prefixed(std::string_view prefix, core::Status outcome) {
    if (outcome) return outcome;
    return core::Status::failure(fmt::format("{}{}", prefix, outcome.error()));
}

template <typename T>
core::Status prefixed(std::string_view prefix, const core::Result<T>& outcome) {
    if (outcome) return {};
    return core::Status::failure(fmt::format("{}{}", prefix, outcome.error()));
}

// One token's row among the pool's cached answers, around a request that may
// write it. The cached row stays while the request runs: until the commit it
// is what every reader would read anyway. Once the request is done, a row it
// wrote is forgotten as every metadata write forgets it (a read that began
// before is refused its keep) and at once kept again as committed, before the
// caller hears of the write, so the token's next reads still answer from
// memory and never from the older row.
class RowWrite {
public:
    RowWrite(ReadCaches* caches, std::string mint) : caches_(caches), mint_(std::move(mint)) {}
    RowWrite(const RowWrite&) = delete;
    RowWrite& operator=(const RowWrite&) = delete;
    ~RowWrite() { end(std::nullopt); }

    // The request is about to write the row.
    void begin() { writes_ = true; }
    // After the commit: `committed` is the row as it now stands, when read.
    void end(std::optional<ReadCaches::Metadata> committed) {
        if (caches_ == nullptr || !writes_) return;
        writes_ = false;
        caches_->begin_write(CacheScope{.mints = {mint_}});
        caches_->end_write();
        // Only this worker writes rows; a write begun meanwhile elsewhere
        // moves the generation on and the row is refused.
        if (committed) caches_->keep_metadata(mint_, *committed, caches_->generation());
    }

private:
    ReadCaches* caches_;
    std::string mint_;
    bool writes_ = false;
};

bool transaction_open(db::Database& d) { return ::sqlite3_get_autocommit(d.connection().getHandle()) == 0; }

// Runs `job.run(d, going_on)` inside one immediate transaction. `going_on()`
// says whether the statements may go on after one failed: a failing
// statement undoes only itself, unless SQLite ended the whole transaction.
// When it did, or the transaction cannot begin or commit, the job runs again
// without a transaction of its own, every statement committed by itself.
template <typename Work>
void run_in_one_transaction(db::Database& d, Work& job, std::string_view label) {
    try {
        SQLite::Transaction tx(d.connection(), SQLite::TransactionBehavior::IMMEDIATE);
        const bool whole = job.run(d, [&d] { return transaction_open(d); });
        if (whole) {
            tx.commit();
            return;
        }
        LOG.warn("⚠️ {} for {} ended by SQLite: its statements run one by one", label, job.mint());
    } catch (const std::exception& e) {
        LOG.warn("⚠️ {} for {} not committed ({}): its statements run one by one", label, job.mint(), e.what());
    }
    (void)job.run(d, [] { return true; });
}

// A developer's trade: the signature looked up, the insert, the row read
// again and the holding moved.
struct DeveloperTradeJob {
    model::RawTransaction trade;
    bool sells = false;
    DeveloperTradeOutcome outcome;
    std::optional<ReadCaches::Metadata> row_after;

    const std::string& mint() const { return trade.mint; }

    // False when SQLite ended the transaction (going_on() false).
    template <typename GoingOn>
    bool run(db::Database& d, RowWrite& row_write, GoingOn going_on) {
        outcome = DeveloperTradeOutcome{};
        row_after.reset();
        auto stored = db::transaction_is_stored(d, trade.signature);
        if (!stored) {
            outcome.stored_before = core::Result<bool>::failure("Check feed trade failed: " + stored.error());
            if (!going_on()) return false;
        } else {
            outcome.stored_before = *stored;
        }
        outcome.inserted = prefixed("Insert raw transaction failed: ", db::insert_raw_transaction(d, trade));
        if (!outcome.inserted) return going_on();

        auto again = db::get_token_metadata(d, trade.mint);
        if (!again) return going_on();
        const std::optional<model::TokenMetadata>& row = *again;
        if (!row || !row->dev_address || !core::equals_ignoring_ascii_case(*row->dev_address, trade.trader_public_key)) {
            return true;
        }
        outcome.developer = *row->dev_address;
        if (!outcome.stored_before || *outcome.stored_before) return true;

        const double current = row->dev_initial_buy.value_or(0.0);
        const double next = sells ? std::max(0.0, current - trade.token_amount) : current + trade.token_amount;
        if (!std::isfinite(next)) {
            outcome.holding = core::Result<double>::failure("the new holding is not a finite number");
            return true;
        }
        row_write.begin();
        auto updated = db::update_dev_initial_buy(d, trade.mint, next);
        if (!updated) {
            outcome.holding = core::Result<double>::failure("Update dev_initial_buy failed: " + updated.error());
            if (!going_on()) return false;
        } else {
            outcome.holding = next;
        }
        // The row as this request leaves it, for the cached answers.
        auto written = db::get_token_metadata(d, trade.mint);
        if (written) row_after = *written;
        return going_on();
    }
};

// A trade's block facts: the creation block set while unset, then the count.
struct BlockFactsJob {
    std::string mint_;
    std::int64_t block = 0;
    BlockFactsOutcome outcome;
    std::optional<ReadCaches::Metadata> row_after;

    const std::string& mint() const { return mint_; }

    template <typename GoingOn>
    bool run(db::Database& d, RowWrite& row_write, GoingOn going_on) {
        outcome = BlockFactsOutcome{};
        row_after.reset();
        row_write.begin();
        outcome.creation_block = prefixed("Set creation block failed: ", db::set_creation_block(d, mint_, block));
        if (!outcome.creation_block && !going_on()) return false;
        outcome.bundle_count = prefixed("Calculate bundle count failed: ", db::calculate_bundle_count(d, mint_));
        if (!outcome.bundle_count && !going_on()) return false;
        auto written = db::get_token_metadata(d, mint_);
        if (written) row_after = *written;
        return true;
    }
};

// A job bound to the row it may write, in the shape run_in_one_transaction
// calls.
template <typename Work>
struct WithRow {
    Work& job;
    RowWrite& row_write;
    const std::string& mint() const { return job.mint(); }
    template <typename GoingOn>
    bool run(db::Database& d, GoingOn going_on) {
        return job.run(d, row_write, going_on);
    }
};

// Runs a job on the write worker's connection and hands back its outcome;
// the row it wrote is kept among the cached answers once committed.
template <typename Work>
auto run_job(db::Database& d, ReadCaches* caches, Work& job, std::string_view label) {
    RowWrite row_write(caches, job.mint());
    WithRow<Work> bound{job, row_write};
    run_in_one_transaction(d, bound, label);
    row_write.end(job.row_after);
    return std::move(job.outcome);
}

// The write worker's requests of the two: each names its own row among the
// cached answers (RowWrite) rather than forgetting them all.
struct DeveloperTrade {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "DeveloperTrade";
    static constexpr bool keeps_read_caches = true;
    using Answer = DeveloperTradeOutcome;
    DeveloperTradeJob job;
    FollowUps* follow_ups = nullptr;
    core::Result<Answer> run(JobContext& c) {
        follow_ups = c.follow_ups;
        return run_job(c.db, c.caches, job, "Developer trade");
    }
    // The statistics follow the stored trade once its caller has the answer.
    void answered(bool, const core::Result<Answer>& outcome) {
        if (outcome && outcome->inserted.ok() && follow_ups) follow_ups->refresh_statistics();
    }
};

struct BlockFacts {
    static constexpr Worker worker = Worker::write;
    static constexpr std::string_view name = "BlockFacts";
    static constexpr bool keeps_read_caches = true;
    using Answer = BlockFactsOutcome;
    BlockFactsJob job;
    core::Result<Answer> run(JobContext& c) { return run_job(c.db, c.caches, job, "Block facts"); }
};

}  // namespace

core::Task<QueuedReply<DeveloperTradeOutcome>> queue_developer_trade(DatabasePool& pool, model::RawTransaction trade,
                                                                     bool sells) {
    return pool.queue_request(DeveloperTrade{DeveloperTradeJob{std::move(trade), sells, {}, {}}});
}

core::Task<QueuedReply<BlockFactsOutcome>> queue_block_facts(DatabasePool& pool, std::string mint,
                                                             std::int64_t block) {
    return pool.queue_request(BlockFacts{BlockFactsJob{std::move(mint), block, {}, {}}});
}

}  // namespace vexarin::database_pool
