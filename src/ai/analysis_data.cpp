// get_ai_analysis_data: the closed trades of a period with the strategies that
// made them and the global settings, as one document for the prompt.
#include <set>
#include <utility>

#include "ai/advisor.hpp"
#include "core/wall_clock.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "model/trade_state.hpp"
#include "strategy/strategy_config_jobs.hpp"

namespace vexarin::ai {
namespace {

// 24 x 60 x 60 x 1000 milliseconds, the unit of the trades' open and close dates.
constexpr std::int64_t kDayMs = 86'400'000;
// The largest period that filters; analysed_trades applies no cutoff to a longer one.
constexpr std::uint32_t kLongestPeriodDays = 365;

using core::Json;
using core::json_number;

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Missing text and text that does not parse both give null. The record keeps the raw text beside
// this value, so an unreadable snapshot can still be told from an absent one.
Json parsed_snapshot(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    auto parsed = core::parse_json(*text);
    return parsed ? std::move(*parsed) : Json(nullptr);
}

// Upper bounds are inclusive: 0.05 SOL is small, 0.2 is medium, 0.21 is large.
const char* size_category(double amount_sol) {
    if (amount_sol <= 0.05) return "small";
    if (amount_sol <= 0.2) return "medium";
    return "large";
}

// Each bound belongs to the class below it: 50 is moderate_profit, 0 is small_loss, -10 is
// moderate_loss and -50 is high_loss. A break-even trade is thus a small_loss here although
// is_loser is false for it.
const char* profit_category(double pct) {
    if (pct > 50) return "high_profit";
    if (pct > 10) return "moderate_profit";
    if (pct > 0) return "small_profit";
    if (pct > -10) return "small_loss";
    if (pct > -50) return "moderate_loss";
    return "high_loss";
}

// Each bound belongs to the longer class: exactly 5 minutes is short and exactly 480 is very_long.
const char* duration_category(double minutes) {
    if (minutes < 5) return "very_short";
    if (minutes < 30) return "short";
    if (minutes < 120) return "medium";
    if (minutes < 480) return "long";
    return "very_long";
}

// Flattens one trade into the record that trade_statistics and any_set later read back by key, so
// renaming a key here means changing it there too. Absent optional values are written as null
// rather than left out, except the strategy, which becomes "manual".
Json trade_record(const model::TradeRecord& t) {
    // Milliseconds to minutes: 5,400,000 ms is 90 minutes, so 1.5 hours and the class medium.
    // Without a close date the duration is 0, which falls into very_short.
    const double minutes = t.close_date ? static_cast<double>(*t.close_date - t.open_date) / 60000.0 : 0.0;
    // The guard avoids a division by zero for a trade with no amount. A gain of 0.03 SOL on 0.2
    // SOL gives 15 percent, so moderate_profit.
    const double pnl_pct = t.amount_sol > 0 ? t.pnl / t.amount_sol * 100.0 : 0.0;
    Json r = Json::object();
    r["id"] = t.id;
    r["token_address"] = t.mint;
    r["symbol"] = t.symbol;
    r["name"] = t.name;
    r["strategy"] = t.strategy ? *t.strategy : std::string("manual");
    r["auto"] = t.is_auto;
    r["open_date"] = t.open_date;
    r["close_date"] = t.close_date ? Json(*t.close_date) : Json(nullptr);
    r["duration_minutes"] = json_number(minutes);
    r["duration_hours"] = json_number(minutes / 60.0);
    r["buy_amount_sol"] = json_number(t.amount_sol);
    // Derived, not stored: the stake plus pnl, so 0.2 SOL with a pnl of 0.03 shows 0.23. It uses
    // pnl, not net_pnl.
    r["sell_amount_sol"] = json_number(t.amount_sol + t.pnl);
    r["pnl"] = json_number(t.pnl);
    r["pnl_percentage"] = json_number(pnl_pct);
    // A pnl of exactly 0 sets neither flag, so winners and losers need not add up to the number of
    // trades.
    r["is_winner"] = t.pnl > 0;
    r["is_loser"] = t.pnl < 0;
    r["trade_size_category"] = size_category(t.amount_sol);
    r["profit_category"] = profit_category(pnl_pct);
    r["duration_category"] = duration_category(minutes);
    r["buy_snapshot"] = optional_text(t.buy_snapshot);
    r["sell_snapshot"] = optional_text(t.sell_snapshot);
    r["buy_snapshot_parsed"] = parsed_snapshot(t.buy_snapshot);
    r["sell_snapshot_parsed"] = parsed_snapshot(t.sell_snapshot);
    r["stop_loss_triggered"] = false;
    r["take_profit_triggered"] = false;
    r["manual_exit"] = !t.is_auto;
    r["fees_breakdown"] = {{"buy_fees", optional_text(t.buy_fees_breakdown)},
                           {"sell_fees", optional_text(t.sell_fees_breakdown)}};
    r["effective_prices"] = {{"buy_price", json_number(t.effective_buy_price)},
                             {"sell_price", json_number(t.effective_sell_price)}};
    r["total_fees_sol"] = json_number(t.total_fees_sol);
    r["net_pnl"] = json_number(t.net_pnl);
    return r;
}

Json strategy_record(const std::string& name, const model::StrategyParameters& params) {
    Json r = Json::object();
    r["name"] = name;
    r["entry_threshold"] = json_number(params.entry_threshold);
    r["description"] = "Strategy configuration for " + name;
    // Custom parameters appear twice, nested under custom_parameters and copied to the top level.
    // The copy comes last, so a parameter called "name" or "description" replaces the value set
    // above. Parameters that are not an object are left out, and the record then has no
    // custom_parameters member.
    if (params.custom_params.is_object()) {
        r["custom_parameters"] = params.custom_params;
        for (const auto& [key, value] : params.custom_params.items()) r[key] = value;
    }
    return r;
}

Json global_config(const model::GlobalTradingConfig& g) {
    // Built first, in the order of the configured steps, and moved into take_profit at the end.
    Json steps = Json::array();
    for (const auto& step : g.take_profit.steps) {
        steps.push_back({{"profit_pct", json_number(step.profit_pct)},
                         {"sell_percentage", json_number(step.sell_percentage)}});
    }
    Json r = Json::object();
    r["buy_amount_sol"] = json_number(g.buy_amount_sol);
    r["max_trades_per_token"] = g.max_trades_per_token;
    r["max_concurrent_trades"] = g.max_concurrent_trades;
    r["stop_loss_pct"] = json_number(g.stop_loss_pct);
    r["trading_mode"] = g.trading_mode;
    r["execution_mode"] = g.execution_mode;
    r["trading_enabled"] = g.trading_enabled;
    r["max_age_minutes"] = json_number(g.max_age_minutes);
    r["max_total_sol_at_risk"] = json_number(g.max_total_sol_at_risk);
    r["trailing_stop_enabled"] = g.trailing_stop_enabled;
    r["trailing_retrace_pct"] = json_number(g.trailing_retrace_pct);
    r["min_trailing_protection"] = json_number(g.min_trailing_protection);
    r["min_profit_for_trailing"] = json_number(g.min_profit_for_trailing);
    r["score_exit_enabled"] = g.score_exit_enabled;
    r["score_exit_threshold"] = json_number(g.score_exit_threshold);
    r["priority_fee_sol"] = json_number(g.priority_fee_sol);
    r["network_fee_sol"] = json_number(g.network_fee_sol);
    r["slippage_percentage"] = json_number(g.slippage_percentage);
    r["take_profit"] = {{"mode", g.take_profit.mode},
                        {"sell_all_at_pct", json_number(g.take_profit.sell_all_at_pct)},
                        {"steps", std::move(steps)}};
    return r;
}

double number_or_zero(const Json& record, std::string_view key) { return core::get_f64(record, key).value_or(0.0); }
bool flag(const Json& record, std::string_view key) { return core::get_bool(record, key).value_or(false); }

// Sums over the finished JSON records rather than the trades. A missing number adds 0 and a
// missing flag counts as false, so an incomplete record still counts in total_trades and in the
// averages' divisor.
Json trade_statistics(const Json& trades) {
    std::int64_t winners = 0, losers = 0, autos = 0, manuals = 0;
    double minutes = 0, volume = 0, pnl = 0;
    for (const auto& t : trades) {
        winners += flag(t, "is_winner");
        losers += flag(t, "is_loser");
        const auto is_auto = core::get_bool(t, "auto");
        autos += is_auto.value_or(false);
        // Manual needs the flag to be present and false; a record without it counts as neither
        // automatic nor manual.
        manuals += is_auto.has_value() && !*is_auto;
        minutes += number_or_zero(t, "duration_minutes");
        volume += number_or_zero(t, "buy_amount_sol");
        pnl += number_or_zero(t, "pnl");
    }
    const auto n = static_cast<std::int64_t>(trades.size());
    return {{"total_trades", n},
            {"winning_trades", winners},
            {"losing_trades", losers},
            {"auto_trades", autos},
            {"manual_trades", manuals},
            {"avg_duration_minutes", json_number(n ? minutes / static_cast<double>(n) : 0.0)},
            {"avg_trade_size_sol", json_number(n ? volume / static_cast<double>(n) : 0.0)},
            {"total_volume_traded_sol", json_number(volume)},
            {"total_pnl_sol", json_number(pnl)}};
}

// True at the first record whose value is not null. Presence alone would prove nothing, since
// trade_record writes these keys with null when there is no text. With an inner key, the value one
// level down is tested instead.
bool any_set(const Json& trades, std::string_view key, std::string_view inner = {}) {
    for (const auto& t : trades) {
        const Json* value = core::find_member(t, key);
        if (value && !inner.empty()) value = core::find_member(*value, inner);
        if (value && !value->is_null()) return true;
    }
    return false;
}

}  // namespace

std::vector<model::TradeRecord> analysed_trades(const std::vector<model::TradeRecord>& all, std::uint32_t days_back,
                                                std::int64_t now) {
    // A period of 0 or above 365 days turns the filter off, so closed trades of whatever age are
    // kept.
    const bool filtered = days_back >= 1 && days_back <= kLongestPeriodDays;
    // For 7 days this is now minus 604,800,000 ms; a trade closed exactly at the cutoff is still
    // included.
    const std::int64_t cutoff = now - static_cast<std::int64_t>(days_back) * kDayMs;
    std::vector<model::TradeRecord> out;
    for (const auto& t : all) {
        // The period is judged by the close time; open trades pass it but are
        // not analysed.
        const model::TradeStatus status = t.status;
        const bool open = model::is_open(status);
        // With the filter on, a trade that is not open needs a close date; a closed trade without
        // one is dropped here but kept when the filter is off.
        if (filtered && !open && !(t.close_date && *t.close_date >= cutoff)) continue;
        if (status == model::TradeStatus::closed) out.push_back(t);
    }
    return out;
}

std::vector<std::string> strategy_names(const std::vector<model::TradeRecord>& analysed) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const auto& t : analysed) {
        // The insert reports true only for a name not seen before, while the vector keeps the
        // order of first appearance that the set would lose.
        if (t.is_auto && t.strategy && seen.insert(*t.strategy).second) names.push_back(*t.strategy);
    }
    return names;
}

