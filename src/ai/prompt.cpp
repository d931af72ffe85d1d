// create_ai_prompt: the one user message sent to the service. A detailed
// template for the analysis document (an object with `trades`), a short one
// for anything else. Never fails: missing or mistyped values take defaults.
#include <map>
#include <vector>

#include "ai/advisor.hpp"
#include "core/number_text.hpp"

namespace vexarin::ai {
namespace {

using core::Json;
using core::OrderedJson;

// One shared null with static lifetime, so at() has something to refer to when a key is missing.
// Callers pass it straight into further lookups, as checklist_values does with take_profit, so a
// missing parent object ends in the child's fallback.
const Json kNull = nullptr;

// Returns a reference into doc itself, or to kNull, and copies nothing. The result lives only as
// long as doc does, so don't pass a temporary. A missing key and a key holding an explicit null
// look the same to the caller.
const Json& at(const Json& doc, std::string_view key) {
    const Json* member = core::find_member(doc, key);
    return member ? *member : kNull;
}
// The fallback replaces whatever core::get_f64 gives no value for, so a caller cannot tell a
// defaulted number from a real one. That matters here because the fallback is printed into the
// prompt like any other setting.
double f64(const Json& doc, std::string_view key, double fallback) { return core::get_f64(doc, key).value_or(fallback); }
std::int64_t i64(const Json& doc, std::string_view key, std::int64_t fallback) {
    return core::get_i64(doc, key).value_or(fallback);
}
std::uint64_t u64(const Json& doc, std::string_view key, std::uint64_t fallback) {
    return core::get_u64(doc, key).value_or(fallback);
}
// No fallback parameter here: a flag that yields no boolean counts as false. A trade without
// is_winner is therefore a loss, and a config without trailing_stop_enabled reads "false".
bool boolean(const Json& doc, std::string_view key) { return core::get_bool(doc, key).value_or(false); }
bool is_true(const Json& doc, std::string_view key) { return boolean(doc, key); }
const Json& array_of(const Json& doc, std::string_view key) {
    // Static because the function returns a reference; a local array would be gone by the time the
    // caller iterates over it. A value of another type is treated as an empty list, so callers can
    // use size() and range loops without checking the type first.
    static const Json empty = Json::array();
    const Json& value = at(doc, key);
    return value.is_array() ? value : empty;
}

// For values shown as configured, with the number of digits left to core::format_float. Use
// fixed() where a column or summary needs a set number of decimals.
std::string plain(double v) { return core::format_float(v); }
std::string fixed(double v, int decimals) { return core::format_fixed(v, decimals); }
std::string yes_no(bool v) { return v ? "true" : "false"; }

// A template because Json and OrderedJson are separate types and both get printed. The replace
// handler matters: the default strict one throws on invalid UTF-8 inside a string, while this one
// writes a replacement character and carries on. Passing false keeps non-ASCII text as it is
// instead of escaping it.
template <typename J>
std::string pretty(const J& value) {
    return value.dump(2, ' ', false, J::error_handler_t::replace);
}

std::string join(const std::vector<std::string>& lines, std::string_view glue) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Glue goes before each element except the first, so the result has no trailing separator.
        // An empty list gives an empty string, which is why detailed_prompt substitutes a "No ...
        // available" line itself.
        if (i) out += glue;
        out += lines[i];
    }
    return out;
}

// ---- detailed template ----------------------------------------------------------

std::string trade_line(const Json& t) {
    const Json& strategy = at(t, "strategy");
    // Stays in place when none of the three flags below is set, so an exit without a recorded
    // cause is reported as automatic.
    std::string exit = "Auto Exit";
    // Order decides when several flags are set: stop loss wins over take profit, which wins over a
    // manual exit. A trade flagged both stop_loss_triggered and manual_exit is listed as "Stop
    // Loss".
    if (is_true(t, "stop_loss_triggered")) exit = "Stop Loss";
    else if (is_true(t, "take_profit_triggered")) exit = "Take Profit";
    else if (is_true(t, "manual_exit")) exit = "Manual Exit";
    // A winner with no strategy name, 12 minutes, pnl 0.05, pnl_percentage 25 and
    // take_profit_triggered gives "- WIN | Strategy: manual | Duration: 12min | P&L: 0.0500 SOL
    // (25.0%) | Take Profit". The percentage is printed as stored, not multiplied by 100. The
    // default label here is "manual", while the per-strategy totals group such trades under
    // "unknown".
    return "- " + std::string(is_true(t, "is_winner") ? "WIN" : "LOSS") +
           " | Strategy: " + (strategy.is_string() ? strategy.get<std::string>() : std::string("manual")) +
           " | Duration: " + fixed(f64(t, "duration_minutes", 0), 0) + "min | P&L: " + fixed(f64(t, "pnl", 0), 4) +
           " SOL (" + fixed(f64(t, "pnl_percentage", 0), 1) + "%) | " + exit;
}

