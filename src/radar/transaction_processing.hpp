// The radar's step for every stored feed trade of a followed token: hand the
// trade to the token's trade window, rebuild the token from its newest stored
// trades, cache it, re-price its open trades, write its new score into the
// stored trade and announce it ("individual-token-update").
//
// The re-price and the score write are queued and run in order behind the
// announcement, which does not wait for them; a failure of either is logged
// as a warning and stops nothing else. One writer takes every step's writes
// queued meanwhile, of all tokens, in the order they came (so a token's
// re-prices meet its prices in order): the re-prices one after another, then
// the scores, one request per step, all queued before the first answer is
// awaited, so the batch costs the writer one commit and the runtime one
// wake-up rather than one each.
//
// One rebuild per token at a time: a trade whose token is being rebuilt is
// only handed to the window, and the running step rebuilds once more when it
// is done; that rebuild's score goes into every trade it covers and its
// announcement carries the newest state.
//
// A busy token is announced at most every TOKEN_ANNOUNCE_INTERVAL: the step
// that announced it waits out the rest of the interval before its next
// rebuild, which covers every trade that came meanwhile. The first trade
// after a quiet spell (no announcement within the interval) is rebuilt and
// announced at once, and the newest state after a burst always goes out (the
// step ends only when no trade of the token waits).
//
// The feed does not wait for the rebuilds: hand_over_token_transaction hands
// the trade over at once and gives the caller the step to run apart when
// the trade's token had none under way.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "model/live_token_data.hpp"
#include "model/token_records.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}
namespace vexarin::shell {
class AppHandle;
}

namespace vexarin::radar {

// The shortest time between two announcements of one token: long enough to
// fold a hot token's trades into one rebuild at 5,000 trades/s and more, short
// enough not to show in the latency of a quiet one.
inline constexpr std::chrono::milliseconds TOKEN_ANNOUNCE_INTERVAL{1};

// The score of one step for the trades it covered.
struct StepScores {
    std::vector<std::string> signatures;
    double score = 0.0;
};

// What the step reaches beyond the token cache, so that tests can put a
// failing rebuild or a failing pool write behind it.
struct TransactionProcessingServices {
    // A token's fresh record from its stored trades, or an error text.
    std::function<core::Task<core::Result<model::LiveTokenData>>(std::string mint)> rebuild;
    // The database pool, or null.
    std::function<std::shared_ptr<database_pool::DatabasePool>()> pool;
    // Re-prices the mint's cached open trades.
    std::function<core::Task<core::Status>(std::shared_ptr<database_pool::DatabasePool>, std::string mint,
                                           double price)>
        update_cache_price;
    // Writes the score into the stored trades with those signatures (a step's
    // trades, in one request): one outcome per signature, in order.
    std::function<core::Task<std::vector<core::Status>>(std::shared_ptr<database_pool::DatabasePool>,
                                                        std::vector<std::string> signatures, double score)>
        update_transaction_scores;
    // The scores of several steps at once (one outcome list per step, in
    // order); when set, the writer uses it for a batch instead of one call of
    // update_transaction_scores per step.
    std::function<core::Task<std::vector<std::vector<core::Status>>>(std::shared_ptr<database_pool::DatabasePool>,
                                                                     std::vector<StepScores>)>
        update_transaction_score_batch;
    // The application handle, or null.
    std::function<std::shared_ptr<shell::AppHandle>()> app;
    // Told of every stored trade before the rebuild, and of every score
    // written into a stored trade; none: nobody is told.
    std::function<void(const model::RawTransaction& trade)> trade_stored;
    std::function<void(const std::string& mint, const std::string& signature, double score)> score_written;
    // Paces a busy token's rebuilds; the system clock when null.
    core::Clock* clock = nullptr;
};

// The token rebuild, the runtime's pool, handle and clock, the pool's score
// writes and the re-price app/ plugs in (open_trade_reprice_seam.hpp).
TransactionProcessingServices production_transaction_processing_services(const runtime::Runtime& rt);

// Fails only when the rebuild of the caller's own trade fails, with the
// rebuild's error text unchanged (and then changes nothing). A trade covered
// by a rebuild already under way succeeds at once. Every later failure is
// logged and passed over.
core::Task<core::Status> process_token_transaction(model::RawTransaction transaction, const runtime::Runtime& rt);
core::Task<core::Status> process_token_transaction(model::RawTransaction transaction,
                                                   TransactionProcessingServices services);

// Hands the trade to its token's window and rebuilds: none when a step of the
// token is under way (its next rebuild covers the trade); otherwise the step
// for the caller to run (on its own, or awaited as process_token_transaction
// does), which ends when no trade of the token waits any more. A step never
// run releases the token when it is destroyed.
std::optional<core::Task<core::Status>> hand_over_token_transaction(model::RawTransaction transaction,
                                                                    TransactionProcessingServices services);
// The same with services shared by every call (nothing copied per trade).
std::optional<core::Task<core::Status>> hand_over_token_transaction(
    model::RawTransaction transaction, std::shared_ptr<const TransactionProcessingServices> services);

// Trades taken into the radar together (the trades held while it
// initialised): add() hands each to its token's window at once, in order, and
// never waits, so a batch goes in faster than any feed sends; rebuild() then
// runs one step for each token whose step the batch claimed, side by side,
// and completes once each of them has rebuilt its token (covering every trade
// of the batch of that token; that rebuild is told to the trading system but
// not announced to the page, which the caller sends the whole cache). Those
// steps go on apart for the trades that
// came meanwhile, as a feed trade's step does; a token whose step was under
// way already is covered by that step's next rebuild. Claims never run are
// released when the batch goes.
class TradeBatch {
public:
    explicit TradeBatch(std::shared_ptr<const TransactionProcessingServices> services);
    ~TradeBatch();
    TradeBatch(const TradeBatch&) = delete;
    TradeBatch& operator=(const TradeBatch&) = delete;

    void add(model::RawTransaction transaction);
    // Trades added so far.
    std::size_t size() const { return added_; }
    core::Task<void> rebuild();

private:
    std::shared_ptr<const TransactionProcessingServices> services_;
    std::vector<std::string> claimed_;  // the tokens whose step this batch runs
    std::size_t added_ = 0;
};

// Tokens with a step under way, and the steps' pool writes queued or
// running (all tokens): nothing is left to do when it is 0.
std::size_t steps_pending();

}  // namespace vexarin::radar
