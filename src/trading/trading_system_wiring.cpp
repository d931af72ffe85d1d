/*
 * Binds the trading system's service structs to the runtime, the pool, the caches, the strategies
 * and the caller's plugs, then runs the start-up sequence. The builders nest: the system services
 * hold a function that builds the buy engine's services, which build the ranking services and the
 * buy pipeline, so a scan leads from ranked mints to buy signals. The lambdas capture by value and
 * so do not depend on the builder's arguments staying alive. bring_up_trading_system has a fixed
 * order: load the configuration, install the system, fill the configuration cache, start, poll.
 */
#include "trading/trading_system_wiring.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "cache/mem_cache.hpp"
#include "cache/token_rebuild.hpp"
#include "cache/trading_bridge.hpp"
#include "core/log.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/token_jobs.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "radar/token_update_seam.hpp"
#include "shell/app_handle.hpp"
#include "strategy/buy_cooldown.hpp"
#include "strategy/config_cache.hpp"
#include "strategy/config_cache_access.hpp"
#include "strategy/rug_anticipator.hpp"
#include "strategy/strategy_text.hpp"
#include "trading/buy_in_flight.hpp"
#include "trading/buy_prefilter.hpp"
#include "trading/ranking_diagnostic.hpp"
#include "trading/token_check_jobs.hpp"

