/*
 * Answers the page's back-testing commands over one shared state, whose async lock guards an
 * optimiser that is absent until init_optimizer puts it there. The grid count, both searches and
 * the single simulation take that lock, check for the optimiser and keep the lock until they
 * finish, so they run one at a time. Errors travel back as failed results. Sorting and CSV export
 * work only on results the page sends in, and need neither the lock nor the optimiser.
 */
#include "backtest/commands.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "backtest/data_commands.hpp"
#include "backtest/grid.hpp"
#include "backtest/optimizer_state.hpp"
#include "backtest/simulator.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "events/backtest_events.hpp"
#include "shell/app_handle.hpp"
#include "shell/router.hpp"

namespace vexarin::backtest {
namespace {

const core::Logger LOG{"vexarin::backtest::commands"};

using Results = std::vector<BacktestResult>;
using StatePtr = std::shared_ptr<OptimizerState>;

template <typename T>
core::Result<T> not_initialized() {
    return core::Result<T>::failure(std::string(OPTIMIZER_NOT_INITIALIZED));
}

core::OrderedJson results_json(const Results& results) {
    core::OrderedJson list = core::OrderedJson::array();
    for (const auto& r : results) list.push_back(core::OrderedJson(r));
    return list;
}

core::Task<core::Result<std::string>> init_optimizer(BacktestServices services, StatePtr state) {
    LOG.info("🎯 Initializing parameter optimizer...");
    // The pool is looked up before the lock is taken: without one the command fails at once, even
    // during a search, and an optimiser already in place stays untouched.
    auto pool = services.pool ? services.pool() : nullptr;
    if (!pool) co_return core::Result<std::string>::failure("Database pool not available - ensure the app is initialized");
    auto guard = co_await state->optimizer.lock();
    // A second call destroys the earlier optimiser and builds a new one on the pool just fetched.
    // The lock makes this wait for a running search, which holds a reference to the old one.
    guard->emplace(std::move(pool));
    co_return std::string("Optimizer initialized successfully");
}

core::Task<core::Result<std::uint64_t>> calculate_combinations(OptimizationParams grid, StatePtr state) {
    auto guard = co_await state->optimizer.lock();
    if (!guard->has_value()) co_return not_initialized<std::uint64_t>();
    // The grid comes from the page, so it is checked before the count is worked out; a refused
    // grid answers with the check's own error.
    if (auto checked = check_grid(grid); !checked) co_return checked.take_error();
    co_return calculate_total_combinations(grid);
}

// A search: the lock is held for the whole run, so every other command that
// needs the optimiser waits for it.
core::Task<core::Result<SearchResults>> search(std::optional<OptimizationParams> grid, shell::AppHandle app,
                                                   StatePtr state) {
    auto guard = co_await state->optimizer.lock();
    if (!guard->has_value()) co_return not_initialized<SearchResults>();
    // No grid means the quick search, which brings its own parameter sets and so has nothing to
    // check here.
    if (grid) {
        if (auto checked = check_grid(*grid); !checked) co_return checked.take_error();
    }
    // A progress report that cannot be delivered is dropped.
    ProgressCallback progress = [app](const OptimizationProgress& p) {
        events::emit(app, events::optimization_progress(core::Json(p)));
    };
    // This reference is good only while the guard is held; releasing the lock before the search
    // ends would let init_optimizer replace the object under it.
    auto& optimizer = **guard;
    auto searches = state->searches;
    // A placeholder that is never returned: whichever branch runs overwrites it.
    core::Result<SearchResults> results = core::Result<SearchResults>::failure("");
    if (grid) {
        auto running = optimizer.optimize(*grid, std::move(progress), std::move(searches), state->limits);
        results = co_await std::move(running);
    } else {
        auto running = optimizer.quick_optimize(std::move(progress), std::move(searches), state->limits);
        results = co_await std::move(running);
    }
    if (!results) co_return results.take_error();
    if (grid) {
        LOG.info("✅ Optimization complete - {} results", results->size());
    } else {
        LOG.info("✅ Quick optimization complete - {} results", results->size());
    }
    // Written as text straight from the results (answer_json_text).
    co_return std::move(results).value();
}

core::Task<core::Result<SearchResults>> run_optimization(OptimizationParams grid, shell::AppHandle app,
                                                             StatePtr state) {
    LOG.info("🚀 Starting optimization with custom parameters...");
    auto running = search(grid, std::move(app), std::move(state));
    auto answer = co_await std::move(running);
    co_return answer;
}

core::Task<core::Result<SearchResults>> run_quick_optimization(shell::AppHandle app, StatePtr state) {
    LOG.info("⚡ Starting quick optimization...");
    auto running = search(std::nullopt, std::move(app), std::move(state));
    auto answer = co_await std::move(running);
    co_return answer;
}

// The answer object: its keys, and those of its summary, in byte order.
core::Json single_simulation_answer(const BacktestResult& r, const std::vector<SimulatedTrade>& made,
                                    const History& history, std::int64_t loaded_at) {
    // Keys come out sorted, so the order of these assignments does not matter:
    // average_hold_time_ms is set last yet leads the summary.
    core::Json summary = core::Json::object();
    summary["total_trades"] = r.total_trades;
    summary["winning_trades"] = r.winning_trades;
    summary["losing_trades"] = r.losing_trades;
    summary["win_rate"] = core::json_number(r.win_rate);
    summary["total_pnl"] = core::json_number(r.total_pnl);
    summary["average_pnl"] = core::json_number(r.average_pnl);
    summary["max_drawdown"] = core::json_number(r.max_drawdown);
    summary["sharpe_ratio"] = core::json_number(r.sharpe_ratio);
    summary["profit_factor"] = core::json_number(r.profit_factor);
    summary["average_win"] = core::json_number(r.average_win);
    summary["average_loss"] = core::json_number(r.average_loss);
    summary["largest_win"] = core::json_number(r.largest_win);
    summary["largest_loss"] = core::json_number(r.largest_loss);
    summary["average_hold_time_ms"] = r.average_hold_time_ms;
    core::Json trades = core::Json::array();
    // Each token trades once, so the trades stand in the order of tokens_traded;
    // besides its place and mint each carries what the page marks on its chart.
    for (std::size_t i = 0; i < made.size(); ++i) {
        const auto& t = made[i];
        // The index counts from 0, so the third trade carries index 2 and belongs to the third
        // entry of tokens_traded.
        trades.push_back(core::Json{{"index", i},
                                    {"mint", t.mint},
                                    {"entry_timestamp", t.entry_time},
                                    {"entry_price", core::json_number(t.entry_price)},
                                    {"exit_timestamp", t.exit_time},
                                    {"exit_price", core::json_number(t.exit_price)},
                                    {"pnl", core::json_number(t.pnl_percent)},
                                    {"exit_reason", t.exit_reason}});
    }
    core::Json answer = core::Json::object();
    answer["config"] = core::Json(r.config);
    // The stored trades the figures come from, and when they were read.
    answer["history"] = core::Json{{"transactions", history.size()}, {"loaded_at", loaded_at}};
    answer["summary"] = std::move(summary);
    answer["trades"] = std::move(trades);
    answer["tokens_traded"] = r.tokens_traded;
    return answer;
}

core::Task<core::Result<core::Json>> simulate_single_config(StrategyConfig config, StatePtr state) {
    LOG.info("🎮 Simulating single configuration...");
    // Held through loading, simulation and building the answer, so this command waits for a
    // running search and a search waits for it.
    auto guard = co_await state->optimizer.lock();
    if (!guard->has_value()) co_return not_initialized<core::Json>();
    auto loading = (*guard)->loaded_history();
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return loaded.take_error();
    // Refers to the history reached through `loaded`, which therefore has to stay in scope until
    // the answer is built.
    const History& history = **loaded;
    LOG.info("📊 Loaded {} transactions", history.size());
    LOG.info("🎯 Simulating strategy - Entry: {}, TP: {}%, SL: {}%", core::format_float(config.entry_score),
             core::format_float(config.take_profit_pct), core::format_float(config.stop_loss_pct));
    // Simulated once: the summary figures and the trade list both come from this vector, so they
    // cannot disagree.
    const auto trades = simulate_trades(config, history);
    const BacktestResult result = result_of(config, trades);
    LOG.info("✅ Simulation complete: {} trades", result.total_trades);
    // The load time is read while the lock is still held, so no other command can replace the
    // optimiser between the simulation and this reading.
    co_return single_simulation_answer(result, trades, history, (*guard)->history_loaded_at());
}

}  // namespace

BacktestServices production_backtest_services(const runtime::Runtime& rt) {
    BacktestServices s;
    // Copies the callable, not a pool, so the pool is looked up each time init_optimizer runs and
    // may be registered after these commands are.
    s.pool = rt.pool;
    return s;
}

// The names in braces are the arguments the page sends, in the order of the handler's first
// parameters. The state and the application handle are not named there, because the page does not
// supply them. Renaming an argument here breaks the page's calls.
void register_backtest_commands(shell::CommandRouter& router, BacktestServices services) {
    router.add_async("init_optimizer",
                     [services](StatePtr state) { return init_optimizer(services, std::move(state)); });
    router.add_async("calculate_combinations", {"params"}, [](OptimizationParams grid, StatePtr state) {
        return calculate_combinations(grid, std::move(state));
    });
    router.add_async("run_optimization", {"params"}, [](OptimizationParams grid, shell::AppHandle app, StatePtr state) {
        return run_optimization(grid, std::move(app), std::move(state));
    });
    router.add_async("run_quick_optimization", [](shell::AppHandle app, StatePtr state) {
        return run_quick_optimization(std::move(app), std::move(state));
    });
    // Takes no state: the page passes back the results it holds, and the handler works on its own
    // copy.
    router.add_async("get_top_results", {"results", "sortBy", "limit"},
                     [](std::vector<BacktestResult> results, std::string sort_by,
                        std::uint64_t limit) -> core::Task<core::Result<core::OrderedJson>> {
                         auto top = top_results(std::move(results), sort_by, limit);
                         if (!top) co_return top.take_error();
                         // Keeps the order of the sorted list, so the page receives the best
                         // result first.
                         co_return results_json(*top);
                     });
    router.add_async("export_results_csv", {"results"},
                     [](std::vector<BacktestResult> results) -> core::Task<std::string> {
                         co_return results_csv(results);
                     });
    router.add_async("simulate_single_config", {"config"}, [](StrategyConfig config, StatePtr state) {
        return simulate_single_config(config, std::move(state));
    });
    register_data_commands(router);
}

}  // namespace vexarin::backtest
