#include "balances/snapshot_calculation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "balances/buy_reservations.hpp"
#include "cache/mem_cache.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/precise_decimal.hpp"
#include "core/wall_clock.hpp"
#include "database/live_trade_money.hpp"
#include "database/trade_settlement.hpp"
#include "database_pool/job.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "model/trade_state.hpp"

namespace vexarin::balances {
namespace {

const core::Logger LOG{"vexarin::balances::snapshot"};

constexpr std::int64_t kMinuteMillis = 60'000;

// The snapshot's whole read of the store, on the read worker in one go.
struct ReadBalanceFigures {
    static constexpr database_pool::Worker worker = database_pool::Worker::read;
    static constexpr std::string_view name = "ReadBalanceFigures";
    using Answer = database::BalanceFigures;
    core::Result<Answer> run(database_pool::JobContext& c) {
        return database_pool::noted(database::read_balance_figures(c.db));
    }
};

std::int32_t as_count(std::int64_t n) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::int32_t>::max()));
}

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

std::int64_t whole_minutes_since(std::int64_t open_ms, std::int64_t now_ms) {
    const auto elapsed = core::checked_sub(now_ms, open_ms);
    return elapsed ? *elapsed / kMinuteMillis : 0;
}

struct Line {
    model::OpenTradeBalance balance;
    double position_value = 0.0;  // the tokens still held at the line's price
    database::LiveTradeMoney money;
};

Line open_trade_line(const model::TradeRecord& trade, const PriceLookup& cached_price, std::int64_t now_ms) {
    Line line;
    auto& b = line.balance;
    b.trade_id = trade.id;
    b.mint = trade.mint;
    b.symbol = trade.symbol;
    b.amount_sol = finite_or_zero(trade.amount_sol);
    b.buy_price = finite_or_zero(trade.buy_price);
    const std::optional<double> cached = cached_price ? cached_price(trade.mint) : std::nullopt;
    b.current_price = database::live_trade_price(cached, trade.current_price, b.buy_price);

    const database::TradeHolding holding = database::holding_of(trade);
    line.position_value = database::held_tokens_value(holding, b.current_price);
    line.money = database::live_trade_money(holding, b.current_price);
    b.unrealized_pnl_sol = finite_or_zero(line.money.unrealized_pnl_sol);
    b.unrealized_pnl_pct =
        holding.amount_sol > 0.0 ? finite_or_zero(b.unrealized_pnl_sol / holding.amount_sol * 100.0) : 0.0;
    b.estimated_fee_sol = b.amount_sol * ESTIMATED_EXIT_FEE_RATE;
    b.duration_minutes = whole_minutes_since(trade.open_date, now_ms);
    return line;
}

core::Task<LedgerAmounts> ledger_amounts(const std::shared_ptr<LedgerFigures>& ledger) {
    if (!ledger) co_return LedgerAmounts{};
    auto task = ledger->amounts();
    auto amounts = co_await std::move(task);
    if (!amounts) {
        LOG.warn("⚠️ [BALANCE-SNAPSHOT] Failed to get ledger stats: {}, counting no ledger fees", amounts.error());
        co_return LedgerAmounts{};
    }
    co_return *amounts;
}

}  // namespace

std::uint64_t lamports_from_text(std::string_view text) { return core::parse_u64(text).value_or(0); }

