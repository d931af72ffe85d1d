#include "trading/sell_report.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "core/number_text.hpp"
#include "core/text.hpp"
#include "model/trade_state.hpp"
#include "strategy/strategy_text.hpp"

namespace vexarin::trading {
namespace {

using strategy::console_line;

std::string fx(double value, int decimals) { return core::format_fixed(value, decimals); }

std::string repeated(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

std::string prefix(const std::string& text, std::size_t n) { return text.substr(0, std::min(n, text.size())); }

const std::string& rule() {
    static const std::string r = repeated("═", 63);
    return r;
}
std::string frame(std::string_view corner) { return std::string(corner) + repeated("═", 62); }

// The basis points printed for a slippage: × 100, truncated, within 0..2^32 − 1.
std::uint64_t slippage_bps(double slippage) {
    const double bps = slippage * 100.0;
    if (!(bps > 0.0)) return 0;
    if (bps >= 4294967295.0) return 4294967295ULL;
    return static_cast<std::uint64_t>(bps);
}

}  // namespace

std::string sell_label(const std::string& trade_id) { return "SELL-" + prefix(trade_id, 8); }

double fee_percentage(double total_fees, double gross_pnl) {
    const double basis = std::fabs(gross_pnl);
    if (!(basis > 0.000001)) return 0.0;
    const double pct = total_fees / basis * 100.0;
    return std::isfinite(pct) ? pct : 0.0;
}

void print_sale_opening(const SaleReport& r) {
    const std::string& L = r.label;
    const std::string bar = "💸 [" + L + "] " + rule();
    console_line("{}", rule());
    console_line("💸 [{}] *** SELL SIGNAL TRIGGERED ***", L);
    console_line("💸 [{}] Trade ID: {}", L, r.trade_id);
    console_line("💸 [{}] Token: {} ({})", L, core::log_text(r.symbol), prefix(r.mint, 8));
    console_line("{}", bar);
    console_line("💸 [{}] 📊 PRICE FROM LIVE SOCKET FEED:", L);
    console_line("💸 [{}]    💰 Buy Price: {} SOL/token", L, fx(r.buy_price, 12));
    console_line("💸 [{}]    📈 Current Price (socket): {} SOL/token", L, fx(r.price, 12));
    console_line("💸 [{}]    📊 Price Change: {}%", L, fx(r.pnl_pct, 2));
    console_line("💸 [{}]    🎯 Max Profit Reached: {}%", L, fx(r.peak_pct, 2));
    console_line("{}", bar);
    console_line("💸 [{}] 💰 AMOUNTS:", L);
    console_line("💸 [{}]    🪙 Tokens to Sell: {} tokens", L, fx(r.tokens, 6));
    console_line("💸 [{}]    💵 Initial Investment: {} SOL", L, fx(r.amount_sol, 9));
    console_line("{}", bar);
    console_line("💸 [{}] 🔥 REASON: {}", L, r.reason);
    console_line("💸 [{}] ⏰ Will execute {} sell and wait for Helius confirmation...", L,
                 r.real ? "REAL" : "SIMULATED");
    console_line("{}", rule());
    console_line("{}", frame("╔"));
    console_line("║[{}]  🔍 SELL EXECUTION START - DETAILED LOGGING ENABLED", L);
    console_line("{}", frame("╠"));
    console_line("║[{}]  📡 STEP 1: WEBSOCKET PRICE SNAPSHOT (SELL TRIGGER)", L);
    console_line("║   [{}] Mint: {}", L, prefix(r.mint, 12));
    console_line("║   [{}] Timestamp: {}", L, r.start_ms);
    console_line("║   [{}] Price: {} SOL per token", L, fx(r.price, 12));
    console_line("║   [{}] Buy Price: {} SOL per token", L, fx(r.buy_price, 12));
    console_line("║   [{}] Current Profit: {}%", L, fx(r.pnl_pct, 2));
    console_line("║   [{}] Source: websocket/mem", L);
    console_line("{}", frame("╠"));
    console_line("💸 [SELL-ENGINE] P&L CALCULATION DEBUG for trade {}:", prefix(r.trade_id, 8));
    console_line("💸   token_amount={}, current_price={}, buy_price={}", fx(r.tokens, 9), fx(r.price, 9),
                 fx(r.buy_price, 9));
    console_line("💸   profit_loss_sol = {} * ({} - {}) = {}", fx(r.tokens, 9), fx(r.price, 9), fx(r.buy_price, 9),
                 fx(r.gross_pnl, 9));
    console_line("💸   current_profit_pct={}%, amount_sol={}", fx(r.pnl_pct, 9), fx(r.amount_sol, 9));
}

void print_real_fee_skip(const SaleReport&) {
    console_line("⚡ [REAL-MODE] Skipping fee simulation - Jupiter Ultra will return actual amounts");
    console_line("   Jupiter Ultra handles: priority fees, network fees, slippage, MEV protection");
    console_line("   We'll use inputAmountResult/outputAmountResult from execution response");
    console_line("{}", frame("╠"));
}

void print_fee_request(const SaleReport& r, double slippage) {
    const std::string& L = r.label;
    console_line("🎮 [SIMULATION-MODE] Using full Helius fee simulation");
    console_line("║[{}]  🎭 STEP 3: HELIUS SIMULATION (SIMULATION MODE)", L);
    console_line("║   [{}] Request:", L);
    console_line("║   [{}]   Input Mint: {}...", L, prefix(r.mint, 12));
    console_line("║   [{}]   Output Mint: SOL", L);
    console_line("║   [{}]   Amount: {} tokens", L, fx(r.tokens, 6));
    console_line("║   [{}]   Slippage: {} bps ({}%)", L, slippage_bps(slippage), fx(slippage, 2));
}

void print_fee_result(const SaleReport& r, const fees::PricedSwapFees& priced, std::int64_t fee_ms,
                      double total_fees, double net_pnl) {
    const std::string& L = r.label;
    const fees::TradeFeesBreakdown& b = priced.breakdown;
    console_line("║   [{}] Duration: {}ms", L, fee_ms);
    console_line("║   [{}] Success: true", L);
    console_line("║   [{}] Total Fee: {} SOL", L, fx(b.total_fees_sol, 9));
    console_line("║   [{}] Priority Fee: {} SOL", L, fx(b.priority_fee_sol, 9));
    console_line("║   [{}] Network Fee: {} SOL", L, fx(b.network_fee_sol, 9));
    console_line("║   [{}] Slippage Impact: {} SOL", L, fx(b.slippage_impact_sol, 9));
    console_line("║   [{}] Output SOL: {}", L, fx(b.net_amount_sol, 9));
    if (priced.simulation) {
        if (!priced.simulation->transaction_base64.empty()) {
            console_line("║   [{}] Transaction (base64): {}", L, priced.simulation->transaction_base64);
        }
        if (!priced.simulation->simulation_logs.empty()) {
            console_line("║   [{}] Program Logs:", L);
            for (const auto& line : priced.simulation->simulation_logs) {
                console_line("║     [{}] {}", L, core::log_text(line));
            }
        }
    }
    console_line("{}", frame("╠"));
    // The price the simulation implies; the trigger price when it implies none.
    const double sim_price =
        b.net_amount_sol > 0.0 && r.tokens > 0.0 && std::isfinite(b.net_amount_sol / r.tokens)
            ? b.net_amount_sol / r.tokens
            : r.price;
    const double diff = r.price > 0.0 ? (sim_price - r.price) / r.price * 100.0 : 0.0;
    console_line("║[{}]  ⏱️  STEP 4: PRICE/TIME DELTA", L);
    console_line("║   [{}] Trigger Price: {}", L, fx(r.price, 12));
    console_line("║   [{}] Simulation Price: {}", L, fx(sim_price, 12));
    console_line("║   [{}] Price Diff: {}%", L, fx(diff, 4));
    console_line("║   [{}] Time Diff: {}ms", L, fee_ms);
    console_line("{}", frame("╠"));
    console_line("🎮 [SIMULATION-MODE] Full fees: {} SOL, net P&L: {} SOL", fx(total_fees, 9), fx(net_pnl, 9));
}

void print_sale_closing(const SaleReport& r, double total_fees, double net_pnl, std::int64_t close_ms,
                        std::int64_t fee_ms) {
    const std::string& L = r.label;
    const double net_pct = r.amount_sol > 0.0 ? net_pnl / r.amount_sol * 100.0 : 0.0;
    const char* kind = r.real ? "REAL" : "SIMULATED";
    console_line("║[{}]  💸 STEP 5: FINAL FEES & P&L BREAKDOWN", L);
    console_line("║   [{}] Buy Price: {} SOL/token", L, fx(r.buy_price, 12));
    console_line("║   [{}] Sell Price: {} SOL/token", L, fx(r.price, 12));
    console_line("║   [{}] Initial Investment: {} SOL", L, fx(r.amount_sol, 9));
    console_line("║   [{}] Tokens Amount: {}", L, fx(r.tokens, 6));
    console_line("║   [{}] Gross Value: {} SOL", L, fx(r.tokens * r.price, 9));
    console_line("║   [{}] {}", L, repeated("─", 37));
    console_line("║   [{}] Gross P&L: {} SOL ({}%)", L, fx(r.gross_pnl, 9), fx(r.pnl_pct, 2));
    console_line("║   [{}] Total Fees: {} SOL", L, fx(total_fees, 9));
    console_line("║   [{}] Net P&L: {} SOL ({}%)", L, fx(net_pnl, 9), fx(net_pct, 2));
    console_line("{}", frame("╠"));
    console_line("💸 [SELL-ENGINE] SELL FEES RESULT: total_fees_sol={}, net_pnl={}, fee_percentage={}%",
                 fx(total_fees, 9), fx(net_pnl, 9), fx(fee_percentage(total_fees, r.gross_pnl), 2));
    console_line("║[{}]  🎯 STEP 6: TRADE CLOSURE PREPARATION", L);
    console_line("║   [{}] Trade ID: {}", L, r.trade_id);
    console_line("║   [{}] Sell Reason: {}", L, r.reason);
    console_line("║   [{}] Mode: {}", L, r.mode);
    console_line("║   [{}] Ready for {} execution", L, kind);
    console_line("{}", frame("╚"));
    console_line("{}", frame("╔"));
    console_line("║[{}]  📊 STEP 7: EXECUTION TIME SUMMARY", L);
    console_line("║   [{}] Start Timestamp: {}", L, r.start_ms);
    console_line("║   [{}] Close Timestamp: {}", L, close_ms);
    console_line("║   [{}] Total Execution Time: {}ms", L, close_ms - r.start_ms);
    console_line("║   [{}] Helius Fees Duration: {}ms", L, fee_ms);
    console_line("{}", frame("╚"));
    const std::string_view mode = model::to_string(r.mode);
    std::string bytes = "[";
    for (std::size_t i = 0; i < mode.size(); ++i) {
        if (i > 0) bytes += ", ";
        bytes += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(mode[i])));
    }
    bytes += "]";
    console_line("🔍 [SELL-ENGINE] CHECKING MODE: trade.mode='{}' (len={}), comparing to 'real'", mode, mode.size());
    console_line("🔍 [SELL-ENGINE] Mode bytes: {}", bytes);
    console_line("🔍 [SELL-ENGINE] Comparison result: trade.mode == 'real' = {}", r.mode == model::TradeMode::real);
}

}  // namespace vexarin::trading
