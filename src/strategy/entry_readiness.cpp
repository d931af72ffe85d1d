/*
 * Works out whether the active strategy could buy in the configured data mode and which configured
 * strategies could. It builds each strategy from its key and parameters, asks it for its name, its
 * validity and its need for candles, then derives the missing item and a suggestion. The JSON
 * writers and the shape share one field list, so they cannot drift apart.
 */
#include "strategy/entry_readiness.hpp"

#include <algorithm>

#include "core/fields.hpp"
#include "strategy/entry_needs.hpp"
#include "strategy/strategy_manager.hpp"

namespace vexarin::strategy {
namespace {

using core::field;
using core::Json;
using core::OrderedJson;
using core::Presence;
using core::RecordFields;

const RecordFields<EntryReadiness>& readiness_fields() {
    using R = EntryReadiness;
    static const RecordFields<R> fields("EntryReadiness", {
        field<&R::strategy>("strategy"),
        field<&R::timeframe_mode>("timeframe_mode"),
        field<&R::can_enter>("can_enter"),
        field<&R::missing>("missing", Presence::optional),
        field<&R::ready_strategies>("ready_strategies"),
        field<&R::suggested_strategy>("suggested_strategy", Presence::optional),
    });
    return fields;
}

// Whether a strategy's entry has what it decides on in this data mode.
bool can_enter_in(const TradingStrategy& strategy, model::TimeframeMode mode) {
    // Timeframe mode suits every strategy; any other mode suits only those that do not decide on
    // candles.
    return !entry_needs_candles(strategy) || mode == model::TimeframeMode::timeframe;
}

}  // namespace

EntryReadiness entry_readiness(const model::TradingConfiguration& configuration) {
    EntryReadiness readiness;
    readiness.strategy = configuration.active_strategy;
    readiness.timeframe_mode = configuration.global.timeframe_mode;

    // The strategies as the trading system's start builds them, in ascending
    // order of their keys; the active name is answered by the first that
    // carries it, as the start's registration answers it.
    std::vector<const std::string*> keys;
    // Pointers into the configuration's map avoid copying the keys and stay valid because the map
    // is not changed during the call.
    keys.reserve(configuration.strategies.size());
    for (const auto& entry : configuration.strategies) keys.push_back(&entry.first);
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });

    // The stored name is put in canonical form because it is compared with the names the
    // strategies report, not with the configuration keys.
    const std::string_view active_name = canonical_strategy_name(configuration.active_strategy);
    std::shared_ptr<TradingStrategy> active;
    bool refused = false;
    auto& ready = readiness.ready_strategies;
    for (const std::string* key : keys) {
        auto strategy = make_strategy(*key, configuration.strategies.at(*key));
        if (!strategy) continue;
        // One refused set of parameters stops the whole registration.
        if (!strategy->validate_config()) refused = true;
        const std::string name(strategy->name());
        if (!active && name == active_name) active = strategy;
        // Two keys may build strategies that report the same name, so a name already listed is
        // skipped.
        if (can_enter_in(*strategy, readiness.timeframe_mode) && std::find(ready.begin(), ready.end(), name) == ready.end()) {
            ready.push_back(name);
        }
    }
    // Has to run before the suggestion is chosen: one refused strategy leaves no ready names, no
    // suggestion and "strategy" as the missing item, even if the active one was valid.
    if (refused) {
        ready.clear();
        active = nullptr;
    }
    // The loop ran in key order, which need not be the order of the reported names.
    std::sort(ready.begin(), ready.end());
    if (std::find(ready.begin(), ready.end(), model::STRATEGY_SCORE) != ready.end()) {
        readiness.suggested_strategy = std::string(model::STRATEGY_SCORE);
    } else if (!ready.empty()) {
        readiness.suggested_strategy = ready.front();
    }

    // can_enter starts out true, so only the two failing cases are written. An active strategy
    // that needs candles in live mode ends with "candles", while the ready list and suggestion may
    // still name others.
    if (!active) {
        readiness.can_enter = false;
        readiness.missing = "strategy";
    } else if (!can_enter_in(*active, readiness.timeframe_mode)) {
        readiness.can_enter = false;
        readiness.missing = "candles";
    }
    return readiness;
}

void to_json(Json& j, const EntryReadiness& readiness) { j = core::write_fields<Json>(readiness, readiness_fields()); }
void to_json(OrderedJson& j, const EntryReadiness& readiness) {
    j = core::write_fields<OrderedJson>(readiness, readiness_fields());
}

const core::RecordShape& entry_readiness_shape() { return readiness_fields().shape; }

}  // namespace vexarin::strategy
