/*
 * Builds strategy objects from the configuration, publishes them as one immutable set, and passes
 * buy and sell questions to the active one. A registration collects its new set from objects of
 * the current set whose key and parameters are unchanged and from newly built ones, and swaps the
 * pointer only after each has passed validation. Questions take a snapshot, look the active
 * strategy up by its canonical name and await its answer outside the mutex. Until the first
 * registration the set is empty, so they answer no.
 */
#include "strategy/strategy_manager.hpp"

#include <algorithm>
#include <utility>

#include "core/log.hpp"
#include "strategy/bollinger_strategy.hpp"
#include "strategy/degen_strategy.hpp"
#include "strategy/entry_needs.hpp"
#include "strategy/live_record_strategies.hpp"
#include "strategy/score_strategy.hpp"
#include "strategy/strategy_text.hpp"

namespace vexarin::strategy {
namespace {

const core::Logger LOG{"vexarin::strategy::strategy_manager"};

constexpr std::string_view LEGACY_BOLLINGER = "macd_score";

// One strategy object for a map entry, or null for a key no strategy has.
// Building says nothing: the registration logs what it registers.
std::shared_ptr<TradingStrategy> build_strategy(const std::string& key, const model::StrategyParameters& params,
                                                const std::function<std::int64_t()>& now_millis) {
    if (key == model::STRATEGY_SCORE) {
        const double entry = custom_number(params.custom_params, "score_entry_threshold",
                                           ScoreStrategy::DEFAULT_ENTRY_THRESHOLD);
        const double mcap = custom_number(params.custom_params, "mcap_min_usd", ScoreStrategy::DEFAULT_MCAP_MIN_USD);
        const double retrace =
            custom_number(params.custom_params, "exit_retrace_pct", ScoreStrategy::DEFAULT_EXIT_RETRACE_PCT);
        return std::make_shared<ScoreStrategy>(entry, mcap, retrace);
    }
    if (key == model::STRATEGY_DEGEN) {
        return std::make_shared<DegenStrategy>(now_millis);
    }
    if (key == model::STRATEGY_BOLLINGER || key == LEGACY_BOLLINGER) {
        return std::make_shared<MacdScoreStrategy>(params);
    }
    if (key == model::STRATEGY_RSI) return std::make_shared<RsiStrategy>(params);
    if (key == model::STRATEGY_MOMENTUM) return std::make_shared<MomentumStrategy>(params);
    if (key == model::STRATEGY_SCALPING) return std::make_shared<ScalpingStrategy>(params);
    return nullptr;
}

// The strategy of `set` built from the same key and parameters, or null.
std::shared_ptr<TradingStrategy> registered_with(const StrategySet& set, const std::string& key,
                                                 const model::StrategyParameters& params) {
    // Relies on both vectors having the same order. A changed parameter finds no match: with a
    // retrace of 12 where 10 was registered, the caller builds a new score strategy, whose token
    // memory starts empty.
    for (std::size_t i = 0; i < set.sources.size() && i < set.strategies.size(); ++i) {
        if (set.sources[i].first == key && set.sources[i].second == params) return set.strategies[i];
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<TradingStrategy> make_strategy(const std::string& key, const model::StrategyParameters& params) {
    return build_strategy(key, params, [] { return core::now_millis(); });
}

// The result may view the argument's characters, so the argument must outlive it.
std::string_view canonical_strategy_name(std::string_view name) {
    return name == LEGACY_BOLLINGER ? model::STRATEGY_BOLLINGER : name;
}

std::shared_ptr<TradingStrategy> StrategySet::active() const {
    const std::string_view wanted = canonical_strategy_name(active_strategy);
    // Compares names, not keys, and takes the first match: with both "bollinger" and "macd_score"
    // registered, the active name "macd_score" finds the object built from the "bollinger" entry.
    for (const auto& strategy : strategies) {
        if (strategy->name() == wanted) return strategy;
    }
    return nullptr;
}

// Builds a strategy only to validate it and drops it again; the registered set is not touched.
core::Status check_strategy_parameters(const std::string& name, const model::StrategyParameters& params) {
    // Unknown names are skipped at registration, so they cannot fail it.
    auto strategy = make_strategy(name, params);
    if (!strategy) return core::Status::success();
    return strategy->validate_config();
}

// Starts with an empty set rather than a null pointer, so that snapshot() can be dereferenced
// before the first registration.
StrategyManager::StrategyManager(PoolPtr pool, std::function<std::int64_t()> now_millis)
    : pool_(std::move(pool)), now_millis_(std::move(now_millis)), set_(std::make_shared<const StrategySet>()) {}

core::Status StrategyManager::initialize_from_config(const model::TradingConfiguration& config) {
    // The map has no order of its own; registering by key keeps the
    // first-match rule reproducible ("bollinger" before "macd_score").
    std::vector<const std::string*> keys;
    keys.reserve(config.strategies.size());
    for (const auto& entry : config.strategies) keys.push_back(&entry.first);
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });

    // Held until the function returns, so the old set's objects can be reused below and, unless
    // another registration came between, are not destroyed under the mutex at the swap.
    const auto current = snapshot();
    auto next = std::make_shared<StrategySet>();
    for (const std::string* key : keys) {
        const model::StrategyParameters& params = config.strategies.at(*key);
        auto strategy = registered_with(*current, *key, params);
        if (!strategy) strategy = build_strategy(*key, params, now_millis_);
        if (!strategy) {
            LOG.warn("⚠️ Unknown strategy type: {}", *key);
            continue;
        }
        // Reused objects are validated again too. Returning here drops the unpublished set, so
        // questions go on with the previous one.
        if (auto valid = strategy->validate_config(); !valid) {
            if (strategy->name() == model::STRATEGY_BOLLINGER) {
                LOG.error("❌ Failed to validate Bollinger strategy config: {}", valid.error());
            } else {
                LOG.error("❌ Failed to validate {} strategy config: {}", strategy->name(), valid.error());
            }
            return valid;
        }
        if (const auto* score = dynamic_cast<const ScoreStrategy*>(strategy.get())) {
            LOG.info("🎯 Registered strategy: score (entry: {}, mcap: ${}, retrace: {}%)", num(score->entry_threshold()),
                     num(score->mcap_min_usd()), num(score->exit_retrace_pct()));
        } else if (strategy->name() == model::STRATEGY_DEGEN) {
            LOG.info("🎲 Registered strategy: degen (Bollinger momentum)");
        } else if (strategy->name() == model::STRATEGY_BOLLINGER) {
            LOG.info("✅ Registered strategy: bollinger (legacy name: macd_score)");
        } else {
            LOG.info("✅ Registered strategy: {}", strategy->name());
        }
        // Moved only after the logging above has used it. Both vectors grow together, which keeps
        // their indexes in step for registered_with.
        next->strategies.push_back(std::move(strategy));
        next->sources.emplace_back(*key, params);
    }
    // Not checked against the registered names: a name that no strategy carries is accepted, and
    // buy and sell questions then answer no.
    next->active_strategy = config.active_strategy;
    {
        std::lock_guard lock(mutex_);
        set_ = std::move(next);
    }
    LOG.info("✅ Active strategy set to: {}", config.active_strategy);
    return core::Status::success();
}

std::shared_ptr<const StrategySet> StrategyManager::snapshot() const {
    std::lock_guard lock(mutex_);
    return set_;
}

core::Task<core::Result<BuyDecision>> StrategyManager::should_buy(const model::LiveTokenData& token,
                                                                  PoolPtr pool) const {
    // The snapshot and the strategy pointer stay in the coroutine frame, so a registration during
    // the awaits cannot destroy the strategy. The token is held by reference and must live until
    // the task ends.
    const auto set = snapshot();
    const auto strategy = set->active();
    if (!strategy) {
        console_line("⚠️ Active strategy '{}' not found, defaulting to NO BUY", canonical_strategy_name(set->active_strategy));
        co_return BuyDecision{};
    }
    // This class can hand over the candles and indicators it decided on, so it is asked through
    // its own method instead of should_enter.
    if (auto* bollinger = dynamic_cast<MacdScoreStrategy*>(strategy.get())) {
        auto task = bollinger->should_enter_with_data(token, std::move(pool));
        EntryWithData answer = co_await std::move(task);
        co_return BuyDecision{answer.buy, std::move(answer.candles), std::move(answer.indicators)};
    }
    auto task = strategy->should_enter(token, std::move(pool));
    auto answer = co_await std::move(task);
    if (!answer) co_return answer.take_error();
    co_return BuyDecision{*answer, std::nullopt, std::nullopt};
}

std::optional<EntryGate> StrategyManager::entry_gate() const {
    const auto strategy = snapshot()->active();
    if (!strategy) return std::nullopt;
    return strategy->entry_gate();
}

// Differs from should_buy in using the manager's own pool; the token must likewise outlive the
// task.
core::Task<core::Result<ExitDecision>> StrategyManager::should_sell(const model::LiveTokenData& token, double pnl_pct,
                                                                    double peak_pnl_pct) const {
    const auto set = snapshot();
    const auto strategy = set->active();
    if (!strategy) {
        LOG.warn("⚠️ Active strategy '{}' not found, defaulting to NO SELL", canonical_strategy_name(set->active_strategy));
        co_return ExitDecision{};
    }
    auto task = strategy->should_exit(token, pool_, pnl_pct, peak_pnl_pct);
    co_return co_await std::move(task);
}

}  // namespace vexarin::strategy