// Builds one multi-line block per strategy: the first line carries the "- " bullet and the
// following ones are indented by two spaces, so they read as part of the same item. The block ends
// without a newline, because detailed_prompt adds the blank line between blocks.
std::string strategy_block(const Json& s) {
    const Json& name = at(s, "name");
    std::vector<std::string> lines;
    lines.push_back("- " + (name.is_string() ? name.get<std::string>() : std::string("Unknown")) +
                    ": entry_threshold=" + plain(f64(s, "entry_threshold", 0)));
    lines.push_back("  take_profit_pct=" + fixed(f64(s, "take_profit_pct", 0), 1) + "%");
    const Json& custom = at(s, "custom_params");
    // A missing or non-object custom_params adds no lines, and the block then consists of just the
    // two lines above.
    if (custom.is_object()) {
        for (const auto& [key, value] : custom.items()) {
            // Strings are written without quotes and numbers go through double, so a very large
            // integer can lose its last digits. Values of other kinds, such as booleans, nulls,
            // arrays and nested objects, get no line here.
            if (value.is_string()) lines.push_back("  " + key + "=" + value.get<std::string>());
            else if (value.is_number()) lines.push_back("  " + key + "=" + plain(value.get<double>()));
        }
    }
    return join(lines, "\n");
}

// Running totals for one strategy name in detailed_prompt. A Tally is created and counted in the
// same loop pass, so count is at least 1 by the time wins is divided by it.
struct Tally {
    std::int64_t count = 0;
    std::int64_t wins = 0;
    double pnl = 0;
};

// One checklist parameter with the sample wording for its answer. The two names differ only where
// the setting is nested: the checklist shows the path take_profit.sell_all_at_pct, while the
// answer uses the flat name take_profit_sell_all_at_pct.
struct ChecklistRow {
    const char* text_key;     // as the checklist names it
    const char* parameter;    // as the answer template names it
    // Text even for numbers and flags, so it appears as a JSON string in the template. It is an
    // example for the service to imitate; nothing in this code applies it to a configuration.
    const char* recommended;
    const char* reason;
    const char* improvement;
    const char* category;
};

// Drives both the checklist lines and the global_parameters samples. Position matters: row i is
// paired with element i of checklist_values, and detailed_answer_template picks rows 13 and 14 by
// number. A new row needs a value at the same place in checklist_values, and inserting one before
// row 13 also means changing those two indexes.
constexpr ChecklistRow kChecklist[] = {
    {"priority_fee_sol", "priority_fee_sol", "0.001", "Specific analysis based on execution data",
     "Quantified improvement", "fees"},
    {"network_fee_sol", "network_fee_sol", "0.000005", "Based on network congestion analysis", "Reduce network costs",
     "fees"},
    {"slippage_percentage", "slippage_percentage", "3.0", "Based on market volatility analysis",
     "Reduce execution costs", "execution"},
    {"max_concurrent_trades", "max_concurrent_trades", "8", "Based on risk management analysis",
     "Better risk distribution", "risk_management"},
    {"buy_amount_sol", "buy_amount_sol", "0.05", "Based on account balance and risk analysis",
     "Optimal position sizing", "position_sizing"},
    {"stop_loss_pct", "stop_loss_pct", "25.0", "Based on volatility and drawdown analysis", "Reduce maximum losses",
     "risk_management"},
    {"trailing_stop_enabled", "trailing_stop_enabled", "true", "Based on profit protection analysis",
     "Lock in profits on winning trades", "profit_protection"},
    {"trailing_retrace_pct", "trailing_retrace_pct", "15.0", "Based on price movement analysis",
     "Better profit capture", "profit_protection"},
    {"min_profit_for_trailing", "min_profit_for_trailing", "10.0", "Based on winning trade analysis",
     "Activate trailing at optimal point", "profit_protection"},
    {"score_exit_enabled", "score_exit_enabled", "true", "Based on score correlation analysis",
     "Exit before major dumps", "exit_strategy"},
    {"score_exit_threshold", "score_exit_threshold", "20",
     "For Solana memecoins, lower threshold enables more aggressive exits before major dumps. Score deterioration "
     "happens fast in memecoin cycles.",
     "Reduce losses from memecoin dumps by 30-40%", "exit_strategy"},
    {"max_age_minutes", "max_age_minutes", "60", "Based on token age vs performance analysis",
     "Avoid rug pulls and dead tokens", "token_filtering"},
    {"take_profit.sell_all_at_pct", "take_profit_sell_all_at_pct", "100.0", "Based on profit target analysis",
     "Secure profits at optimal levels", "profit_taking"},
    {"min_liquidity_usd", "min_liquidity_usd", "15000",
     "For Solana memecoins, higher liquidity reduces slippage and exit risk during dumps",
     "Reduce slippage costs by 25% and improve exit reliability", "token_filtering"},
    {"min_buy_sell_ratio_1m", "min_buy_sell_ratio_1m", "2.0",
     "Higher 1-minute buy/sell ratio indicates stronger momentum for memecoin entries",
     "Better entry timing, avoid tokens already dumping", "token_filtering"},
};

