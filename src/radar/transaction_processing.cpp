#include "radar/transaction_processing.hpp"

#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/defer.hpp>

#include "cache/mem_cache.hpp"
#include "cache/token_rebuild.hpp"
#include "cache/trade_window_registry.hpp"
#include "core/log.hpp"
#include "core/log_rate_limiter.hpp"
#include "core/text.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/pool.hpp"
#include "events/token_update_event.hpp"
#include "radar/open_trade_reprice_seam.hpp"
#include "runtime/radar_phase.hpp"

namespace vexarin::radar {
namespace {

const core::Logger LOG{"vexarin::radar"};

using PoolPtr = std::shared_ptr<database_pool::DatabasePool>;

// Mints and signatures are shown by their first 8 characters.
core::Task<std::vector<core::Status>> write_transaction_scores(PoolPtr pool, std::vector<std::string> signatures,
                                                               double score) {
    auto task = database_pool::update_transaction_scores(*pool, std::move(signatures), score);
    co_return co_await std::move(task);
}

// The tokens whose step is under way, with the signatures of the trades that
// arrived for them meanwhile.
class StepsUnderWay {
public:
    // True: the caller runs the step (its signature is the first pending);
    // false: a step runs and will cover the signature.
    bool claim_or_queue(const std::string& mint, std::string signature) {
        std::lock_guard lock(mutex_);
        auto [it, fresh] = steps_.try_emplace(mint);
        it->second.push_back(std::move(signature));
        return fresh;
    }
    // The signatures the next rebuild covers; none releases the claim.
    std::vector<std::string> take_or_release(const std::string& mint) {
        std::lock_guard lock(mutex_);
        auto it = steps_.find(mint);
        if (it == steps_.end()) return {};
        std::vector<std::string> pending = std::move(it->second);
        if (pending.empty()) steps_.erase(it);
        return pending;
    }
    void release(const std::string& mint) {
        std::lock_guard lock(mutex_);
        steps_.erase(mint);
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return steps_.size();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::vector<std::string>> steps_;
};

StepsUnderWay& steps_under_way() {
    static StepsUnderWay steps;
    return steps;
}

// Releases the claim however the step ends (a cancelled step, or one never
// started, must not leave its token without steps for good).
class StepClaim {
public:
    explicit StepClaim(std::string mint) : mint_(std::move(mint)) {}
    StepClaim(StepClaim&& other) noexcept : mint_(std::move(other.mint_)), held_(std::exchange(other.held_, false)) {}
    StepClaim(const StepClaim&) = delete;
    StepClaim& operator=(const StepClaim&) = delete;
    StepClaim& operator=(StepClaim&&) = delete;
    ~StepClaim() {
        if (held_) steps_under_way().release(mint_);
    }
    const std::string& mint() const { return mint_; }
    void released() { held_ = false; }

private:
    std::string mint_;
    bool held_ = true;
};

// The pool writes of the steps, queued per token and run in order (the
// re-prices of one token must meet its trades in the order of their prices)
// without holding up the steps' announcements.
struct StepWrites {
    std::shared_ptr<const TransactionProcessingServices> services;
    PoolPtr pool;
    std::string mint;
    double price = 0.0;
    double score = 0.0;
    std::vector<std::string> signatures;
};

class WriteQueues {
public:
    // True: the caller starts the token's writer.
    bool queue(StepWrites writes) {
        std::lock_guard lock(mutex_);
        ++pending_;
        auto [it, fresh] = queues_.try_emplace(writes.mint);
        it->second.push_back(std::move(writes));
        return fresh;
    }
    // The next writes of the token, or none (the writer ends).
    std::optional<StepWrites> next(const std::string& mint, bool done_one) {
        std::lock_guard lock(mutex_);
        if (done_one) --pending_;
        auto it = queues_.find(mint);
        if (it == queues_.end()) return std::nullopt;
        if (it->second.empty()) {
            queues_.erase(it);
            return std::nullopt;
        }
        StepWrites writes = std::move(it->second.front());
        it->second.pop_front();
        return writes;
    }
    // The token's writer ended unfinished (its executor went away): what it
    // held and what waited for it is dropped, so a later step starts anew.
    void abandon(const std::string& mint, bool holding_one) {
        std::lock_guard lock(mutex_);
        if (holding_one) --pending_;
        auto it = queues_.find(mint);
        if (it == queues_.end()) return;
        pending_ -= it->second.size();
        queues_.erase(it);
    }
    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return pending_;
    }

private:
    mutable std::mutex mutex_;
    std::size_t pending_ = 0;
    std::unordered_map<std::string, std::deque<StepWrites>> queues_;
};

WriteQueues& write_queues() {
    static WriteQueues queues;
    return queues;
}

core::Task<void> run_step_writes(const StepWrites& w) {
    const TransactionProcessingServices& services = *w.services;
    if (services.update_cache_price) {
        auto reprice = services.update_cache_price(w.pool, w.mint, w.price);
        auto repriced = co_await std::move(reprice);
        if (!repriced) {
            if (auto held = core::admit_repeated_warning("reprice:" + w.mint + ":" + repriced.error())) {
                LOG.warn("❌ [TX-PROCESSING] Failed to update cache price for token {}: {}{}", core::short_id(w.mint),
                         repriced.error(), core::held_back_note(*held));
            }
        }
    }
    if (!services.update_transaction_scores) co_return;
    auto score = services.update_transaction_scores(w.pool, w.signatures, w.score);
    std::vector<core::Status> scored = co_await std::move(score);
    for (std::size_t i = 0; i < w.signatures.size(); ++i) {
        const std::string& signature = w.signatures[i];
        // A short answer would be the service's fault: what it left out was
        // not written.
        if (i >= scored.size() || !scored[i]) {
            const std::string error = i < scored.size() ? scored[i].error() : std::string("no answer");
            if (auto held = core::admit_repeated_warning("score:" + w.mint + ":" + error)) {
                LOG.warn("⚠️ [TX-PROCESSING] Failed to update transaction score for signature {}: {}{}",
                         core::short_id(signature), error, core::held_back_note(*held));
            }
            continue;
        }
        if (services.score_written) services.score_written(w.mint, signature, w.score);
    }
}

// Runs the token's queued writes until none is left.
core::Task<void> token_writer(std::string mint) {
    struct Ending {
        const std::string& mint;
        bool holding = false;
        bool finished = false;
        ~Ending() {
            if (!finished) write_queues().abandon(mint, holding);
        }
    } ending{mint};
    for (;;) {
        auto writes = write_queues().next(mint, ending.holding);
        ending.holding = writes.has_value();
        if (!writes) break;
        try {
            auto run = run_step_writes(*writes);
            co_await std::move(run);
        } catch (const std::exception& e) {
            LOG.warn("❌ [TX-PROCESSING] Writes for token {} ended: {}", core::short_id(mint), e.what());
        }
    }
    ending.finished = true;
}

// Starts the token's writer as a handler of its own, after the step's: spawned
// from the step, it would run up to its first wait (the re-price, the score
// request) before the step could announce; deferred, it follows on the same
// thread without waking another. A handler dropped unrun (its executor went
// away) drops the token's queue, as a writer ended unfinished does.
void start_token_writer(const core::Executor& executor, std::string mint) {
    struct Start {
        core::Executor executor;
        std::string mint;
        bool started = false;
        Start(core::Executor e, std::string m) : executor(std::move(e)), mint(std::move(m)) {}
        Start(Start&& other) noexcept
            : executor(std::move(other.executor)), mint(std::move(other.mint)),
              started(std::exchange(other.started, true)) {}
        Start(const Start&) = delete;
        Start& operator=(const Start&) = delete;
        Start& operator=(Start&&) = delete;
        ~Start() {
            if (!started) write_queues().abandon(mint, false);
        }
        void operator()() {
            started = true;
            asio::co_spawn(executor, token_writer(mint), asio::detached);
        }
    };
    asio::defer(executor, Start(executor, std::move(mint)));
}

// One rebuild and what follows it, for the trades with these signatures.
core::Task<core::Status> rebuild_and_announce(const std::string& mint, std::vector<std::string> signatures,
                                              const std::shared_ptr<const TransactionProcessingServices>& shared) {
    const TransactionProcessingServices& services = *shared;
    auto rebuild = services.rebuild(mint);
    auto rebuilt = co_await std::move(rebuild);
    if (!rebuilt) {
        if (auto held = core::admit_repeated_warning("rebuild:" + mint + ":" + rebuilt.error())) {
            LOG.warn("❌ [TX-PROCESSING] Failed to recalculate token {}: {}{}", core::short_id(mint), rebuilt.error(),
                     core::held_back_note(*held));
        }
        co_return core::Status::failure(rebuilt.error());
    }
    model::LiveTokenData& token = *rebuilt;
    const double price = token.current_price;
    const double score = token.comprehensive_score;

    // While the radar initialises it announces the whole cache itself at the
    // end. The announcement is taken from the record before the cache takes
    // the record over: the record (with its candle series) is never copied.
    auto app = services.app ? services.app() : nullptr;
    std::optional<events::Event> announcement;
    if (app && !runtime::radar_initialization_in_progress().load()) {
        announcement = events::individual_token_update(token, 0);
    }
    cache::insert_cached_token_mem(mint, std::move(token));

    // Without a pool neither the open trades nor the stored trade can be
    // written; the front end still hears of the new state. The writes are
    // queued, not awaited: the announcement carries the new state either way.
    PoolPtr pool = services.pool ? services.pool() : nullptr;
    if (pool && (services.update_cache_price || services.update_transaction_scores)) {
        StepWrites writes{shared, std::move(pool), mint, price, score, std::move(signatures)};
        if (write_queues().queue(std::move(writes))) {
            const auto executor = co_await asio::this_coro::executor;
            start_token_writer(executor, mint);
        }
    }

    if (announcement) {
        core::Status emitted = events::emit_prepared_token_update(*app, std::move(*announcement));
        if (!emitted) {
            LOG.warn("⚠️ [TX-PROCESSING] Failed to emit token update for {}: {}", core::short_id(mint), emitted.error());
        }
    }
    co_return core::Status::success();
}

// Rebuilds until no trade of the token waits: the first rebuild covers the
// trade that claimed the token, each later one what arrived meanwhile.
core::Task<core::Status> run_steps(StepClaim claim, std::shared_ptr<const TransactionProcessingServices> shared) {
    const std::string& mint = claim.mint();
    core::Status own = core::Status::success();
    for (bool first = true;; first = false) {
        std::vector<std::string> signatures = steps_under_way().take_or_release(mint);
        if (signatures.empty()) break;
        auto step = rebuild_and_announce(mint, std::move(signatures), shared);
        core::Status done = co_await std::move(step);
        if (first) own = std::move(done);
    }
    claim.released();
    co_return own;
}

}  // namespace

TransactionProcessingServices production_transaction_processing_services(const runtime::Runtime& rt) {
    TransactionProcessingServices s;
    s.rebuild = cache::production_token_rebuild(rt);
    s.pool = rt.pool;
    // The re-price is read per call: app/ plugs it in at start-up, after the
    // radar may already be running.
    s.update_cache_price = reprice_open_trades;
    s.update_transaction_scores = write_transaction_scores;
    s.app = rt.app_handle;
    s.trade_stored = [](const model::RawTransaction& trade) { cache::trade_windows().add(trade); };
    s.score_written = [](const std::string& mint, const std::string& signature, double score) {
        cache::trade_windows().set_score(mint, signature, score);
    };
    return s;
}

core::Task<core::Status> process_token_transaction(model::RawTransaction transaction, const runtime::Runtime& rt) {
    return process_token_transaction(std::move(transaction), production_transaction_processing_services(rt));
}

std::optional<core::Task<core::Status>> hand_over_token_transaction(
    model::RawTransaction transaction, std::shared_ptr<const TransactionProcessingServices> services) {
    if (services->trade_stored) services->trade_stored(transaction);
    std::string mint = transaction.mint;
    if (!steps_under_way().claim_or_queue(mint, std::move(transaction.signature))) return std::nullopt;
    return run_steps(StepClaim(std::move(mint)), std::move(services));
}

std::optional<core::Task<core::Status>> hand_over_token_transaction(model::RawTransaction transaction,
                                                                    TransactionProcessingServices services) {
    return hand_over_token_transaction(std::move(transaction),
                                       std::make_shared<const TransactionProcessingServices>(std::move(services)));
}

core::Task<core::Status> process_token_transaction(model::RawTransaction transaction,
                                                   TransactionProcessingServices services) {
    auto step = hand_over_token_transaction(std::move(transaction), std::move(services));
    if (!step) co_return core::Status::success();
    co_return co_await std::move(*step);
}

std::size_t steps_pending() { return steps_under_way().size() + write_queues().pending(); }

}  // namespace vexarin::radar