BalanceSources pool_balance_sources(std::shared_ptr<database_pool::DatabasePool> pool,
                                    std::shared_ptr<LedgerFigures> ledger, std::function<std::int64_t()> now_millis) {
    BalanceSources s;
    // The pool belongs to the application object; a manager that outlives it
    // answers that the pool is gone.
    std::weak_ptr<database_pool::DatabasePool> weak = pool;
    s.read_figures = [weak]() -> core::Task<core::Result<database::BalanceFigures>> {
        auto pool = weak.lock();
        if (!pool) co_return core::Error{"Failed to get initial balance: Database pool not available"};
        database_pool::RequestFailureTexts texts;
        texts.refused = "Failed to get initial balance: Database pool not available";
        texts.dropped = "Failed to get initial balance: Get initial balance operation timeout";
        auto task = pool->request(ReadBalanceFigures{}, texts);
        co_return co_await std::move(task);
    };
    s.read_open_trades = [weak]() -> core::Task<core::Result<std::vector<model::TradeRecord>>> {
        auto pool = weak.lock();
        if (!pool) co_return core::Error{std::string(database_pool::POOL_DISCONNECTED)};
        auto task = pool->request(database_pool::GetAllOpenTrades{});
        co_return co_await std::move(task);
    };
    s.cached_price = [](const std::string& mint) -> std::optional<double> {
        auto token = cache::get_cached_token_mem(mint);
        if (!token) return std::nullopt;
        return token->current_price;
    };
    s.ledger = std::move(ledger);
    s.reserved = [] { return buy_reservations().reserved(); };
    s.now_millis = std::move(now_millis);
    return s;
}

model::RealtimeBalanceSnapshot compute_snapshot(const database::BalanceFigures& figures, const PriceLookup& cached_price,
                                                const LedgerAmounts& ledger, std::int64_t now_ms,
                                                double reserved_sol) {
    model::RealtimeBalanceSnapshot s;
    s.timestamp = now_ms;
    s.trading_mode = figures.trading_mode;
    const bool real = model::names_mode(figures.trading_mode, model::TradeMode::real);
    const double initial = finite_or_zero(figures.initial_balance.value_or(0.0));

    // Summed in exact decimal, so that the balance follows the money rule to
    // the lamport however many trades there are.
    core::PreciseDecimal positions_value, locked, live_realized, unrealized;
    s.open_trades_details.reserve(figures.open_trades.size());
    for (const auto& trade : figures.open_trades) {
        Line line = open_trade_line(trade, cached_price, now_ms);
        locked = locked.add(database::money_decimal(line.balance.amount_sol));
        live_realized = live_realized.add(database::money_decimal(line.money.realized_pnl_sol));
        unrealized = unrealized.add(database::money_decimal(line.balance.unrealized_pnl_sol));
        s.estimated_fees_sol += line.balance.estimated_fee_sol;
        positions_value = positions_value.add(database::money_decimal(line.position_value));
        s.open_trades_details.push_back(std::move(line.balance));
    }
    s.locked_sol = locked.to_f64();
    s.unrealized_pnl_sol = unrealized.to_f64();

    // Realised: the closed trades' net P&L (the SOL they left in the balance
    // after every fee) and the sold parts of the live trades.
    // A swap that failed on chain cost its fee and booked nothing else, and
    // so did the close of an emptied token account: those fees are booked all
    // the same, so the figures follow the wallet.
    const database::ClosedTradeTotals& closed = figures.closed;
    const double untraded_fees = finite_or_zero(figures.failed_swap_fees_sol);
    const core::PreciseDecimal realized = database::money_decimal(finite_or_zero(closed.realized_pnl_sol))
                                              .add(live_realized)
                                              .subtract(database::money_decimal(untraded_fees));
    s.realized_pnl_sol = realized.to_f64();
    const core::PreciseDecimal total_pnl = realized.add(unrealized);
    s.total_pnl_sol = total_pnl.to_f64();
    if (real) {
        s.total_sol = database::money_decimal(initial).add(positions_value).to_f64();
        // The buys under way hold their SOL until the chain balance has paid it.
        const double locked_in_ledger = static_cast<double>(ledger.locked_lamports) / LAMPORTS_PER_SOL;
        s.available_sol = spendable_sol(initial - locked_in_ledger, reserved_sol);
    } else {
        // The simulated wallet paid every booked fee when it was booked, and
        // the live trades' fees are inside their P&L: total = initial + P&L.
        const core::PreciseDecimal total = database::money_decimal(initial).add(total_pnl);
        s.total_sol = total.to_f64();
        s.available_sol = spendable_sol(total.subtract(locked).to_f64(), reserved_sol);
    }

    s.open_trades = as_count(static_cast<std::int64_t>(figures.open_trades.size()));
    s.closed_trades = as_count(closed.closed);
    s.total_trades = as_count(static_cast<std::int64_t>(s.open_trades) + s.closed_trades);
    s.winning_trades = as_count(closed.wins);
    s.losing_trades = as_count(closed.losses);
    if (closed.closed > 0) {
        s.win_rate = static_cast<double>(closed.wins) / static_cast<double>(closed.closed) * 100.0;
        s.avg_trade_pnl = finite_or_zero(closed.realized_pnl_sol) / static_cast<double>(closed.closed);
    }
    if (closed.best_pnl) s.best_trade_pnl = *closed.best_pnl;
    if (closed.worst_pnl) s.worst_trade_pnl = *closed.worst_pnl;
    // The ledger's fee log records the same fees the trades booked, for every
    // mode; the trades of the mode are the one count, with the fees that no
    // trade books.
    s.total_fees_sol = finite_or_zero(closed.fees_sol) + untraded_fees;
    return s;
}

