// Opening a trade the user chose by hand: the radar's Buy and the smart
// trade's simulated buy. The trade record arrives whole from the page; this
// fixes its mode and id from the stored configuration, reserves its amount
// and every fee it will book, checks the trade limits, gives it its
// take-profit plan and buy-fee breakdown, buys it for real in real mode
// (manual/real_manual_buy.hpp), stores it, announces it and starts its sell
// engine (manual/manual_engine.hpp).
//
// A simulated open is priced by the agent as a close is (agent_price.hpp):
// at the token cache's price, else the token's newest stored feed trade's
// ("Current price not available - trade cannot be opened" without either);
// the page's price only vouches for what the user saw and is refused further
// from the agent's than the slippage setting ("Open price {p} SOL differs
// from the current price {own} SOL by {d}%, more than the {s}% slippage
// setting - trade not opened"). Its fees and tokens are those of every
// simulated buy, the buy engine's too: the estimated buy fees, the tokens
// the whole amount buys at the agent's price, then the swap simulation
// (trading::run_simulated_buy_swap). The page's token count is never kept.
//
//   open_manual_trade {trade}   null; {"confirming": true, "message": …} for
//                               a real buy sent and being confirmed from the
//                               chain (buy_being_confirmed); or the first
//                               error's text
//
// The trade is dated by the agent's clock, never by the page. The order of
// the checks is the one that keeps the balance honest: the id, the amounts,
// the wallet (real mode), the stored id and the trade limits are all checked
// before the amount plus every fee the buy will book is reserved against
// the available balance every view shows, as the buy engine's buys reserve
// (trading/buy_cost.hpp; a simulated buy's reservation is made its booked
// figures once its swap simulation has priced it); a failure after that
// releases it; the fill is booked in the ledger only once the trade is
// stored. Errors: "App not initialized", "Invalid
// trade id", "Invalid amount", "Amount {x} SOL is below 1 lamport, the least
// a swap trades: nothing ordered", "Invalid price", "Trade {id} already exists",
// "Wallet must be unlocked for real trades", "Max concurrent trades reached
// ({n}/{max})", "Max total SOL at risk exceeded ({:.4} + {:.4} > {:.4})",
// "Insufficient balance or balance lock failed: {e}" (e: "Insufficient
// balance: available {a} SOL, required {r} SOL", or why the balance cannot
// be read), "Failed to apply trade to balance: {e}", "A buy of this token is
// already under way", the real buy's and the insert's own texts, and, at
// once, for a swap that left without a definite answer or landed but cannot
// be read yet "Swap {signature} was sent and is being confirmed from the
// chain: …" (buy_being_confirmed): if it landed, its trade is stored, its
// fill booked, announced and given its engine once the chain serves it; the
// mint stays claimed and the amount reserved until the chain has told.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "database_pool/pool_access.hpp"
#include "fees/trade_fees.hpp"
#include "manual/agent_price.hpp"
#include "model/trade_record.hpp"
#include "model/trading_config.hpp"
#include "runtime/runtime.hpp"
#include "swap/real_trade_services.hpp"
#include "swap/step_lines.hpp"
#include "swap/token_decimals.hpp"
#include "trading/buy_execution.hpp"
#include "trading/sell_engine_starter.hpp"

namespace vexarin::balances {
class BalanceService;
}
namespace vexarin::shell {
class CommandRouter;
}

namespace vexarin::manual {

inline constexpr std::string_view INVALID_TRADE_ID = "Invalid trade id";
inline constexpr std::string_view INVALID_AMOUNT = "Invalid amount";
inline constexpr std::string_view INVALID_PRICE = "Invalid price";
inline constexpr std::string_view BUY_ALREADY_UNDER_WAY = "A buy of this token is already under way";
inline constexpr std::size_t MAX_TRADE_ID_LENGTH = 128;

// What the opening reaches. app/ binds the real ones; tests their own.
struct ManualOpenServices {
    // The application object's pool (owned_pool), the application handle and
    // the synchronised time.
    runtime::Runtime runtime;
    // The ledger; null when it cannot be reached (the trade then opens
    // without a fill).
    std::function<core::Task<std::shared_ptr<balances::BalanceService>>()> balance_service;
    // The available balance every view shows, which the open is checked and
    // reserved against as the buy engine's buys are
    // (balances/buy_reservations.hpp); empty: not checked.
    std::function<core::Task<core::Result<double>>()> available_sol;
    // The keys, the swap service and the chain balance of a real buy.
    swap::RealTradeServices real;
    // The token's decimals after a real buy (bounded by MANUAL_BUY_DECIMALS_LIMIT).
    swap::TokenDecimalsServices decimals;
    // The realtime balance manager's recalculation after a real buy; empty: none.
    std::function<core::Task<void>()> recalculate_balance;
    // "trades-stats-update"; empty: not sent.
    std::function<core::Task<core::Status>(runtime::AppHandlePtr)> emit_trade_stats;
    // The sell engines' starter; empty: the registered one.
    std::function<std::shared_ptr<trading::SellEngineStarter>()> sell_engines;
    // The agent's price of a token, which a simulated open is booked at.
    AgentPriceSources price;
    // The swap simulation of a simulated buy, the buy engine's; empty: none
    // (as when the simulation fails).
    trading::SimulateBuySwap simulation_buy;
    // The debug lines the opening prints (standard output when empty).
    swap::LineSink print;
};

// The id rule: 1 to 128 of A-Z, a-z, 0-9, '_' and '-'.
bool valid_trade_id(std::string_view id);

// The answer to a real buy whose swap left without a definite answer or
// landed but whose transaction cannot be read yet (`why`): the trade is
// stored from what the chain moved once it can be, while the agent runs
// (trading/unresolved_buy.hpp). Of kind swap_unresolved.
std::string buy_being_confirmed(std::string_view signature, std::string_view why);

// "real-{id}" / "sim-{id}" unless the id begins with that prefix already.
std::string prefixed_trade_id(std::string_view id, bool real);

// The buy-fee breakdown of a manual trade (A = amount, P = the page's price):
// platform fee 0.5 % of A, the configured priority and network fees, their
// total T, net A − T, slippage on the net, and (T / A + 1) × P as the
// effective price when the net and P are above 0 (else 0).
fees::TradeFeesBreakdown manual_buy_fees(const model::GlobalTradingConfig& global, double amount_sol, double price);

core::Task<core::Status> open_manual_trade(const ManualOpenServices& services, model::TradeRecord trade);

void register_manual_open_commands(shell::CommandRouter& router, ManualOpenServices services);
// The same with services made for each call (they read the settings file:
// nothing is read or created before a trade is opened).
void register_manual_open_commands(shell::CommandRouter& router, std::function<ManualOpenServices()> make_services);

}  // namespace vexarin::manual