// The checklist's current values, in the order of kChecklist.
std::vector<std::string> checklist_values(const Json& g) {
    // Must give exactly one string per kChecklist row, since the users index it without a bounds
    // check. The fallbacks are separate from the recommended column: a config without
    // stop_loss_pct shows 50 as its current value next to a recommended "25.0". When g is null,
    // each line falls back this way. Counts and minutes use to_string, so they print as whole
    // numbers.
    return {
        plain(f64(g, "priority_fee_sol", 0)),
        plain(f64(g, "network_fee_sol", 0)),
        plain(f64(g, "slippage_percentage", 5)),
        std::to_string(i64(g, "max_concurrent_trades", 5)),
        plain(f64(g, "buy_amount_sol", 0.1)),
        plain(f64(g, "stop_loss_pct", 50)),
        yes_no(boolean(g, "trailing_stop_enabled")),
        plain(f64(g, "trailing_retrace_pct", 20)),
        plain(f64(g, "min_profit_for_trailing", 5)),
        yes_no(boolean(g, "score_exit_enabled")),
        plain(f64(g, "score_exit_threshold", 50)),
        std::to_string(i64(g, "max_age_minutes", 120)),
        plain(f64(at(g, "take_profit"), "sell_all_at_pct", 0)),
        plain(f64(g, "min_liquidity_usd", 10000)),
        plain(f64(g, "min_buy_sell_ratio_1m", 1)),
    };
}

// Builds an object key by key, so the result is an object whatever the values look like; a bare
// brace list would leave the JSON library to choose between array and object from its contents.
// OrderedJson keeps insertion order, so the printed template follows the order written in the
// source. If a key were repeated, the later value would replace the earlier one in its original
// position.
OrderedJson entry(std::initializer_list<std::pair<const char*, OrderedJson>> members) {
    OrderedJson o = OrderedJson::object();
    for (const auto& [k, v] : members) o[k] = v;
    return o;
}

// Joins a fixed table row with a current value that is already text. For max_concurrent_trades
// missing from the config, the entry holds current_value "5" and recommended_value "8", both as
// strings.
OrderedJson parameter_entry(const ChecklistRow& row, const std::string& current) {
    return entry({{"parameter", row.parameter},
                  {"current_value", current},
                  {"recommended_value", row.recommended},
                  {"reason", row.reason},
                  {"expected_improvement", row.improvement},
                  {"category", row.category}});
}