core::Task<core::Result<model::RealtimeBalanceSnapshot>> calculate_balance_snapshot(BalanceSources sources,
                                                                                    BalanceUpdateTrigger trigger) {
    const std::int64_t now_ms = sources.now_millis ? sources.now_millis() : core::now_millis();
    // Summed before the store is read: a buy whose trade is stored meanwhile
    // is counted by the figures, or still reserved, or both, never by neither.
    const double reserved = sources.reserved ? sources.reserved() : 0.0;
    auto read = sources.read_figures();
    auto figures = co_await std::move(read);
    if (!figures) co_return core::Error{figures.error()};
    if (figures->mode_error) {
        LOG.warn("⚠️ [BALANCE-SNAPSHOT] Failed to get trading config: {}, using simulation", *figures->mode_error);
    }
    if (figures->open_trades_error) {
        LOG.warn("⚠️ [BALANCE-SNAPSHOT] Failed to read open trades: {}, counting none", *figures->open_trades_error);
    }
    if (figures->closed_error) {
        LOG.warn("⚠️ [BALANCE-SNAPSHOT] Failed to sum closed trades: {}, counting none", *figures->closed_error);
    }
    auto ledger_task = ledger_amounts(sources.ledger);
    const LedgerAmounts ledger = co_await std::move(ledger_task);

    model::RealtimeBalanceSnapshot s = compute_snapshot(*figures, sources.cached_price, ledger, now_ms, reserved);
    s.update_reason = update_reason(trigger);
    if (LOG.enabled(core::LogLevel::Info)) {
        LOG.info("💰 [BALANCE-SNAPSHOT] Mode '{}': initial_balance_sol = {} SOL, open trades {}, closed trades {}",
                 s.trading_mode, core::format_float(figures->initial_balance.value_or(0.0)), s.open_trades,
                 s.closed_trades);
        LOG.info("💰 [BALANCE-SNAPSHOT] realized_pnl_sol = {} SOL, unrealized_pnl_sol = {} SOL, total_pnl_sol = {} SOL, "
                 "total_sol = {} SOL, available_sol = {} SOL, locked_sol = {} SOL",
                 core::format_float(s.realized_pnl_sol), core::format_float(s.unrealized_pnl_sol),
                 core::format_float(s.total_pnl_sol), core::format_float(s.total_sol),
                 core::format_float(s.available_sol), core::format_float(s.locked_sol));
        LOG.info("📊 [BALANCE-SNAPSHOT-STATS] Mode: '{}', Total: {}, Open: {}, Closed: {}, Win: {}, Lose: {}, WinRate: {}%",
                 s.trading_mode, s.total_trades, s.open_trades, s.closed_trades, s.winning_trades, s.losing_trades,
                 core::format_float(s.win_rate));
    }
    co_return s;
}

}  // namespace vexarin::balances