namespace vexarin::trading {
namespace {

using core::Result;
using core::Status;
using TradeList = std::vector<model::TradeRecord>;

// Install and start failures go to this target, while the configuration cache's warning goes to
// the one below: a log filter must admit both to show the whole start-up.
const core::Logger APP_LOG{"vexarin::trading::trading_system_wiring"};
const core::Logger LOG{"vexarin::trading::trading_system"};

// The shared answer of the database lambdas here that find a null pool, except stored_mints, which
// answers with DATABASE_NOT_AVAILABLE.
constexpr std::string_view kNoPool = "Database pool not available";

// The bus as the radar's listener: every rebuilt token becomes one update.
class BusFeed final : public radar::TokenUpdateListener {
public:
    BusFeed(std::shared_ptr<PriceUpdateBus> bus, std::function<std::int64_t()> now_millis)
        : bus_(std::move(bus)), now_millis_(std::move(now_millis)) {}
    bool wants_updates() const override { return bus_->wants_updates(); }
    void token_updated(model::LiveTokenData token) override {
        // An empty std::function throws when called, so a feed built without a time source stamps
        // its updates 0 instead.
        bus_->publish(price_update_from_token(std::move(token), now_millis_ ? now_millis_() : 0));
    }

private:
    std::shared_ptr<PriceUpdateBus> bus_;
    std::function<std::int64_t()> now_millis_;
};

}  // namespace

// Fills in what one buy decision needs, a plug winning over the built-in where both exist. The buy
// engine's wiring runs this twice, once through the ranking services and once for its own
// pipeline, so a change here reaches both.
BuySignalServices production_buy_signal_services(const runtime::Runtime& rt, const EngineParts& parts,
                                                 const TradingPlugs& plugs) {
    BuySignalServices s;
    s.trading_config = strategy::config_cache_access(rt);
    s.config = parts.config;
    // The manager must be set by the time a token is judged, since it is dereferenced here; the
    // pool is handed on as it is, null included.
    s.should_buy = [manager = parts.manager, pool = parts.pool](const model::LiveTokenData& token) {
        return manager->should_buy(token, pool);
    };
    // The captures of a coroutine lambda stay in the closure, not in the coroutine's frame, so the
    // services that hold this function must outlive the task's last use of pool. The same holds
    // for the other coroutine lambdas below.
    s.open_trades = [pool = parts.pool]() -> core::Task<Result<TradeList>> {
        if (!pool) co_return core::make_error(std::string(kNoPool));
        auto task = pool->request(database_pool::GetAllOpenTrades{});
        co_return co_await std::move(task);
    };
    // The mint comes by value, so the task owns its text while it is suspended.
    s.trades_for_token = [pool = parts.pool](std::string mint) -> core::Task<Result<TradeList>> {
        if (!pool) co_return core::make_error(std::string(kNoPool));
        co_return co_await database_pool::get_cached_trades_for_token(*pool, std::move(mint));
    };
    s.analyze_rug = plugs.analyze_rug;
    if (!s.analyze_rug) {
        s.analyze_rug = [pool = parts.pool](std::string mint) -> core::Task<Result<RugVerdict>> {
            if (!pool) co_return core::make_error(std::string(kNoPool));
            auto analysis = co_await strategy::analyze_token_for_rug(*pool, std::move(mint));
            if (!analysis) co_return analysis.take_error();
            // Of the whole analysis only the score and the reasons go on to the pipeline.
            co_return RugVerdict{analysis->rug_score, std::move(analysis->reasons)};
        };
    }
    s.available_sol = plugs.available_sol;
    // A null application handle or a std::exception from emit becomes a failed Status, so the
    // caller has one kind of failure to handle. Anything thrown that is not a std::exception still
    // passes through.
    s.emit = [app = parts.app](std::string_view event, const core::Json& payload) -> Status {
        if (!app) return Status::failure("no application handle");
        try {
            app->emit(event, payload);
        } catch (const std::exception& e) {
            return Status::failure(e.what());
        }
        return Status::success();
    };
    // Wrapped only when the plug is set: a lambda around an empty function would look like a
    // working buy execution and throw when called.
    if (plugs.execute_buy) {
        // The buy gets a reference to this closure's own copy of parts, so the closure must live
        // until the returned task is done with it.
        s.execute_buy = [execute = plugs.execute_buy, parts](BuyOrder order) { return execute(std::move(order), parts); };
    }
    // A buy waits for its swap on a task of its own: the scan goes on.
    s.buy_executor = rt.executor;
    s.now_millis = rt.now_millis;
    s.clock = rt.clock;
    return s;
}

RankingServices production_ranking_services(const runtime::Runtime& rt, const EngineParts& parts,
                                            const TradingPlugs& plugs) {
    RankingServices s;
    s.ranked_tokens = [] {
        // Only candidates leave the index: the scan visits nothing below the floor.
        std::vector<cache::CachedTokenScore> scores = cache::ranked_cached_scores_from(RANKING_SCORE_FLOOR);
        std::vector<RankedToken> ranked;
        ranked.reserve(scores.size());
        // The slot travels with the mint because the early refusal in the buy engine's scan looks
        // the indexed figures up by both.
        for (auto& entry : scores) ranked.push_back(RankedToken{std::move(entry.mint), entry.score, entry.index_slot});
        return ranked;
    };
    s.cached_token = [](const std::string& mint) { return cache::get_cached_token_mem(mint); };
    s.can_attempt_buy = plugs.can_attempt_buy;
    if (!s.can_attempt_buy) {
        // strategy::buy_tracker() is called once, when the services are built; later checks go
        // through the tracker it returned.
        s.can_attempt_buy = [tracker = strategy::buy_tracker()](const std::string& mint) { return tracker->check(mint); };
    }
    s.open_trades_count = [pool = parts.pool]() -> core::Task<Result<std::int32_t>> {
        if (!pool) co_return core::make_error(std::string(kNoPool));
        // The buys under way first, as the pipeline counts them.
        const auto under_way = static_cast<std::int32_t>(buys_in_flight().committed_besides({}).count);
        // The order matters. With 3 stored trades and 1 buy under way, a buy stored between the
        // two reads gives 1 + 4 = 5, a passing overcount. Reading the database first could give 3
        // + 0 = 3 and miss the new trade.
        auto counting = database_pool::get_open_trades_count(*pool);
        Result<std::int32_t> counted = co_await std::move(counting);
        // A failed count is passed on as an error, so that the buys under way are not mistaken for
        // the total.
        if (!counted) co_return counted;
        co_return *counted + under_way;
    };
    // Shared, so that copies of the ranking services use one pipeline object, which lives as long
    // as the last closure that holds it.
    auto pipeline = std::make_shared<const BuySignalServices>(production_buy_signal_services(rt, parts, plugs));
    s.process_buy_signal = [pipeline](model::LiveTokenData token) { return process_buy_signal(*pipeline, std::move(token)); };
    s.candle_diagnostic = [pool = parts.pool, config = parts.config, clock = rt.clock](model::LiveTokenData token) {
        return log_all_candles_with_indicators(pool, config, std::move(token), *clock);
    };
    // Each scan copies the ranking services, but the copies point to this one notice, so what it
    // remembers carries over from scan to scan.
    s.off_notice = std::make_shared<TradingOffNotice>();
    return s;
}

// Builds two sets of services as templates for the scans. The ranking services already carry a
// pipeline of their own, used when no fresh configuration is at hand; the separate pipeline here
// is copied and given the scan's configuration.
BuyEngineServices production_buy_engine_services(const runtime::Runtime& rt, const EngineParts& parts,
                                                 const TradingPlugs& plugs) {
    BuyEngineServices s;
    s.trading_config = strategy::config_cache_access(rt);
    auto ranking = std::make_shared<const RankingServices>(production_ranking_services(rt, parts, plugs));
    auto pipeline = std::make_shared<const BuySignalServices>(production_buy_signal_services(rt, parts, plugs));
    s.scan = [rt, ranking, pipeline, manager = parts.manager]() -> core::Task<Status> {
        // The configuration is read once per scan and shared by its
        // candidates; when the cache fails, each candidate takes the
        // pipeline's own road (the cache, then the engine's copy).
        auto fresh = co_await strategy::get_fresh_trading_config(rt);
        // A copy for this scan alone: the overrides set on it below end with the scan and leave
        // the shared ranking services unchanged.
        RankingServices scan = *ranking;
        if (fresh) scan.trading_enabled = fresh->global.trading_enabled;
        // Without a fresh configuration the scan runs on the shared pipeline, with no scan_config
        // and no early refusal.
        if (!fresh || !scan.trading_enabled) {
            auto scanning = process_all_tokens_by_priority(scan);
            co_return co_await std::move(scanning);
        }
        auto scan_pipeline = std::make_shared<BuySignalServices>(*pipeline);
        // The configuration moves out of fresh here, so the code below must read it through
        // scan_config, as the early refusal does.
        scan_pipeline->scan_config = std::make_shared<const model::TradingConfiguration>(std::move(*fresh));
        // Replaces the ranking services' own pipeline, so that the candidates of this scan are
        // judged on the same configuration object.
        scan.process_buy_signal = [scan_pipeline](model::LiveTokenData token) {
            return process_buy_signal(*scan_pipeline, std::move(token));
        };
        // The first checks and the active strategy's entry gate, on the
        // figures the score index holds of each candidate's current record:
        // a candidate they refuse is never copied.
        if (manager) {
            // The initialisers in the capture run once per scan, so entry_gate() is asked once and
            // not for each candidate.
            scan.early_refusal = [config = scan_pipeline->scan_config, gate = manager->entry_gate(),
                                  now = scan_pipeline->now_millis](const RankedToken& candidate) -> std::optional<EarlyRefusal> {
                const std::optional<cache::IndexedFigures> figures =
                    cache::indexed_figures(candidate.mint, candidate.index_slot);
                // An empty answer means "not refused". A mint without figures at that slot is
                // therefore left to the later checks, not turned away.
                if (!figures) return std::nullopt;
                const TokenFigures seen{figures->score, figures->market_cap, figures->last_transaction};
                auto refused = early_refusal(config->global, gate, candidate.mint, seen, now);
                if (!refused) return std::nullopt;
                return EarlyRefusal{std::move(refused->line)};
            };
        }
        // Awaited here to its end, which keeps scan, a local of this coroutine's frame, alive for
        // the whole run.
        auto scanning = process_all_tokens_by_priority(scan);
        co_return co_await std::move(scanning);
    };
    s.stored_mints = [pool = parts.pool]() -> core::Task<core::Result<std::vector<std::string>>> {
        if (!pool) co_return core::Result<std::vector<std::string>>::failure(std::string(database_pool::DATABASE_NOT_AVAILABLE));
        auto listing = pool->request(database_pool::ListMetadataMints{});
        co_return co_await std::move(listing);
    };
    s.subscribe_to_token = plugs.subscribe_to_token;
    s.now_millis = rt.now_millis;
    s.clock = rt.clock;
    s.executor = rt.executor;
    return s;
}

TradingSystemServices production_trading_system_services(const runtime::Runtime& rt, TradingPlugs plugs) {
    TradingSystemServices s;
    // Read once: open_trades and token_in_metadata keep this handle, null included, while
    // trade_by_id asks the runtime again at each call.
    s.pool = rt.current_pool();
    // A function and not a finished struct, because the engine parts come from the trading system
    // only later. It keeps its own copies of rt and plugs until then.
    s.buy_engine_services = [rt, plugs](const EngineParts& parts) {
        return production_buy_engine_services(rt, parts, plugs);
    };
    s.open_trades = [pool = s.pool]() -> core::Task<Result<TradeList>> {
        if (!pool) co_return core::make_error(std::string(kNoPool));
        // A different job from the one behind the pipeline's open_trades, so a change to either
        // query does not reach the other.
        auto task = pool->request(database_pool::GetOpenTradesForCache{});
        co_return co_await std::move(task);
    };
    s.token_in_metadata = [pool = s.pool](std::string mint) -> core::Task<Result<bool>> {
        if (!pool) co_return core::make_error(std::string(kNoPool));
        auto task = pool->request(jobs::CheckTokenExistsInMetadata{std::move(mint)});
        co_return co_await std::move(task);
    };
    s.cache_token = [rt](std::string mint) { return cache::get_or_calculate_token_mem(std::move(mint), rt); };
    s.spawn_sell_engine = plugs.spawn_sell_engine;
    s.hold_open_swaps = plugs.hold_open_swaps;
    s.trade_by_id = [rt](std::string trade_id) -> core::Task<Result<std::optional<model::TradeRecord>>> {
        // The registered pool at the time of the sweep; none: nothing is read.
        auto pool = rt.current_pool();
        if (!pool) co_return core::make_error(std::string(kNoPool));
        auto task = pool->request(database_pool::GetTradeById{std::move(trade_id)});
        co_return co_await std::move(task);
    };
    s.start_trading_bridge = [rt] {
        cache::CacheTradingBridgeServices bridge;
        bridge.clock = rt.clock;
        bridge.now_millis = rt.now_millis;
        // Logs its own success, or the warning when it runs already.
        (void)cache::initialize_cache_trading_bridge(rt.executor, bridge);
    };
    // The listener holds a share of the bus, so the bus lives at least as long as the listener
    // does.
    s.feed_price_bus = [now = rt.now_millis](std::shared_ptr<PriceUpdateBus> bus) {
        radar::set_token_update_listener(std::make_shared<BusFeed>(std::move(bus), now));
    };
    s.now_millis = rt.now_millis;
    s.clock = rt.clock;
    s.executor = rt.executor;
    return s;
}

// The parameters are values because the coroutine suspends and may outlast its caller's variables.
// Failures weigh differently: an unreadable configuration gives way to the default, a failed
// install ends the start-up, a failed cache is only a warning, and a failed start is logged but
// still followed by the poll.
core::Task<void> bring_up_trading_system(runtime::Runtime rt, runtime::AppHandlePtr app, TradingPlugs plugs) {
    model::TradingConfiguration config;
    auto pool = rt.current_pool();
    // Starts out as an error, so that a missing pool and a failed read take the same branch below.
    Result<model::TradingConfiguration> stored = core::make_error(std::string(kNoPool));
    if (pool) stored = co_await database_pool::get_trading_configuration_struct(*pool);
    if (stored) {
        config = std::move(*stored);
        strategy::console_line("✅ [APP-INIT] Loaded trading config from database with active strategy: {}",
                               config.active_strategy);
    } else {
        strategy::console_line("⚠️ [APP-INIT] Failed to load config from DB ({}), using default", stored.error());
    }

    // Copied out before plugs is moved into the services by the next statement; afterwards the
    // member could no longer be relied on.
    const std::function<void()> poll_open_swaps = plugs.poll_open_swaps;
    // When this fails, nothing below runs, the poll of the open swaps included.
    auto installed = initialize_trading_system(production_trading_system_services(rt, std::move(plugs)),
                                               std::move(config));
    if (!installed) {
        APP_LOG.error("Failed to initialize trading system: {}", installed.error());
        co_return;
    }
    // The settings commands invalidate this cache after every change; from
    // here on the engines read the configuration through it.
    auto cache_task = strategy::initialize_config_cache(rt);
    if (auto cached = co_await std::move(cache_task); !cached) {
        LOG.warn(" [TRADING-SYSTEM] Failed to initialize config cache: {} - continuing with direct DB access",
                 cached.error());
    }
    auto start_task = start_trading_system(std::move(app), *rt.clock);
    if (auto started = co_await std::move(start_task); !started) {
        APP_LOG.error("Failed to start trading system: {}", started.error());
    }
    // Whatever the start did: what it held is polled all the same.
    if (poll_open_swaps) poll_open_swaps();
}

}  // namespace vexarin::trading