// Builds the sample answer that detailed_prompt prints as the required structure. Just the three
// arguments vary between calls; the rest is constant wording. The current vector must hold at
// least as many elements as kChecklist has rows, in the same order.
OrderedJson detailed_answer_template(const std::vector<std::string>& current, double win_rate, double avg_duration) {
    OrderedJson globals = OrderedJson::array();
    // Fills the first 15 entries, one per checklist row. The three pushes after it bring the list
    // to 18.
    for (std::size_t i = 0; i < std::size(kChecklist); ++i) globals.push_back(parameter_entry(kChecklist[i], current[i]));
    // Row 13 is min_liquidity_usd and row 14 is min_buy_sell_ratio_1m, counted from zero. Both are
    // already in the list with their global values; these second entries swap the number for an
    // instruction to read the value from the strategy configs.
    globals.push_back(parameter_entry(kChecklist[13], "Extract from strategy configs"));
    globals.push_back(parameter_entry(kChecklist[14], "Extract from strategy configs"));
    // An array element and not a key, so it stands beside the stop_loss_pct entry made from row 5
    // and does not replace it. Code that reads an answer of this shape should expect a parameter
    // name to occur more than once.
    globals.push_back(entry({{"parameter", "stop_loss_pct"},
                             {"current_value", "Current stop loss"},
                             {"recommended_value", "12%"},
                             {"reason", "Tighter stop loss based on volatility analysis"},
                             {"expected_improvement", "Reduce max drawdown by 25%"},
                             {"category", "risk_management"}}));
    // Wraps the single action in an array so that "actions" has list shape in all three phases,
    // showing that several may be given.
    auto phase = [](const char* timeframe, const char* action, const char* impact, const char* complexity) {
        return entry({{"timeframe", timeframe},
                      {"actions", OrderedJson::array({action})},
                      {"expected_impact", impact},
                      {"complexity", complexity}});
    };
    // The strings are a mix of hints ("Calculate from data"), choices ("High/Medium/Low") and
    // sample values; measured numbers come in through globals and current_metrics. There, win rate
    // and duration go through plain(), so 2 wins in 3 trades, shown as 66.7% in the summary, may
    // carry more digits here. The name risk_assessment occurs twice with different shapes: an
    // array under strategy_analysis and an object under comprehensive_report.
    return entry({
        {"strategy_analysis",
         entry({{"global_parameters", globals},
                {"strategy_parameters",
                 OrderedJson::array({entry({{"strategy_name", "strategy_name"},
                                            {"parameter", "entry_threshold"},
                                            {"current_value", "Current entry threshold"},
                                            {"recommended_value", "75"},
                                            {"reason", "Higher threshold improves win rate based on backtest"},
                                            {"expected_improvement", "Improve accuracy by 18%"},
                                            {"category", "entry_logic"}})})},
                {"risk_assessment",
                 OrderedJson::array({entry({{"risk_factor", "position_sizing"},
                                            {"current_approach", "Fixed SOL amount"},
                                            {"recommended_approach", "Percentage of balance"},
                                            {"reason", "Dynamic sizing reduces risk during drawdowns"},
                                            {"expected_improvement", "Better risk-adjusted returns"}})})}})},
        {"token_filtering",
         entry({{"selection_criteria",
                 OrderedJson::array({entry({{"criterion", "age_limit_hours"},
                                            {"current_value", "Current age limit"},
                                            {"recommended_value", "24"},
                                            {"reason", "Longer age limit reduces rug pull risk"},
                                            {"expected_improvement", "Improve safety by 40%"}}),
                                     entry({{"criterion", "volume_threshold_1h"},
                                            {"current_value", "Current volume threshold"},
                                            {"recommended_value", "50000"},
                                            {"reason", "Higher volume ensures better liquidity"},
                                            {"expected_improvement", "Reduce slippage by 30%"}})})}})},
        {"trading_execution",
         entry({{"execution_parameters",
                 OrderedJson::array({entry({{"parameter", "slippage_percentage"},
                                            {"current_value", "Current slippage"},
                                            {"recommended_value", "3%"},
                                            {"reason", "Tighter slippage control in current market conditions"},
                                            {"expected_improvement", "Reduce execution costs by 15%"}})})}})},
        {"token_metrics",
         entry({{"key_indicators",
                 OrderedJson::array({entry({{"metric", "liquidity_threshold"},
                                            {"recommended_range", "20000-80000 USD"},
                                            {"importance", "Critical"},
                                            {"reason", "Optimal liquidity range based on successful trade analysis"}})})}})},
        {"performance_summary",
         entry({{"overall_rating", "Good/Moderate/Poor"},
                {"key_strengths", OrderedJson::array({"List specific strengths from data"})},
                {"main_weaknesses", OrderedJson::array({"List specific issues found"})},
                {"immediate_actions", OrderedJson::array({"Specific actionable recommendations"})},
                {"confidence_level", 85}})},
        {"comprehensive_report",
         entry({
             {"executive_summary",
              entry({{"current_performance_grade", "B+/A-/C etc."},
                     {"optimization_potential", "High/Medium/Low"},
                     {"expected_improvement_timeline", "2-4 weeks"},
                     {"priority_level", "Critical/High/Medium/Low"},
                     {"total_recommendations", 15},
                     {"implementation_complexity", "Simple/Moderate/Complex"}})},
             {"impact_analysis",
              entry({{"current_metrics",
                      entry({{"monthly_roi", "Current monthly ROI %"},
                             {"win_rate", plain(win_rate) + "%"},
                             {"avg_trade_duration", plain(avg_duration) + " minutes"},
                             {"profit_factor", "Calculate from data"},
                             {"max_drawdown", "Calculate from data"},
                             {"sharpe_ratio", "Estimate based on data"}})},
                     {"projected_metrics_after_changes",
                      entry({{"projected_monthly_roi", "Estimated improvement"},
                             {"projected_win_rate", "Estimated new win rate"},
                             {"projected_avg_duration", "Estimated new duration"},
                             {"projected_profit_factor", "Estimated improvement"},
                             {"projected_max_drawdown", "Estimated reduction"},
                             {"projected_sharpe_ratio", "Estimated improvement"}})},
                     {"improvement_summary",
                      entry({{"roi_improvement", "+X% increase"},
                             {"risk_reduction", "-X% drawdown reduction"},
                             {"efficiency_gains", "+X% faster execution"},
                             {"cost_savings", "-X% fee reduction"}})}})},
             {"implementation_roadmap",
              entry({{"phase_1_immediate",
                      phase("1-3 days", "Most critical changes first", "Immediate risk reduction", "Simple")},
                     {"phase_2_optimization",
                      phase("1-2 weeks", "Performance optimizations", "Enhanced profitability", "Moderate")},
                     {"phase_3_advanced",
                      phase("2-4 weeks", "Advanced strategy tuning", "Maximum performance", "Complex")}})},
             {"risk_assessment",
              entry({{"implementation_risks", OrderedJson::array({"Potential risks of changes"})},
                     {"mitigation_strategies", OrderedJson::array({"How to minimize risks"})},
                     {"rollback_plan", "How to revert if needed"},
                     {"monitoring_requirements", OrderedJson::array({"What to monitor after changes"})}})},
             {"financial_projections",
              entry({{"current_monthly_performance",
                      entry({{"trades_per_month", "Estimate based on data"},
                             {"avg_profit_per_trade", "Calculate from data"},
                             {"monthly_fees", "Calculate fees"},
                             {"net_monthly_return", "Total monthly return"}})},
                     {"projected_monthly_performance",
                      entry({{"estimated_trades_per_month", "After optimization"},
                             {"estimated_avg_profit_per_trade", "After improvements"},
                             {"estimated_monthly_fees", "After fee optimization"},
                             {"estimated_net_monthly_return", "Projected improvement"}})},
                     {"annual_impact",
                      entry({{"additional_annual_profit", "Yearly improvement estimate"},
                             {"roi_on_optimization_effort", "Return on optimization time"},
                             {"break_even_timeline", "When improvements pay off"}})}})},
             {"monitoring_dashboard",
              entry({{"key_metrics_to_track",
                      OrderedJson::array({"Win rate progression", "Average trade duration changes",
                                          "Fee impact reduction", "Risk metrics improvement",
                                          "Strategy performance comparison"})},
                     {"success_indicators",
                      OrderedJson::array({"Win rate increase >5%", "Drawdown reduction >20%", "ROI improvement >15%",
                                          "Fee reduction >10%"})},
                     {"review_schedule",
                      entry({{"daily_checks", OrderedJson::array({"Risk metrics", "Performance vs baseline"})},
                             {"weekly_reviews",
                              OrderedJson::array({"Strategy effectiveness", "Parameter optimization"})},
                             {"monthly_analysis",
                              OrderedJson::array({"Full performance review", "Strategy adjustment"})}})}})},
             {"conclusion",
              entry({{"summary", "Overall assessment and recommendation priority"},
                     {"next_steps", "Immediate actions to take"},
                     {"long_term_vision", "Where the system can be in 3-6 months"},
                     {"support_needs", "What additional data/tools might help"}})},
         })},
    });
}