// Assembles the document from data already loaded, with no access to the store. Order matters: the
// strategy records must exist before the filters and names are taken from them, and the metadata
// must be computed before trades, strategies and global are moved into the result.
Json analysis_document(const AnalysisInputs& in, std::uint32_t days_back, std::int64_t now) {
    Json trades = Json::array();
    for (const auto& t : in.trades) trades.push_back(trade_record(t));
    Json strategies = Json::array();
    for (const auto& [name, params] : in.strategies) strategies.push_back(strategy_record(name, params));
    Json global = in.global ? global_config(*in.global) : Json::object();
    // The token filters the strategies carry are shown beside the global
    // settings; the first strategy that defines one supplies it.
    for (const char* key : {"min_liquidity_usd", "min_buy_sell_ratio_1m"}) {
        // A strategy whose value is missing or not a number is passed over and the next one tried.
        // The break ends only this inner loop, so the second filter is still searched from the
        // first strategy.
        for (const auto& s : strategies) {
            const Json* custom = core::find_member(s, "custom_parameters");
            const Json* value = custom ? core::find_member(*custom, key) : nullptr;
            if (value && value->is_number()) {
                global[key] = json_number(value->get<double>());
                break;
            }
        }
    }
    Json names = Json::array();
    for (const auto& s : strategies) {
        // Read back from the record, where a custom parameter may have replaced the name with
        // something that is not text; "unknown" then stands in.
        const Json* name = core::find_member(s, "name");
        names.push_back(name && name->is_string() ? *name : Json("unknown"));
    }
    Json metadata = Json::object();
    metadata["total_trades"] = trades.size();
    metadata["timeframe_days"] = days_back;
    metadata["generated_at"] = now;
    metadata["data_completeness"] = {{"has_strategies", !strategies.empty()},
                                     {"has_global_config", global.is_object() && !global.empty()},
                                     {"has_trade_snapshots", any_set(trades, "buy_snapshot")},
                                     {"has_sell_snapshots", any_set(trades, "sell_snapshot")},
                                     {"has_fee_breakdowns", any_set(trades, "fees_breakdown", "buy_fees")}};
    metadata["trade_statistics"] = trade_statistics(trades);
    metadata["strategy_distribution"] = {{"strategies_used", strategies.size()}, {"strategy_names", std::move(names)}};
    Json doc = Json::object();
    doc["trades"] = std::move(trades);
    doc["strategies"] = std::move(strategies);
    doc["global_config"] = std::move(global);
    doc["analysis_metadata"] = std::move(metadata);
    return doc;
}

