/*
 * Turns calls on the pool into job objects, queues them for its workers and awaits their answers
 * inside coroutines. The configuration and balance calls, like the two that record real buys and
 * sells, send a single job and return its answer unchanged. The metrics pass instead loops over a
 * read and a write, carrying a cursor from step to step, and the score calls spread one request's
 * failure over all its signatures. Every coroutine holds the pool by reference, so the pool must
 * outlive the task, while strings and lists are owned by the coroutine and moved into the job.
 */
#include "database_pool/boxed_operations.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/wall_clock.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/trade_write_jobs.hpp"

namespace vexarin::database_pool {
namespace {

// What the configuration and balance family answers when the worker has
// ended and when it dropped the request unanswered.
constexpr RequestFailureTexts kGetConfig{POOL_NOT_AVAILABLE, "Get config operation timeout"};
constexpr RequestFailureTexts kUpdateConfig{POOL_NOT_AVAILABLE, "Update config operation timeout"};
constexpr RequestFailureTexts kGetInitialBalance{POOL_NOT_AVAILABLE, "Get initial balance operation timeout"};
constexpr RequestFailureTexts kStoreInitialBalance{POOL_NOT_AVAILABLE, "Store initial balance operation timeout"};
constexpr RequestFailureTexts kUpdateWalletSolBalance{POOL_NOT_AVAILABLE,
                                                      "Update wallet SOL balance operation timeout"};

}  // namespace

core::Task<core::Result<std::optional<std::string>>> get_config(DatabasePool& pool, std::string key) {
    // Passing the text pair words the pool's own failures for this operation; calls further down
    // that pass none get the general wording.
    auto reply = pool.request(GetConfig{std::move(key)}, kGetConfig);
    co_return co_await std::move(reply);
}

core::Task<core::Status> update_config(DatabasePool& pool, std::string key, std::string value) {
    auto reply = pool.request(UpdateConfig{std::move(key), std::move(value)}, kUpdateConfig);
    co_return co_await std::move(reply);
}

core::Task<core::Result<std::optional<double>>> get_initial_balance(DatabasePool& pool) {
    auto reply = pool.request(GetInitialBalance{}, kGetInitialBalance);
    co_return co_await std::move(reply);
}

core::Task<core::Status> store_initial_balance(DatabasePool& pool, double amount_sol) {
    auto reply = pool.request(StoreInitialBalance{amount_sol}, kStoreInitialBalance);
    co_return co_await std::move(reply);
}

core::Task<core::Status> update_wallet_sol_balance(DatabasePool& pool, double balance_sol) {
    // The number goes on unchecked; a non-finite balance is refused by the job's side, not here.
    auto reply = pool.request(UpdateWalletSolBalance{balance_sol}, kUpdateWalletSolBalance);
    co_return co_await std::move(reply);
}

core::Task<core::Status> update_buy_sell_metrics_1m(DatabasePool& pool) {
    // One pass holding the writer for every active token (a COUNT over each
    // token's trades and an upsert) held the feed's inserts back for hundreds
    // of milliseconds on a busy market: the reads go to the reader and the
    // writes come in small steps between the feed's groups.
    const std::int64_t now_ms = core::now_millis();
    // An empty cursor means the start when sent and the end when it comes back in next.
    std::string after;
    for (;;) {
        // The same now_ms goes into every step and every write, so the whole pass counts against
        // one moment however long it takes.
        auto computing = pool.request(ComputeBuySellStep{after, now_ms, BUY_SELL_SWEEP_STEP_MINTS, BUY_SELL_SWEEP_STEP_LOOKS});
        core::Result<database::BuySellStep> step = co_await std::move(computing);
        if (!step) co_return core::Status::failure(step.error());
        // The last step writes even when it found nothing: a pool that
        // cannot write says so, as the one-request pass did.
        const bool last = step->next.empty();
        // A step may find no active mint and still have more to look at; it then writes nothing
        // and the loop moves on.
        if (!step->features.empty() || last) {
            auto writing = pool.request(WriteBuySellFeatures{std::move(step->features), now_ms});
            core::Status written = co_await std::move(writing);
            if (!written) co_return written;
        }
        if (last) co_return core::Status::success();
        // The loop ends only on a failure or an empty next, so each computed step has to move the
        // cursor forward.
        after = std::move(step->next);
    }
}

core::Task<std::vector<core::Status>> update_transaction_scores(DatabasePool& pool, std::vector<std::string> signatures,
                                                                double score) {
    // Taken before the move below empties the list; a failed request still needs one outcome per
    // signature.
    const std::size_t count = signatures.size();
    if (count == 0) co_return std::vector<core::Status>{};
    auto request = pool.request(UpdateTransactionScores{std::move(signatures), score});
    auto outcomes = co_await std::move(request);
    // Refused or dropped: every signature learns why.
    if (!outcomes) co_return std::vector<core::Status>(count, core::Status::failure(outcomes.error()));
    co_return std::move(*outcomes);
}

core::Task<std::vector<std::vector<core::Status>>> update_transaction_score_groups(DatabasePool& pool,
                                                                                   std::vector<ScoreGroup> groups) {
    // A group without signatures keeps its slot unset, which the second loop reads as nothing to
    // await. Sizes 2, 0, 1 queue two requests and return lists of 2, 0 and 1 outcomes.
    std::vector<std::optional<QueuedReply<std::vector<core::Status>>>> queued(groups.size());
    std::vector<std::size_t> counts(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        counts[i] = groups[i].signatures.size();
        if (counts[i] == 0) continue;
        auto queuing = pool.queue_request(UpdateTransactionScores{std::move(groups[i].signatures), groups[i].score});
        // This await covers only the queuing; awaiting the answer here would send the groups one
        // after another.
        queued[i].emplace(co_await std::move(queuing));
    }
    std::vector<std::vector<core::Status>> outcomes(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (!queued[i]) continue;
        auto waiting = queued[i]->result();
        auto answered = co_await std::move(waiting);
        // Refused or dropped: every signature learns why.
        if (!answered) {
            // A failed group of three gets the same error three times, and the loop goes on to the
            // remaining groups.
            outcomes[i].assign(counts[i], core::Status::failure(answered.error()));
        } else {
            outcomes[i] = std::move(*answered);
        }
    }
    co_return outcomes;
}

core::Task<core::Status> update_trade_with_real_buy_data(DatabasePool& pool, std::string signature,
                                                         std::string trade_id, double buy_price, double token_amount,
                                                         double amount_sol) {
    // The fields are filled by position: two strings, then three doubles, so a swapped pair would
    // still compile.
    auto reply = pool.request(
        RecordRealBuy{std::move(signature), std::move(trade_id), buy_price, token_amount, amount_sol});
    co_return co_await std::move(reply);
}

core::Task<core::Status> update_trade_with_real_sell_data(DatabasePool& pool, std::string signature,
                                                          std::string trade_id, double sell_price,
                                                          double sol_received, double pnl_pct) {
    auto reply = pool.request(
        RecordRealSell{std::move(signature), std::move(trade_id), sell_price, sol_received, pnl_pct});
    co_return co_await std::move(reply);
}

}  // namespace vexarin::database_pool