// Works in three stages: one pass over the trades for totals, then the strategy, trade and
// performance fragments, and last the message itself, line by line. The references taken first
// point into data or at shared empty values, so data must stay unchanged and alive until the
// return.
std::string detailed_prompt(const Json& data) {
    // create_ai_prompt only checks that the key exists, so a "trades" that is null or of another
    // type still arrives here. It is then treated as zero trades, and the sections below print
    // their "No ... available" texts.
    const Json& trades = array_of(data, "trades");
    const Json& strategies = array_of(data, "strategies");
    const Json& g = at(data, "global_config");
    const Json& m = at(data, "analysis_metadata");
    const std::size_t n = trades.size();

    std::size_t wins = 0;
    double total_pnl = 0, total_minutes = 0;
    // A std::map keeps the names sorted, so the performance lines come out in the same order for
    // the same data, whatever order the trades are in.
    std::map<std::string, Tally> by_strategy;
    // Runs over the full list, so the totals and the per-strategy figures also cover trades beyond
    // the ten printed individually.
    for (const auto& t : trades) {
        const bool win = is_true(t, "is_winner");
        const double pnl = f64(t, "pnl", 0);
        wins += win;
        total_pnl += pnl;
        total_minutes += f64(t, "duration_minutes", 0);
        const Json& strategy = at(t, "strategy");
        // The first trade of a strategy creates a zeroed Tally; later ones add to it. Trades whose
        // strategy is missing or not a string share the "unknown" group, so the counts over all
        // groups still add up to n.
        Tally& tally = by_strategy[strategy.is_string() ? strategy.get<std::string>() : std::string("unknown")];
        ++tally.count;
        tally.wins += win;
        tally.pnl += pnl;
    }
    // The casts come before the division because both counts are integers: 3 wins out of 4 would
    // otherwise give 0 instead of 75.0. With no trades the rate is set to 0 instead of dividing by
    // zero.
    const double win_rate = n ? static_cast<double>(wins) / static_cast<double>(n) * 100.0 : 0.0;
    // Durations of 10, 20 and 45 minutes average to 25.0. With no trades this is 0 divided by 1. A
    // trade without a duration adds 0 minutes but still counts in n, so it pulls the average down.
    // The explicit template argument is needed because n and the literal 1 have different types.
    const double avg_minutes = total_minutes / static_cast<double>(std::max<std::size_t>(n, 1));

    std::vector<std::string> blocks;
    for (const auto& s : strategies) blocks.push_back(strategy_block(s));
    std::vector<std::string> trade_lines;
    // Takes the first ten trades in document order, without sorting, which bounds this part of the
    // prompt. With 250 trades the summary says 250 and ten lines follow, so the caller's ordering
    // decides which ones the service sees in detail.
    for (std::size_t i = 0; i < n && i < 10; ++i) trade_lines.push_back(trade_line(trades[i]));
    std::vector<std::string> performance;
    for (const auto& [key, tally] : by_strategy) {
        // Four trades, three of them wins, and a total of 0.12 under the name "momentum" give "-
        // momentum: 4 trades, 75.0% win rate, 0.1200 SOL P&L".
        performance.push_back("- " + key + ": " + std::to_string(tally.count) + " trades, " +
                              fixed(static_cast<double>(tally.wins) / static_cast<double>(tally.count) * 100.0, 1) +
                              "% win rate, " + fixed(tally.pnl, 4) + " SOL P&L");
    }
    // Computed once and used for both the checklist and the answer template, so the two places
    // quote the same current values.
    const auto current = checklist_values(g);

    // An element is usually one output line and an empty string becomes a blank line, but the
    // pretty-printed JSON and the joined fragments hold several lines each. The order is part of
    // the content, because the instructions refer to things "above" and "below".
    std::vector<std::string> l;
    l.push_back(
        "You are an expert Solana memecoin trading system analyzer specializing in PumpFun, Bonk, and Raydium tokens. "
        "These are highly volatile, short-lived memecoins requiring aggressive entry/exit strategies, tight risk "
        "management, and rapid position sizing. Memecoins often pump 100-1000%+ in minutes then dump 80-95%. Your "
        "analysis must optimize for this extreme volatility and short-term nature.");
    l.push_back("");
    l.push_back("🚀 **SOLANA MEMECOIN TRADING CONTEXT:**");
    l.push_back("- Trading PumpFun launches, Bonk ecosystem tokens, Raydium pairs");
    l.push_back("- Extreme volatility: 100-1000%+ pumps, 80-95%+ dumps within hours");
    l.push_back("- Rug pull risk: Many tokens go to zero");
    l.push_back("- Liquidity can disappear instantly");
    l.push_back("- Speed is critical: minutes matter");
    l.push_back("- Risk management is paramount");
    l.push_back("");
    // The period is just a label taken from analysis_metadata, or 30 if absent. The trades are not
    // filtered by it, so the caller has to supply a list that matches.
    l.push_back("## TRADING PERFORMANCE SUMMARY (" + std::to_string(u64(m, "timeframe_days", 30)) + " days)");
    l.push_back("- Total Trades: " + std::to_string(n));
    l.push_back("- Win Rate: " + fixed(win_rate, 1) + "%");
    l.push_back("- Total P&L: " + fixed(total_pnl, 4) + " SOL");
    l.push_back("- Average Trade Duration: " + fixed(avg_minutes, 1) + " minutes");
    // Counts the configurations in "strategies", not the distinct names found in the trades. Two
    // configurations with trades under three names give 2 here and three lines under PERFORMANCE
    // BY STRATEGY.
    l.push_back("- Strategies Used: " + std::to_string(strategies.size()));
    l.push_back("");
    l.push_back("## CURRENT GLOBAL CONFIGURATION");
    // Dumps global_config whole, including fields the checklist doesn't know, so whatever a caller
    // puts there goes out to the service. A missing config prints as "null", while the checklist
    // further down still shows its fallbacks.
    l.push_back(pretty(g));
    l.push_back("");
    l.push_back("## STRATEGY CONFIGURATIONS");
    l.push_back(blocks.empty() ? "No strategy configurations available" : join(blocks, "\n\n"));
    l.push_back("");
    l.push_back("## INDIVIDUAL TRADE ANALYSIS");
    // Testing n is enough, because trade_lines is empty exactly when n is 0. The same holds for
    // performance below, since each trade falls into some group.
    l.push_back(n == 0 ? "No trades available" : join(trade_lines, "\n"));
    l.push_back("");
    l.push_back("## PERFORMANCE BY STRATEGY");
    l.push_back(n == 0 ? "No strategy performance data available" : join(performance, "\n"));
    l.push_back("");
    l.push_back("## ANALYSIS REQUEST");
    l.push_back("Based on this comprehensive data, provide a detailed analysis with SPECIFIC RECOMMENDATIONS FOR EVERY "
                "PARAMETER:");
    l.push_back("");
    l.push_back("🚨 **CRITICAL: YOU MUST ANALYZE EVERY SINGLE PARAMETER BELOW - NO EXCEPTIONS** 🚨");
    l.push_back("");
    l.push_back("⚠️ **IMPORTANT INSTRUCTIONS:**");
    l.push_back("1. YOU MUST RESPOND ONLY WITH VALID JSON - NO OTHER TEXT OR EXPLANATIONS OUTSIDE JSON");
    l.push_back("2. THE JSON MUST INCLUDE ALL SECTIONS LISTED BELOW - DO NOT SKIP ANY");
    // The check mark ties the message together: this line and later ones demand an answer for each
    // marked parameter. A parameter added to the text without the mark would fall outside those
    // demands.
    l.push_back("3. ANALYZE EVERY ✅ PARAMETER - MISSING PARAMETERS = FAILED RESPONSE");
    l.push_back("4. IF YOU PROVIDE ANYTHING OTHER THAN THE REQUESTED JSON STRUCTURE, YOU HAVE FAILED");
    l.push_back("");
    l.push_back("**MANDATORY CHECKLIST - Analyze and provide recommendations for ALL of these parameters:**");
    l.push_back("");
    l.push_back("### 💰 GLOBAL CONFIGURATION PARAMETERS (ANALYZE EACH ONE):");
    // Generated from the table, so a new kChecklist row shows up here and in the answer template
    // together. A config without max_concurrent_trades gives "✅ max_concurrent_trades (current
    // value: 5)".
    for (std::size_t i = 0; i < std::size(kChecklist); ++i) {
        l.push_back("✅ " + std::string(kChecklist[i].text_key) + " (current value: " + current[i] + ")");
    }
    l.push_back("");
    l.push_back("### 🎯 STRATEGY-SPECIFIC PARAMETERS (analyze EVERY parameter for EVERY strategy):");
    l.push_back("");
    // From here to the end of the strategy lists the text is constant. It is sent whatever
    // strategies the data holds, and unlike the global checklist it quotes no current values. The
    // tokens and figures named in it are not taken from the trades, so they go stale unless edited
    // by hand.
    l.push_back("**CONSERVATIVE STRATEGY - ENTRY FILTERS** (analyze all):");
    l.push_back("✅ min_behavior_score (winners had 90+, JELOX had 65 lost 69%)");
    l.push_back("✅ min_buy_sell_ratio (sustainable growth indicator)");
    l.push_back("✅ max_buy_sell_ratio (JELOX 4.68 lost 69%, SOUTHHOUSE 2.14 lost 58%)");
    l.push_back("✅ max_explosion_score (JELOX 29.15, SOUTHHOUSE 31.05 lost >50%)");
    l.push_back("✅ max_bot_activity_ratio (winners <15%, manipulation indicator)");
    l.push_back("✅ min_freshness_score (winners 95%+)");
    l.push_back("✅ require_healthy_risk (JELOX was 'risky' lost 69%)");
    l.push_back("✅ min_liquidity_conservative (safety threshold)");
    l.push_back("");
    l.push_back("**CONSERVATIVE STRATEGY - EXIT CRITERIA** (analyze all):");
    l.push_back("✅ trailing_stop_start_profit_pct (when to activate trailing)");
    l.push_back("✅ trailing_retrace_distance_pct (protection distance from peak)");
    l.push_back("✅ score_reduction_pct (exit on score drop, tightened to 15%)");
    l.push_back("✅ score_absolute_floor (emergency exit level)");
    l.push_back("✅ stop_loss_pct (tightened to 15% from analysis)");
    l.push_back("");
    l.push_back("**CONSERVATIVE STRATEGY - RED FLAG EXITS** (analyze all):");
    l.push_back("✅ exit_if_buy_sell_ratio_below (Kenbu flipped to 0.58 before dump)");
    l.push_back("✅ exit_if_score_drop_pct_5min (JELOX 84→2 in minutes)");
    l.push_back("✅ exit_if_top_wallet_ratio_above (Kenbu 12→31% before crash)");
    l.push_back("✅ exit_if_explosion_score_above (coordinated selling detection)");
    l.push_back("");
    l.push_back("**OTHER STRATEGY PARAMETERS** (if applicable):");
    l.push_back("✅ ignore_stop_loss, ignore_take_profit, ignore_trailing_stop");
    l.push_back("✅ pure_macd_exit_only, require_macd_crossover");
    l.push_back("✅ min_score_threshold, sell_score_threshold");
    l.push_back("✅ exit_momentum_threshold, min_momentum_score");
    l.push_back("✅ min_liquidity_usd, min_volume_24h, max_market_cap");
    l.push_back("✅ ALL custom parameters shown in strategy configurations");
    l.push_back("");
    l.push_back("⚠️ **IMPORTANT**: Use sell_snapshot data (available in trade records) to analyze:");
    l.push_back("- Exit reasons and timing (why trades closed)");
    l.push_back("- Score progression from entry to exit");
    l.push_back("- Market conditions at exit vs entry");
    l.push_back("- Red flag detection accuracy");
    l.push_back("- Stop loss vs trailing stop vs score exits");
    l.push_back("");
    l.push_back("### 🚨 ABSOLUTE REQUIREMENT:");
    l.push_back("- YOU MUST PROVIDE RECOMMENDATIONS FOR EVERY ✅ PARAMETER ABOVE");
    l.push_back("- IF A PARAMETER IS OPTIMAL, EXPLAIN WHY IT'S OPTIMAL");
    l.push_back("- IF DATA IS INSUFFICIENT, RECOMMEND GATHERING MORE DATA");
    l.push_back("- NEVER SKIP A PARAMETER - THIS IS MANDATORY");
    l.push_back("");
    l.push_back("### 📊 REQUIRED OUTPUT STRUCTURE:");
    l.push_back("⚠️ **YOU MUST RESPOND ONLY WITH THIS EXACT JSON STRUCTURE - NO OTHER TEXT**");
    l.push_back("⚠️ **ALL SECTIONS BELOW ARE MANDATORY - INCLUDE EVERY SECTION**");
    l.push_back("⚠️ **ALL ✅ PARAMETERS ABOVE MUST APPEAR IN YOUR RESPONSE**");
    l.push_back("");
    l.push_back("Respond ONLY with a valid JSON object using this exact structure:");
    l.push_back("");
    // Has to follow the "using this exact structure" line directly, as that sentence points at it.
    // Both averages are passed unrounded; the rounding for the summary happens only where it is
    // printed.
    l.push_back(pretty(detailed_answer_template(current, win_rate, avg_minutes)));
    l.push_back("");
    l.push_back("Focus on actionable, data-driven recommendations with detailed impact analysis and implementation "
                "guidance. Ensure JSON is valid and parseable.");
    return join(l, "\n");
}

