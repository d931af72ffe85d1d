// The back-test simulator: replays the stored feed trades (history.hpp)
// against one parameter set and reports what it would have earned.
//
// The model: each token is traded at most once; it must first pass the
// eligibility test (liquidity of its first trade, volume and buy/sell balance
// over its whole stored history); the entry is the first qualifying buy after
// a detected bundle of buys has stopped trading, or, without a bundle, the
// first buy of sufficient size and market cap; the exit is the first later
// trade at the take-profit or stop-loss price, else the token's last trade.
// Every position is 0.1 SOL at the stored prices, without fees or slippage.
// An entry whose price is not a finite number above 0 is not taken (its
// profit could not be divided out), so no metric is ever infinite or NaN
// for want of a price.
//
//   BacktestResult result = simulate_strategy(config, history);
//
// Tokens are visited in mint order, so a run is repeatable. Nothing here
// waits, locks or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "backtest/history.hpp"
#include "backtest/records.hpp"

namespace vexarin::backtest {

inline constexpr double SIMULATED_POSITION_SOL = 0.1;
// USD per SOL: for the liquidity of a token's first trade, and for an entry's market cap.
inline constexpr double ELIGIBILITY_USD_PER_SOL = 150.0;
inline constexpr double ENTRY_USD_PER_SOL = 200.0;
// Smallest buy, in SOL, that a fallback entry takes.
inline constexpr double FALLBACK_MIN_BUY_SOL = 0.01;

struct SimulatedTrade {
    std::string mint;
    std::string exit_reason;  // "take_profit", "stop_loss" or "manual"
    std::int64_t entry_time = 0;
    double entry_price = 0.0;
    std::int64_t exit_time = 0;
    double exit_price = 0.0;
    double pnl_percent = 0.0;
    double pnl_sol = 0.0;

    bool operator==(const SimulatedTrade&) const = default;
};

bool check_token_eligibility(const TokenHistory& token, const StrategyConfig& config);

// The traders (numbers of history.hpp) of the first window of buys that makes
// a bundle, in trade order, a trader listed once per buy; empty when no window
// holds bundle_threshold buys. A window opens at each buy and spans
// bundle_timeframe_ms after it, both ends included.
std::vector<std::uint32_t> detect_bundle_buys(const TokenHistory& token, const StrategyConfig& config);

// The position in token.trades of the first buy after the bundle's wallets
// stopped trading (their last trade of any side) that passes the quality
// test: its score at least entry_score, or without a score its market cap at
// least min_liquidity_usd / 200.
std::optional<std::size_t> find_entry_point(const TokenHistory& token, const StrategyConfig& config,
                                            std::span<const std::uint32_t> wallets);

// Without a bundle: the first buy of at least 0.01 SOL whose market cap is at
// least min_liquidity_usd / 200 (the score plays no part).
std::optional<std::size_t> find_fallback_entry(const TokenHistory& token, const StrategyConfig& config);

// The trade opened at token.trades[entry] and closed by the first later trade
// (strictly later time) at the take-profit price (tested first) or the stop
// price, else at the token's last trade ("manual").
std::optional<SimulatedTrade> find_exit_point(const TokenHistory& token, std::size_t entry,
                                              const StrategyConfig& config);

// The bundle's end: the latest time any of its wallets traded (any side);
// nothing without wallets or when none of them traded.
std::optional<std::int64_t> bundle_end(const TokenHistory& token, std::span<const std::uint32_t> wallets);
// The first buy strictly after `end` that passes the quality test.
std::optional<std::size_t> entry_after(const TokenHistory& token, const StrategyConfig& config, std::int64_t end);

// What the figures read of one trade.
struct TradeFigures {
    double pnl_percent = 0.0;
    double pnl_sol = 0.0;
    std::int64_t entry_time = 0;
    std::int64_t exit_time = 0;
};

// The thirteen figures of BacktestResult from winning_trades to
// average_hold_time_ms (config, total_trades and tokens_traded are left alone).
void calculate_metrics(std::span<const SimulatedTrade> trades, BacktestResult& result);
void calculate_figure_metrics(std::span<const TradeFigures> trades, BacktestResult& result);

// Every trade the parameter set makes over the history, in mint order.
std::vector<SimulatedTrade> simulate_trades(const StrategyConfig& config, const History& history);

// The whole run: its figures.
BacktestResult simulate_strategy(const StrategyConfig& config, const History& history);

// The figures of a run whose trades were already simulated.
BacktestResult result_of(const StrategyConfig& config, std::span<const SimulatedTrade> trades);

}  // namespace vexarin::backtest
