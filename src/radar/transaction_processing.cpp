#include "radar/transaction_processing.hpp"

#include <cstdint>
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
#include "core/oneshot.hpp"
#include "core/process_state.hpp"
#include "core/text.hpp"
#include "database_pool/boxed_operations.hpp"
#include "database_pool/pool.hpp"
#include "events/token_update_event.hpp"
#include "radar/open_trade_reprice_seam.hpp"
#include "radar/token_update_seam.hpp"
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

core::Task<std::vector<std::vector<core::Status>>> write_score_batch(PoolPtr pool, std::vector<StepScores> steps) {
    std::vector<database_pool::ScoreGroup> groups;
    groups.reserve(steps.size());
    for (auto& step : steps) groups.push_back(database_pool::ScoreGroup{std::move(step.signatures), step.score});
    auto task = database_pool::update_transaction_score_groups(*pool, std::move(groups));
    co_return co_await std::move(task);
}

using Clock = core::Clock;

core::Clock& clock_of(const TransactionProcessingServices& services) {
    return services.clock != nullptr ? *services.clock : core::system_clock();
}

// The tokens whose step is under way, with the signatures of the trades that
// arrived for them meanwhile, and when each token was last announced (kept a
// while after its step ended, so that a trade right after it waits out the
// interval too).
class StepsUnderWay {
public:
    // True: the caller runs the step (its signature is the first pending);
    // false: a step runs and will cover the signature.
    bool claim_or_queue(const std::string& mint, std::string signature, Clock::time_point now) {
        std::lock_guard lock(mutex_);
        if (++claims_ % kPruneEvery == 0) prune(now);
        Token& token = tokens_[mint];
        token.pending.push_back(std::move(signature));
        if (token.running) return false;
        token.running = true;
        ++running_;
        return true;
    }
    // When the token's next rebuild may start: none when at once. A time
    // taken on another clock (one ahead of `now` by more than the interval)
    // holds nothing back.
    std::optional<Clock::time_point> next_due(const std::string& mint, Clock::time_point now) const {
        std::lock_guard lock(mutex_);
        auto it = tokens_.find(mint);
        if (it == tokens_.end() || !it->second.announced) return std::nullopt;
        const Clock::time_point due = *it->second.announced + TOKEN_ANNOUNCE_INTERVAL;
        if (due <= now || due - now > TOKEN_ANNOUNCE_INTERVAL) return std::nullopt;
        return due;
    }
    void announced(const std::string& mint, Clock::time_point now) {
        std::lock_guard lock(mutex_);
        auto it = tokens_.find(mint);
        if (it != tokens_.end()) it->second.announced = now;
    }
    // Whether a trade of the token waits for a rebuild; when none does, the
    // claim is released.
    bool waiting_or_release(const std::string& mint, Clock::time_point now) {
        std::lock_guard lock(mutex_);
        auto it = tokens_.find(mint);
        if (it == tokens_.end()) return false;
        if (!it->second.pending.empty()) return true;
        end_step(it, now);
        return false;
    }
    // The signatures the next rebuild covers.
    std::vector<std::string> take(const std::string& mint) {
        std::lock_guard lock(mutex_);
        auto it = tokens_.find(mint);
        if (it == tokens_.end()) return {};
        return std::exchange(it->second.pending, {});
    }
    void release(const std::string& mint) {
        std::lock_guard lock(mutex_);
        auto it = tokens_.find(mint);
        if (it == tokens_.end() || !it->second.running) return;
        it->second.pending.clear();
        end_step(it, std::nullopt);
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return running_;
    }

private:
    struct Token {
        std::vector<std::string> pending;
        bool running = false;
        std::optional<Clock::time_point> announced;
    };
    using Tokens = std::unordered_map<std::string, Token>;
    static constexpr std::uint64_t kPruneEvery = 1024;

    static bool quiet(const Token& token, std::optional<Clock::time_point> now) {
        if (!token.announced || !now) return true;
        return *now - *token.announced >= TOKEN_ANNOUNCE_INTERVAL || *token.announced > *now;
    }
    // Under the mutex.
    void end_step(Tokens::iterator it, std::optional<Clock::time_point> now) {
        it->second.running = false;
        --running_;
        if (quiet(it->second, now)) tokens_.erase(it);
    }
    // Forgets the tokens without a step whose interval is over.
    void prune(Clock::time_point now) {
        std::erase_if(tokens_, [now](const auto& entry) {
            return !entry.second.running && entry.second.pending.empty() && quiet(entry.second, now);
        });
    }