// ---- short template --------------------------------------------------------------

OrderedJson short_answer_template() {
    // Takes no arguments: even the current_value fields are samples, not settings from the data.
    // The shape is smaller than the detailed one, with no token_filtering, trading_execution or
    // comprehensive_report, and strategy_analysis has risk_parameters where the other has
    // risk_assessment. Code that reads answers has to cope with both shapes.
    return entry({
        {"strategy_analysis",
         entry({{"global_parameters", OrderedJson::array({entry({{"parameter", "priority_fee_sol"},
                                                                  {"current_value", "Current value"},
                                                                  {"recommended_value", "0.001"},
                                                                  {"reason", "Specific data-driven reason"},
                                                                  {"expected_improvement", "Quantified improvement"},
                                                                  {"category", "fees"}})})},
                {"strategy_parameters",
                 OrderedJson::array({entry({{"strategy_name", "strategy_name"},
                                            {"parameter", "entry_threshold"},
                                            {"current_value", "0.65"},
                                            {"recommended_value", "0.70"},
                                            {"reason", "Higher threshold will reduce false positives"},
                                            {"expected_improvement", "+15% win rate"},
                                            {"category", "entry_logic"}})})},
                {"risk_parameters", OrderedJson::array({entry({{"parameter", "position_size"},
                                                               {"current_value", "1.0 SOL"},
                                                               {"recommended_value", "0.5 SOL"},
                                                               {"reason", "Reduce risk exposure during volatile periods"},
                                                               {"expected_improvement", "-30% drawdown"}})})}})},
        {"token_metrics",
         entry({{"key_indicators", OrderedJson::array({entry({{"metric", "liquidity_threshold"},
                                                              {"recommended_range", "15000-50000 USD"},
                                                              {"importance", "Critical"},
                                                              {"reason", "Optimal liquidity for entry/exit"}}),
                                                       entry({{"metric", "holder_count"},
                                                              {"recommended_range", "200-800"},
                                                              {"importance", "High"},
                                                              {"reason", "Indicates healthy distribution"}}),
                                                       entry({{"metric", "transaction_velocity"},
                                                              {"recommended_range", "2-8 tx/min"},
                                                              {"importance", "Medium"},
                                                              {"reason", "Shows active trading interest"}})})}})},
        {"performance_summary",
         entry({{"overall_rating", "Good/Moderate/Poor"},
                {"key_strengths", OrderedJson::array({"Consistent exit timing", "Good risk management"})},
                {"main_weaknesses", OrderedJson::array({"Entry timing", "Position sizing"})},
                {"immediate_actions", OrderedJson::array({"Reduce position size", "Increase entry threshold"})},
                {"confidence_level", 85}})},
    });
}

