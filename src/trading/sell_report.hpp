// The console report of a full sale: what triggered it, the amounts, the
// fees (simulated, or left to the swap in real mode), the P&L breakdown and
// the timings, one standard-output line per row (strategy::console_write).
#pragma once

#include <cstdint>
#include <string>

#include "fees/fees_calculator.hpp"
#include "model/trade_state.hpp"

namespace vexarin::trading {

struct SaleReport {
    std::string label;  // "SELL-" and the first 8 characters of the trade id
    std::string trade_id;
    std::string symbol;
    std::string mint;
    model::TradeMode mode = model::TradeMode::simulation;
    std::string reason;
    bool real = false;
    double buy_price = 0.0;
    double price = 0.0;  // the cache price of the call
    double pnl_pct = 0.0;
    double peak_pct = 0.0;
    double tokens = 0.0;  // to sell
    double amount_sol = 0.0;
    double gross_pnl = 0.0;
    std::int64_t start_ms = 0;
};

// The sell label of a trade id.
std::string sell_label(const std::string& trade_id);

// Total fees over |gross P&L| in percent; 0 when |gross P&L| is 1e-6 SOL or less.
double fee_percentage(double total_fees, double gross_pnl);

// The trigger, price snapshot and P&L debug lines.
void print_sale_opening(const SaleReport& r);
// Real mode: the fee simulation is skipped, the swap reports the amounts.
void print_real_fee_skip(const SaleReport& r);
// Simulation: the request of the fee simulation.
void print_fee_request(const SaleReport& r, double slippage_percentage);
// Simulation: what the simulation (or the estimate) gave.
void print_fee_result(const SaleReport& r, const fees::PricedSwapFees& fees, std::int64_t fee_ms,
                      double total_fees, double net_pnl);
// The breakdown, the closure preparation, the time summary and the mode check.
void print_sale_closing(const SaleReport& r, double total_fees, double net_pnl, std::int64_t close_ms,
                        std::int64_t fee_ms);

}  // namespace vexarin::trading