    mutable std::mutex mutex_;
    Tokens tokens_;
    std::size_t running_ = 0;
    std::uint64_t claims_ = 0;
};

// A step's frame releases its claim here when it goes, also with the
// runtime's pool at the run's end, before the process state.
StepsUnderWay& steps_under_way() { return core::state<StepsUnderWay>(); }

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

// The pool writes of one step, queued behind its announcement.
struct StepWrites {
    std::shared_ptr<const TransactionProcessingServices> services;
    PoolPtr pool;
    std::string mint;
    double price = 0.0;
    double score = 0.0;
    std::vector<std::string> signatures;
};

// The steps' writes of every token, in the order the steps queued them, and
// whether the writer runs.
class WriteQueue {
public:
    // True: the caller starts the writer.
    bool queue(StepWrites writes) {
        std::lock_guard lock(mutex_);
        ++pending_;
        queue_.push_back(std::move(writes));
        return !std::exchange(writer_, true);
    }
    // Everything queued (the writer finished `done` before), or none: the
    // writer ends.
    std::vector<StepWrites> take(std::size_t done) {
        std::lock_guard lock(mutex_);
        pending_ -= done;
        if (queue_.empty()) {
            writer_ = false;
            return {};
        }
        return std::exchange(queue_, {});
    }
    // The writer ended unfinished (its executor went away): what it held and
    // what waited for it is dropped, so a later step starts a writer anew.
    void abandon(std::size_t holding) {
        std::lock_guard lock(mutex_);
        pending_ -= holding + queue_.size();
        queue_.clear();
        writer_ = false;
    }
    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return pending_;
    }

private:
    mutable std::mutex mutex_;
    std::size_t pending_ = 0;
    std::vector<StepWrites> queue_;
    bool writer_ = false;
};

// The writer's frame and its start give their writes back here when they go
// unrun, for the same reason.
WriteQueue& write_queue() { return core::state<WriteQueue>(); }

