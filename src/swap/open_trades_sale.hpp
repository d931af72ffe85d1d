// Selling what the open real trades of a token still hold, and closing them:
// the smart trade's real "sell". Each trade's remaining tokens, never more
// than the wallet holds of the mint on chain at that moment, go through the
// real sell under the trade's own id, then the trade is closed with what the
// sale brought (the swap service's reported output; its quoted output, or
// the tokens at the caller's price, when the report lacks it). A trade being
// sold elsewhere in this process is left alone (sales_under_way.hpp), and a
// trade another caller closed meanwhile stays as that caller closed it.
//
//   auto selling = swap::sell_open_trades(services, *pool, {mint, symbol, name, price});
//   auto sold = co_await std::move(selling);
//
// Answer: {"message": "Real sell executed successfully", "mode": "real",
// "sales": [<each real sell's answer>], "success": true, "trades_closed": n}.
// Errors: the read's text; "No open trades found for this mint" (none in real
// mode); when no trade could be offered for sale, the reasons joined by "; "
// ("Trade {id}: a sale is already under way", "Trade {id}: no tokens held to
// sell", "Trade {id}: no tokens left in the wallet"); a chain balance that
// cannot be read ("Failed to read token balance: {e}"), or the first sale or
// close that fails, ends the run with its text
// ("Sold trade {id} ({signature}) but could not record its close: {e}" for a
// close), followed by " ({n} of {m} trades were sold and closed before)" when
// earlier trades were.
#pragma once

#include <string>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "swap/real_trade_services.hpp"

namespace vexarin::database_pool {
class DatabasePool;
}

namespace vexarin::swap {

struct OpenTradesSale {
    std::string mint;
    std::string symbol;
    std::string name;
    double current_price = 0.0;  // SOL per token: the last resort for the proceeds
};

core::Task<core::Result<core::Json>> sell_open_trades(const RealTradeServices& services,
                                                      database_pool::DatabasePool& pool, OpenTradesSale sale);

// What a sale of `tokens` brought, in SOL: the execution's outputAmountResult,
// else its totalOutputAmount, else the order's outAmount (lamports, decimal
// text), else tokens × current_price.
double sale_proceeds_sol(const core::Json& sale_answer, double tokens, double current_price);

}  // namespace vexarin::swap
