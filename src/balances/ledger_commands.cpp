/*
 * Answers balance and statistics requests from the ledger and, for the ledger wallet alone,
 * replaces part of the answer with figures taken from the trades. Each request finds the ledger,
 * settles the wallet, reads the ledger's record and then asks for a trades snapshot to lay over
 * it. An error in the earlier steps ends the request, whereas a missing snapshot just leaves the
 * ledger's own numbers in place. Amounts pass from SOL as a double to whole lamports as text on
 * the way into the answer.
 */
#include "balances/ledger_commands.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "balances/ledger_figures.hpp"
#include "model/trade_state.hpp"
#include "shell/router.hpp"

namespace vexarin::balances {
namespace {

using core::Json;
using core::OrderedJson;

// Counted in bytes, which equals characters for any id that passes, because only ASCII is
// accepted.
constexpr std::size_t kMaxWalletIdLength = 64;

// Waits for as long as the lookup takes, unlike the single look in get_realtime_balance_stats.
// Null means that no lookup is set or that it found no ledger.
core::Task<std::shared_ptr<BalanceService>> patient_ledger(const LedgerCommandServices& s) {
    if (!s.ledger) co_return nullptr;
    auto lookup = s.ledger();
    co_return co_await std::move(lookup);
}

// The wallet a command reads: the argument when given, else the ledger wallet.
core::Result<std::string> wallet_of(std::optional<std::string> wallet_id) {
    // Only an absent argument selects the ledger wallet. An empty string counts as given and fails
    // the check below.
    std::string id = wallet_id ? std::move(*wallet_id) : std::string(LEDGER_WALLET_ID);
    if (!is_valid_wallet_id(id)) return core::make_error(std::string(INVALID_WALLET_ID));
    return id;
}

using Shared = std::shared_ptr<const LedgerCommandServices>;

// The trades' figures behind the ledger wallet: the manager's snapshot, or
// nothing without a manager or when it cannot compute one.
core::Task<std::optional<model::RealtimeBalanceSnapshot>> trades_snapshot(const LedgerCommandServices& s,
                                                                          std::string_view wallet_id) {
    // Any other wallet gets no snapshot, so its answer stays purely the ledger's. The id is only a
    // view, so the caller must keep its text alive until this task is done.
    if (wallet_id != LEDGER_WALLET_ID) co_return std::nullopt;
    auto asking = snapshot_if_running(s.manager);
    co_return co_await std::move(asking);
}

// SOL as whole lamports, the nearest one; a value that is not a finite
// number, or out of range, as 0.
std::int64_t nearest_lamports(double sol) {
    // With 1,000,000,000 lamports to a SOL, 1.5 becomes 1500000000. Rounding also absorbs the
    // small errors of binary fractions, which a plain cast would cut down to the lamport below.
    const double lamports = std::round(sol * LAMPORTS_PER_SOL);
    // The limit lies just under the largest 64-bit signed value, about 9.22e18. Casting a double
    // beyond that range, or a NaN, is undefined behaviour, so this test has to come before the
    // cast.
    if (!std::isfinite(lamports) || std::fabs(lamports) >= 9.2e18) return 0;
    return static_cast<std::int64_t>(lamports);
}
// Keeps the sign, for figures that can be a loss: -0.5 SOL gives "-500000000".
std::string signed_lamports_text(double sol) { return std::to_string(nearest_lamports(sol)); }
// For amounts that cannot be below zero: a negative input gives "0".
std::string lamports_text(double sol) { return std::to_string(std::max<std::int64_t>(nearest_lamports(sol), 0)); }

// The simulated wallet is the trades' balance: the ledger sees only the
// amounts that pass through its locks, not what the trades made or paid.
void answer_from_trades(model::WalletBalance& balance, const model::RealtimeBalanceSnapshot& s) {
    // Both sides must say simulation: the snapshot's mode and the ledger record's own. If either
    // differs, the ledger's figures stay. The three amounts are replaced together, so they all
    // describe the same snapshot.
    if (!model::names_mode(s.trading_mode, model::TradeMode::simulation) || balance.mode != "SIMULATION") return;
    balance.total_lamports = lamports_text(s.total_sol);
    balance.available_lamports = lamports_text(s.available_sol);
    balance.locked_lamports = lamports_text(s.locked_sol);
}

// This overload does not look at the mode, so a snapshot replaces these figures in real mode too.
// Each one is rounded on its own, so the rounded realized and unrealized parts may differ from the
// rounded total by a lamport.
void answer_from_trades(model::BalanceStats& stats, const model::RealtimeBalanceSnapshot& s) {
    stats.realized_pnl_lamports = signed_lamports_text(s.realized_pnl_sol);
    stats.unrealized_pnl_lamports = signed_lamports_text(s.unrealized_pnl_sol);
    stats.total_pnl_lamports = signed_lamports_text(s.total_pnl_sol);
    stats.total_fees_lamports = lamports_text(s.total_fees_sol);
    // The breakdown adds up to that total: the trades book their fees as one
    // figure, and the ledger's log only sees the fills that pass through it.
    stats.fee_breakdown.clear();
    // Fees that are zero, negative, not finite or below half a lamport all read "0" here and leave
    // the breakdown empty. Fees of 0.002 SOL give a single entry of "2000000".
    if (stats.total_fees_lamports != "0") {
        stats.fee_breakdown.push_back(
            {model::FeeType::Exchange, stats.total_fees_lamports, "Fees booked on the trades"});
    }
}

// Holds a share of the services in its own frame, because get_wallet_balance keeps only a
// reference to them while it waits. The two wrappers below do the same.
core::Task<core::Result<Json>> wallet_balance_command(Shared s, std::optional<std::string> wallet_id) {
    auto answer = get_wallet_balance(*s, std::move(wallet_id));
    co_return co_await std::move(answer);
}

core::Task<core::Result<Json>> balance_stats_command(Shared s, std::optional<std::string> wallet_id) {
    auto answer = get_balance_stats(*s, std::move(wallet_id));
    co_return co_await std::move(answer);
}

core::Task<core::Result<OrderedJson>> realtime_stats_command(Shared s) {
    auto answer = get_realtime_balance_stats(*s);
    co_return co_await std::move(answer);
}

}  // namespace

// The ranges are spelled out so that the result does not depend on the locale and bytes above 127
// are simply refused. "main-wallet_1" passes; an empty id, "a b" and an id of 65 characters do
// not.
bool is_valid_wallet_id(std::string_view wallet_id) {
    if (wallet_id.empty() || wallet_id.size() > kMaxWalletIdLength) return false;
    return std::all_of(wallet_id.begin(), wallet_id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

core::Task<core::Result<Json>> get_wallet_balance(const LedgerCommandServices& services,
                                                  std::optional<std::string> wallet_id) {
    auto ledger = co_await patient_ledger(services);
    // The ledger is checked before the wallet id, so without a ledger even a malformed id reports
    // the missing service.
    if (!ledger) co_return core::make_error(std::string(BALANCE_SERVICE_NOT_AVAILABLE));
    auto wallet = wallet_of(std::move(wallet_id));
    if (!wallet) co_return wallet.take_error();
    auto read = ledger->get_known_balance(*wallet);
    auto balance = co_await std::move(read);
    if (!balance) co_return core::make_error("Failed to get wallet balance: " + balance.error());
    auto figures = trades_snapshot(services, *wallet);
    // The overlay has to follow the ledger read, since it edits that record in place and leaves
    // its other fields as the ledger gave them.
    if (auto snapshot = co_await std::move(figures)) answer_from_trades(*balance, *snapshot);
    co_return Json(*balance);
}

core::Task<core::Result<Json>> get_balance_stats(const LedgerCommandServices& services,
                                                 std::optional<std::string> wallet_id) {
    auto ledger = co_await patient_ledger(services);
    if (!ledger) co_return core::make_error(std::string(BALANCE_SERVICE_NOT_AVAILABLE));
    auto wallet = wallet_of(std::move(wallet_id));
    if (!wallet) co_return wallet.take_error();
    auto read = ledger->get_known_stats(*wallet);
    auto stats = co_await std::move(read);
    if (!stats) co_return core::make_error("Failed to get balance stats: " + stats.error());
    auto figures = trades_snapshot(services, *wallet);
    // The type of `stats` selects the statistics overload, which also rebuilds the fee breakdown.
    if (auto snapshot = co_await std::move(figures)) answer_from_trades(*stats, *snapshot);
    co_return Json(*stats);
}

core::Task<core::Result<OrderedJson>> get_realtime_balance_stats(const LedgerCommandServices& services) {
    // One look at the application object, never a wait: a busy one answers "not available".
    auto ledger = services.ledger_now ? services.ledger_now() : nullptr;
    if (!ledger) co_return core::make_error(std::string(BALANCE_SERVICE_NOT_AVAILABLE));
    // The wallet is fixed here, so there is no id to validate and the trades snapshot is always
    // asked for.
    auto read = ledger->get_stats(std::string(LEDGER_WALLET_ID));
    auto stats = co_await std::move(read);
    if (!stats) co_return core::make_error("Failed to get balance stats: " + stats.error());
    auto figures = trades_snapshot(services, LEDGER_WALLET_ID);
    if (auto snapshot = co_await std::move(figures)) answer_from_trades(*stats, *snapshot);
    co_return OrderedJson(*stats);
}

void register_ledger_commands(shell::CommandRouter& router, LedgerCommandServices services) {
    auto s = std::make_shared<const LedgerCommandServices>(std::move(services));
    // The optional parameter carries a missing walletId through to wallet_of, which puts the
    // ledger wallet in its place.
    router.add_async("get_wallet_balance", {"walletId"},
                     [s](std::optional<std::string> wallet_id) { return wallet_balance_command(s, std::move(wallet_id)); });
    router.add_async("get_balance_stats", {"walletId"},
                     [s](std::optional<std::string> wallet_id) { return balance_stats_command(s, std::move(wallet_id)); });
    router.add_async("get_realtime_balance_stats", [s] { return realtime_stats_command(s); });
}

}  // namespace vexarin::balances