// Loads in sequence: the trades, the settings of each strategy they name, then the global
// settings. Only a missing pool or a failed trade listing ends in an error; the other two reads
// merely leave their part out.
core::Task<core::Result<std::string>> get_ai_analysis_data(const AiServices& s, std::uint32_t days_back) {
    auto lookup = find_pool(s);
    std::shared_ptr<database_pool::DatabasePool> pool = co_await std::move(lookup);
    if (!pool) co_return core::Error{"App not initialized"};
    // Read once, so the period's cutoff and generated_at refer to the same moment.
    const std::int64_t now = s.now_millis ? s.now_millis() : core::now_millis();
    auto listing = database_pool::list_trades(*pool);
    auto all = co_await std::move(listing);
    if (!all) co_return core::Error{"Failed to get all trades: " + all.error()};
    AnalysisInputs in;
    in.trades = analysed_trades(*all, days_back, now);
    // A strategy whose settings are missing or unreadable is left out.
    for (auto& name : strategy_names(in.trades)) {
        // One request at a time, each awaited before the next. The name is given to the job
        // unmoved because it is still needed for the pair stored after the answer.
        auto task = pool->request(strategy::jobs::GetStrategyConfig{name});
        auto params = co_await std::move(task);
        if (params && *params) in.strategies.emplace_back(std::move(name), std::move(**params));
    }
    auto global_task = database_pool::get_global_trading_config(*pool);
    auto global = co_await std::move(global_task);
    // If the settings cannot be read or do not exist, global stays unset and the document starts
    // from an empty object.
    if (global && *global) in.global = std::move(**global);
    co_return core::dump_json(analysis_document(in, days_back, now));
}

}  // namespace vexarin::ai