void report_scores(const StepWrites& w, const std::vector<core::Status>& scored) {
    const TransactionProcessingServices& services = *w.services;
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

core::Task<void> reprice(const StepWrites& w) {
    const TransactionProcessingServices& services = *w.services;
    if (!services.update_cache_price) co_return;
    auto reprice = services.update_cache_price(w.pool, w.mint, w.price);
    auto repriced = co_await std::move(reprice);
    if (!repriced) {
        if (auto held = core::admit_repeated_warning("reprice:" + w.mint + ":" + repriced.error())) {
            LOG.warn("❌ [TX-PROCESSING] Failed to update cache price for token {}: {}{}", core::short_id(w.mint),
                     repriced.error(), core::held_back_note(*held));
        }
    }
}

// The scores of batch[from, to), steps with the same services and pool.
core::Task<void> write_scores(std::vector<StepWrites>& batch, std::size_t from, std::size_t to) {
    const TransactionProcessingServices& services = *batch[from].services;
    if (services.update_transaction_score_batch) {
        std::vector<StepScores> scores;
        scores.reserve(to - from);
        for (std::size_t i = from; i < to; ++i) scores.push_back(StepScores{batch[i].signatures, batch[i].score});
        auto writing = services.update_transaction_score_batch(batch[from].pool, std::move(scores));
        std::vector<std::vector<core::Status>> scored = co_await std::move(writing);
        for (std::size_t i = from; i < to; ++i) {
            const std::size_t at = i - from;
            report_scores(batch[i], at < scored.size() ? scored[at] : std::vector<core::Status>{});
        }
        co_return;
    }
    if (!services.update_transaction_scores) co_return;
    for (std::size_t i = from; i < to; ++i) {
        auto writing = services.update_transaction_scores(batch[i].pool, batch[i].signatures, batch[i].score);
        std::vector<core::Status> scored = co_await std::move(writing);
        report_scores(batch[i], scored);
    }
}

// One batch: the re-prices in the order of the steps, then the scores.
core::Task<void> run_batch(std::vector<StepWrites>& batch) {
    for (const StepWrites& w : batch) {
        auto repricing = reprice(w);
        co_await std::move(repricing);
    }
    for (std::size_t from = 0; from < batch.size();) {
        std::size_t to = from + 1;
        while (to < batch.size() && batch[to].services == batch[from].services && batch[to].pool == batch[from].pool) {
            ++to;
        }
        auto writing = write_scores(batch, from, to);
        co_await std::move(writing);
        from = to;
    }
}

// Runs the queued writes, a batch at a time, until none is left.
core::Task<void> step_writer() {
    struct Ending {
        std::size_t holding = 0;
        bool finished = false;
        ~Ending() {
            if (!finished) write_queue().abandon(holding);
        }
    } ending;
    for (;;) {
        std::vector<StepWrites> batch = write_queue().take(ending.holding);
        ending.holding = batch.size();
        if (batch.empty()) break;
        try {
            auto run = run_batch(batch);
            co_await std::move(run);
        } catch (const std::exception& e) {
            LOG.warn("❌ [TX-PROCESSING] Writes of {} steps ended: {}", batch.size(), e.what());
        }
    }
    ending.finished = true;
}

// Starts the writer as a handler of its own, after the step's: spawned from
// the step, it would run up to its first wait (the re-price, the score
// request) before the step could announce; deferred, it follows on the same
// thread without waking another. A handler dropped unrun (its executor went
// away) drops the queue, as a writer ended unfinished does.
void start_step_writer(const core::Executor& executor) {
    struct Start {
        core::Executor executor;
        bool started = false;
        explicit Start(core::Executor e) : executor(std::move(e)) {}
        Start(Start&& other) noexcept : executor(std::move(other.executor)), started(std::exchange(other.started, true)) {}
        Start(const Start&) = delete;
        Start& operator=(const Start&) = delete;
        Start& operator=(Start&&) = delete;
        ~Start() {
            if (!started) write_queue().abandon(0);
        }
        void operator()() {
            started = true;
            asio::co_spawn(executor, step_writer(), asio::detached);
        }
    };
    asio::defer(executor, Start(executor));
}

// One rebuild and what follows it, for the trades with these signatures.
// `to_page` false: the page hears of the rebuild another way (the radar's
// start sends the whole cache after the trades it held).
core::Task<core::Status> rebuild_and_announce(const std::string& mint, std::vector<std::string> signatures,
                                              const std::shared_ptr<const TransactionProcessingServices>& shared,
                                              bool to_page = true) {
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
    // the record over: the record (with its candle series) is not copied for it.
    auto app = services.app ? services.app() : nullptr;
    std::optional<events::Event> announcement;
    const bool announcing = !runtime::radar_initialization_in_progress().load();
    if (app && announcing && to_page) {
        announcement = events::individual_token_update(token, 0);
    }
    // The trading system hears of the update in-process, never through the
    // event (which pages can emit too), and only once the cache holds it: a
    // sell engine reads the cache right after it subscribes, so an update
    // published before its subscription is in what it reads.
    std::optional<model::LiveTokenData> told;
    if (announcing && token_updates_wanted()) told = token;
    cache::insert_cached_token_mem(mint, std::move(token));
    if (told) tell_token_updated(std::move(*told));

    // Without a pool neither the open trades nor the stored trade can be
    // written; the front end still hears of the new state. The writes are
    // queued, not awaited: the announcement carries the new state either way.
    PoolPtr pool = services.pool ? services.pool() : nullptr;
    if (pool && (services.update_cache_price || services.update_transaction_scores ||
                 services.update_transaction_score_batch)) {
        StepWrites writes{shared, std::move(pool), mint, price, score, std::move(signatures)};
        if (write_queue().queue(std::move(writes))) {
            const auto executor = co_await asio::this_coro::executor;
            start_step_writer(executor);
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
// trade that claimed the token, each later one what arrived meanwhile. A
// rebuild within the interval of the token's last announcement waits for
// the interval's end first. `first_rebuilt`, when given, hears of the end
// of the first rebuild.
core::Task<core::Status> run_steps(StepClaim claim, std::shared_ptr<const TransactionProcessingServices> shared,
                                   std::optional<core::OneshotSender<void>> first_rebuilt = std::nullopt) {
    const std::string& mint = claim.mint();
    Clock& clock = clock_of(*shared);
    core::Status own = core::Status::success();
    for (bool first = true;; first = false) {
        if (!steps_under_way().waiting_or_release(mint, clock.now())) break;
        if (auto due = steps_under_way().next_due(mint, clock.now())) {
            auto pause = clock.sleep_until(*due);
            co_await std::move(pause);
        }
        std::vector<std::string> signatures = steps_under_way().take(mint);
        // A batch's first rebuild goes to the page with the whole cache.
        auto step = rebuild_and_announce(mint, std::move(signatures), shared, !(first && first_rebuilt));
        core::Status done = co_await std::move(step);
        steps_under_way().announced(mint, clock.now());
        if (first) {
            own = std::move(done);
            if (first_rebuilt) first_rebuilt->send();
        }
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
    s.update_transaction_score_batch = [](PoolPtr pool, std::vector<StepScores> steps) {
        return write_score_batch(std::move(pool), std::move(steps));
    };
    s.app = rt.app_handle;
    s.clock = rt.clock;
    s.trade_stored = [](const model::RawTransaction& trade) { cache::trade_windows().add(trade); };
    s.score_written = [](const std::string& mint, const std::string& signature, double score) {
        cache::trade_windows().set_score(mint, signature, score);
    };
    return s;
}

core::Task<core::Status> process_token_transaction(model::RawTransaction transaction, const runtime::Runtime& rt) {
    return process_token_transaction(std::move(transaction), production_transaction_processing_services(rt));
}

namespace {

// Hands the trade to its token's window and queues it for a rebuild; the
// token when the caller is to run its step (none was under way).
std::optional<std::string> take_in(model::RawTransaction& transaction, const TransactionProcessingServices& services) {
    if (services.trade_stored) services.trade_stored(transaction);
    std::string mint = transaction.mint;
    const Clock::time_point now = clock_of(services).now();
    if (!steps_under_way().claim_or_queue(mint, std::move(transaction.signature), now)) return std::nullopt;
    return mint;
}

void log_step_end(std::exception_ptr error, const core::Status&) {
    if (!error) return;  // the step logged its own failures
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        LOG.warn("❌ [TX-PROCESSING] Token step ended: {}", e.what());
    } catch (...) {
        LOG.warn("❌ [TX-PROCESSING] Token step ended: unknown error");
    }
}

}  // namespace

std::optional<core::Task<core::Status>> hand_over_token_transaction(
    model::RawTransaction transaction, std::shared_ptr<const TransactionProcessingServices> services) {
    std::optional<std::string> claimed = take_in(transaction, *services);
    if (!claimed) return std::nullopt;
    return run_steps(StepClaim(std::move(*claimed)), std::move(services));
}

TradeBatch::TradeBatch(std::shared_ptr<const TransactionProcessingServices> services)
    : services_(std::move(services)) {}

TradeBatch::~TradeBatch() {
    for (const auto& mint : claimed_) steps_under_way().release(mint);
}

void TradeBatch::add(model::RawTransaction transaction) {
    ++added_;
    if (std::optional<std::string> claimed = take_in(transaction, *services_)) claimed_.push_back(std::move(*claimed));
}

core::Task<void> TradeBatch::rebuild() {
    const auto executor = co_await asio::this_coro::executor;
    std::vector<core::OneshotReceiver<void>> rebuilt;
    rebuilt.reserve(claimed_.size());
    // From here to the last spawn nothing waits: every claim goes to its step.
    for (std::string& mint : std::exchange(claimed_, {})) {
        auto [sender, receiver] = core::oneshot<void>();
        rebuilt.push_back(std::move(receiver));
        asio::co_spawn(executor, run_steps(StepClaim(std::move(mint)), services_, std::move(sender)), log_step_end);
    }
    for (auto& receiver : rebuilt) (void)co_await receiver.receive();  // a step that ended early dropped its sender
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

std::size_t steps_pending() { return steps_under_way().size() + write_queue().pending(); }

}  // namespace vexarin::radar
