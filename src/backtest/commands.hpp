// The back-testing commands of the page:
//   init_optimizer                  builds the optimiser on the registered pool;
//                                   "Optimizer initialized successfully"
//   calculate_combinations {params} the grid's count (grid.hpp)
//   run_optimization {params}       every result, best total_pnl first; emits
//                                   "optimization-progress" every 100 sets
//   run_quick_optimization          the same over the quick grid
//   get_top_results {results, sortBy, limit}
//                                   sorted by "pnl", "win_rate", "sharpe" or
//                                   "profit_factor", highest first (stable), cut
//   export_results_csv {results}    the results as CSV text
//   simulate_single_config {config} one parameter set over every stored trade:
//                                   {config, history: {loaded_at (Unix ms),
//                                   transactions}, summary, tokens_traded, trades}, each
//                                   trade {index, mint, entry_timestamp, entry_price,
//                                   exit_timestamp, exit_price, pnl (percent),
//                                   exit_reason} for the page's chart markers
//   get_real_trades_for_token {mint}
//                                   the token's stored trades, oldest first
//   get_active_strategy_config      {global, strategy, strategy_name}
// Every command that needs the optimiser waits for the state's lock and,
// before init_optimizer, answers "Optimizer not initialized. Call
// init_optimizer first."; get_top_results and export_results_csv take no
// lock and can run during a search.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backtest/records.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::backtest {

inline constexpr std::string_view OPTIMIZER_NOT_INITIALIZED = "Optimizer not initialized. Call init_optimizer first.";

struct BacktestServices {
    // The registered database pool, or null; never waits.
    std::function<runtime::PoolPtr()> pool;
};

BacktestServices production_backtest_services(const runtime::Runtime& rt);

void register_backtest_commands(shell::CommandRouter& router, BacktestServices services);

// The bodies that need no state.
core::Result<std::vector<BacktestResult>> top_results(std::vector<BacktestResult> results, std::string_view sort_by,
                                                      std::uint64_t limit);
std::string results_csv(const std::vector<BacktestResult>& results);

// True when `mint` is base58 text of 32 bytes.
bool is_mint_address(std::string_view mint);

}  // namespace vexarin::backtest