// Prints totals that arrive ready-made in "overview" and calculates none from trades. The input
// may be anything, even a non-object; the lookups then give their defaults, and the message
// reports zeros over 30 days.
std::string short_prompt(const Json& data) {
    const Json& o = at(data, "overview");
    const Json& strategies = array_of(data, "strategies");
    const Json& rate = at(o, "overall_win_rate");
    // The rate is expected as a fraction and is scaled here: 0.625 prints as "62.5%". This differs
    // from max_drawdown below, which is printed with a percent sign but not scaled, so 12.5 reads
    // "12.5%".
    const double win_rate = rate.is_number() ? rate.get<double>() * 100.0 : 0.0;
    // Only the first strategy's settings are shown, however many are listed. The empty test must
    // come first, because indexing an empty constant array is undefined. The pointer refers into
    // data and separates a missing member, printed as "{}", from one that holds null, printed as
    // "null".
    const Json* settings = strategies.empty() ? nullptr : core::find_member(strategies[0], "current_settings");

    std::vector<std::string> l;
    l.push_back("You are an expert cryptocurrency trading advisor. Analyze the trading performance data and provide "
                "structured recommendations.");
    l.push_back("");
    // Read from the top level of the document here, whereas the detailed prompt takes the same key
    // from analysis_metadata.
    l.push_back("## Current Trading Performance (" + std::to_string(u64(data, "timeframe_days", 30)) + " days)");
    l.push_back("- Total Trades: " + std::to_string(u64(o, "total_trades", 0)));
    l.push_back("- Win Rate: " + fixed(win_rate, 1) + "%");
    l.push_back("- Total P&L: " + fixed(f64(o, "total_realized_pnl", 0), 4) + " SOL");
    l.push_back("- Max Drawdown: " + fixed(f64(o, "max_drawdown", 0), 1) + "%");
    l.push_back("- Profit Factor: " + fixed(f64(o, "profit_factor", 0), 2));
    l.push_back("");
    l.push_back("## Current Strategy Settings");
    l.push_back(settings ? pretty(*settings) : std::string("{}"));
    l.push_back("");
    l.push_back("## Request - ANALYZE ALL PARAMETERS");
    l.push_back("**MANDATORY**: Provide specific recommendations for EVERY parameter in the current settings. Do not "
                "skip any parameter.");
    l.push_back("");
    l.push_back("For each parameter shown in the strategy settings above, analyze:");
    l.push_back("- Is the current value optimal based on performance data?");
    l.push_back("- What specific adjustment would improve results?");
    l.push_back("- Why this change would help based on the trading data?");
    l.push_back("- Expected quantified improvement");
    l.push_back("");
    l.push_back("Please respond ONLY with a valid JSON object using this exact structure:");
    l.push_back("");
    l.push_back(pretty(short_answer_template()));
    l.push_back("");
    l.push_back("Ensure your response is valid JSON that can be parsed. Focus on actionable, specific recommendations "
                "based on the provided data.");
    return join(l, "\n");
}

}  // namespace

// The choice rests on the key being present, not on its content: an object with an empty or null
// "trades" still gets the detailed prompt. An object without the key, or a value that isn't an
// object at all, gets the short one.
std::string create_ai_prompt(const Json& data) {
    if (data.is_object() && data.contains("trades")) return detailed_prompt(data);
    return short_prompt(data);
}

}  // namespace vexarin::ai
