// Selling a trade's tokens for real: the configuration gate, the unlocked
// wallet, the swap, its signature, fee and executed amounts, the balance
// refresh; for the two full sales also the trade's close with what the swap
// really produced, the emptied token account's close and the announcements.
#pragma once

#include <optional>
#include <string>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "database_pool/pool.hpp"
#include "model/trade_record.hpp"
#include "runtime/runtime.hpp"
#include "trading/sell_engine_services.hpp"

namespace vexarin::trading {

enum class RealSaleKind { forced_stop_loss, full_sale, take_profit_step };

// What the swap really sold and brought.
struct SellData {
    double tokens_sold = 0.0;
    double sol_received = 0.0;
    double sell_price = 0.0;  // SOL per whole token
    double pnl_sol = 0.0;
    double pnl_pct = 0.0;
};

// The executed amounts of a real sale's result. Errors: "No details in
// Jupiter response", "No execution in Jupiter response", "No
// inputAmountResult", "No outputAmountResult", "Failed to parse
// inputAmountResult: {reason}", "Failed to parse outputAmountResult: {reason}".
core::Task<core::Result<SellData>> extract_jupiter_sell_data(const core::Json& swap_result, const std::string& mint,
                                                             database_pool::DatabasePool& pool, double invested_sol);

struct RealSaleResult {
    core::Json swap_result;
    std::string signature;
    std::optional<double> fee;            // from the swap result (full sale, step)
    std::optional<SellData> sell_data;    // none when it could not be read
};

// The shared procedure for `tokens` of the trade. Errors: "Failed to get
// trading config: {e}", "No trading configuration found", "Wallet must be
// unlocked for real trades", "Jupiter Ultra error: {e}", "No signature in
// Jupiter response", ….
core::Task<core::Result<RealSaleResult>> run_real_sale(IndividualSellEngine& engine, RealSaleKind kind,
                                                       const model::TradeRecord& trade, double tokens,
                                                       double invested_sol);

// A forced stop loss or full sale in real mode, to the trade's close and its
// announcements; the caller holds the trade's sale claim.
core::Task<core::Status> execute_real_full_sale(IndividualSellEngine& engine, const runtime::AppHandlePtr& app,
                                                RealSaleKind kind, const SaleInputs& inputs, double tokens);

}  // namespace vexarin::trading
