#include "trading/trade_notification.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cache/sol_price_seam.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "database/closed_trade_figures.hpp"
#include "database_pool/job.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "model/trade_state.hpp"
#include "trading/trade_notifier.hpp"
#include "wallet/sol_price_stream.hpp"

namespace vexarin::trading {
namespace {

// Counts, sums, best and worst of the closed trades of one mode (status
// "closed" or "stemps"), summed by the read worker's connection.
struct GetClosedTradeFigures {
    static constexpr database_pool::Worker worker = database_pool::Worker::read;
    static constexpr std::string_view name = "GetClosedTradeFigures";
    using Answer = database::ClosedTradeFigures;
    model::TradeMode mode = model::TradeMode::simulation;
    core::Result<Answer> run(database_pool::JobContext& c) { return database::closed_trade_figures(c.db, mode); }
};

// The notice is the sell engine's, whoever sends it; the price and balance
// fallbacks belong to the notifier's report.
const core::Logger LOG{"vexarin::trading::sell_engine"};
const core::Logger NOTIFIER_LOG{"vexarin::trading::trade_notification"};

constexpr std::string_view RULE = "📱 [SELL-ENGINE-TELEGRAM] ════════════════════════════════════════";
constexpr std::string_view UNKNOWN = "Unknown";
constexpr std::int64_t MILLIS_PER_MINUTE = 60'000;

// A share in percent of what was invested; 0 without an investment, and
// never a value a notice could not show.
double percent_of(double pnl, double invested) {
    if (!(invested > 0.0)) return 0.0;
    const double percent = pnl / invested * 100.0;
    return std::isfinite(percent) ? percent : 0.0;
}

std::int64_t duration_minutes(const model::TradeRecord& trade, std::int64_t now_millis) {
    const std::int64_t end = trade.close_date.value_or(now_millis);
    // The dates come from the store; a span beyond the integer range is no duration.
    const auto span = core::checked_sub(end, trade.open_date);
    return span ? *span / MILLIS_PER_MINUTE : 0;
}

std::string or_unknown(const std::optional<std::string>& text) {
    return text && !text->empty() ? *text : std::string(UNKNOWN);
}

std::string optional_float(const std::optional<double>& value) {
    return value ? "Some(" + core::format_float(*value) + ")" : "None";
}

std::string optional_text(const std::optional<std::string>& value) {
    return value ? "Some(" + core::debug_quoted(*value) + ")" : "None";
}

core::Task<double> sol_usd_price(const TradeNoticeServices& services) {
    std::shared_ptr<wallet::BinanceWebSocket> stream;
    if (services.sol_price_stream) stream = co_await services.sol_price_stream();
    if (!stream) {
        NOTIFIER_LOG.warn("Failed to get Binance WS for SOL price - using fallback");
        co_return cache::FALLBACK_SOL_USD_PRICE;
    }
    co_return stream->get_current_sol_usd_price();
}

core::Task<double> current_balance(const TradeNoticeServices& services) {
    if (!services.balance_sol) co_return 0.0;
    auto reading = services.balance_sol();
    core::Result<double> balance = co_await std::move(reading);
    if (!balance) {
        NOTIFIER_LOG.warn("Failed to get balance snapshot for Telegram: {}", balance.error());
        co_return 0.0;
    }
    co_return *balance;
}

core::Task<core::Result<model::GlobalTradeStats>> compute_global_stats(runtime::PoolPtr pool, model::TradeMode mode,
                                                                       TradeNoticeServices services) {
    core::console("📊 [TELEGRAM-STATS] Calculating global stats for mode: {}", mode);
    if (!pool) co_return core::make_error("Failed to get trades: Database pool disconnected");
    // Summed by the database: a mode with years of closed trades costs one
    // aggregate, not a read of every trade.
    auto task = pool->request(GetClosedTradeFigures{mode});
    auto figures = co_await std::move(task);
    if (!figures) co_return core::make_error("Failed to get trades: " + figures.error());

    model::GlobalTradeStats stats = global_stats_of(*figures);
    core::console("📊 [TELEGRAM-STATS] Found {} closed trades in {} mode", stats.total_trades, mode);

    const double price = co_await sol_usd_price(services);
    const double usd = stats.total_pnl_sol * price;
    stats.total_pnl_usd = std::isfinite(usd) ? usd : 0.0;
    stats.current_balance_sol = co_await current_balance(services);
    co_return stats;
}

core::Task<core::Status> send_notice(std::string trade_id, runtime::PoolPtr pool, TradeNoticeServices services) {
    LOG.info("{}", RULE);
    LOG.info("📱 [SELL-ENGINE-TELEGRAM] Starting notification process for trade: {}", trade_id);
    LOG.info("📱 [SELL-ENGINE-TELEGRAM] Step 1: Fetching trade from database...");

    if (!pool) {
        LOG.error("❌ [SELL-ENGINE-TELEGRAM] Failed to get trade from DB: Database pool disconnected");
        co_return core::Status::failure("Failed to get trade: Database pool disconnected");
    }
    auto task = pool->request(database_pool::GetTradeById{trade_id});
    auto read = co_await std::move(task);
    if (!read) {
        LOG.error("❌ [SELL-ENGINE-TELEGRAM] Failed to get trade from DB: {}", read.error());
        co_return core::Status::failure("Failed to get trade: " + read.error());
    }
    if (!*read) {
        LOG.error("❌ [SELL-ENGINE-TELEGRAM] Trade not found in DB: {}", trade_id);
        co_return core::Status::failure("Trade not found: " + trade_id);
    }
    const model::TradeRecord& trade = **read;
    LOG.info("✅ [SELL-ENGINE-TELEGRAM] Trade retrieved: {} - {} (status: {})", trade_id, core::log_text(trade.symbol),
             trade.status);

    if (trade.status != model::TradeStatus::closed) {
        LOG.warn("⚠️ [SELL-ENGINE-TELEGRAM] Trade status is '{}', not 'closed' - skipping notification", trade.status);
        co_return core::Status::success();
    }

    LOG.info("📱 [SELL-ENGINE-TELEGRAM] Step 2: Calculating trade metrics...");
    const std::int64_t now = services.now_millis ? services.now_millis() : core::now_millis();
    const double pnl_percent = percent_of(trade.net_pnl, trade.amount_sol);
    const std::int64_t minutes = duration_minutes(trade, now);
    LOG.info("✅ [SELL-ENGINE-TELEGRAM] P&L: {} SOL ({}%), Duration: {}min", core::format_fixed(trade.net_pnl, 4),
             core::format_fixed(pnl_percent, 2), minutes);

    LOG.info("📱 [SELL-ENGINE-TELEGRAM] Step 3: Calculating global stats for mode '{}'...", trade.mode);
    auto stats = co_await calculate_global_stats(pool, trade.mode, services);
    if (!stats) {
        LOG.error("❌ [SELL-ENGINE-TELEGRAM] Failed to calculate global stats: {}", stats.error());
        co_return core::Status::failure("Failed to calculate global stats: " + stats.error());
    }
    LOG.info("✅ [SELL-ENGINE-TELEGRAM] Global stats ({}): {} total trades, {}% win rate, {} SOL total P&L",
             trade.mode, stats->total_trades, core::format_fixed(stats->win_rate, 2),
             core::format_fixed(stats->total_pnl_sol, 4));

    LOG.info("📱 [SELL-ENGINE-TELEGRAM] Step 4: Creating notification object...");
    LOG.info("📱 [SELL-ENGINE-TELEGRAM] Trade data - buy_price: {}, sell_price: {}, total_fees_sol: {}",
             core::format_fixed(trade.buy_price, 10), optional_float(trade.sell_price),
             core::format_fixed(trade.total_fees_sol, 9));
    LOG.info("📱 [SELL-ENGINE-TELEGRAM] Trade data - amount_sol: {}, total_sold_sol: {}, net_pnl: {}",
             core::format_fixed(trade.amount_sol, 9), core::format_fixed(trade.total_sold_sol, 9),
             core::format_fixed(trade.net_pnl, 9));
    LOG.info("📱 [SELL-ENGINE-TELEGRAM] Trade data - close_reason from DB: {}", optional_text(trade.close_reason));

    model::TradeNotification notification = trade_notification_of(trade, now, std::move(*stats));
    LOG.info("✅ [SELL-ENGINE-TELEGRAM] Notification object created for {} - Entry: ${}, Exit: ${}",
             core::log_text(notification.symbol), core::format_float(notification.entry_price),
             core::format_float(notification.exit_price));
    LOG.info("✅ [SELL-ENGINE-TELEGRAM] SOL values - Invested: {}, Received: {}, Fees: {}",
             core::format_fixed(notification.sol_invested, 9), core::format_fixed(notification.sol_received, 9),
             core::format_fixed(notification.total_fees_sol, 9));
    LOG.info("📱 [SELL-ENGINE-TELEGRAM] Step 5: Calling notify_trade_closed...");

    core::Status sent = co_await notify_trade_closed(std::move(notification));
    if (!sent) {
        LOG.error("❌ [SELL-ENGINE-TELEGRAM] notify_trade_closed returned error: {}", sent.error());
        co_return sent;
    }
    LOG.info("✅ [SELL-ENGINE-TELEGRAM] Trade notification completed successfully");
    LOG.info("{}", RULE);
    co_return core::Status::success();
}

}  // namespace

// Both entry points copy the services into the task they return: a caller
// may hand a temporary and await (or spawn) the task later.
core::Task<core::Status> send_telegram_trade_notification(std::string trade_id, runtime::PoolPtr pool,
                                                          const TradeNoticeServices& services) {
    return send_notice(std::move(trade_id), std::move(pool), services);
}

core::Task<core::Result<model::GlobalTradeStats>> calculate_global_stats(runtime::PoolPtr pool, model::TradeMode mode,
                                                                         const TradeNoticeServices& services) {
    return compute_global_stats(std::move(pool), mode, services);
}

model::GlobalTradeStats global_stats_of(const database::ClosedTradeFigures& f) {
    model::GlobalTradeStats stats;
    // A swap that failed on chain cost its fee and belongs to no trade: the
    // totals pay it all the same, as the balance does; the averages and the
    // best and worst stay the trades' own.
    const double failed = std::isfinite(f.failed_swap_fees_sol) ? f.failed_swap_fees_sol : 0.0;
    stats.total_pnl_sol = -failed;
    stats.total_fees_sol = failed;
    if (f.total <= 0) return stats;
    const auto n = static_cast<double>(f.total);
    stats.total_trades = f.total;
    stats.winning_trades = f.wins;
    stats.losing_trades = f.losses;
    stats.win_rate = static_cast<double>(f.wins) / n * 100.0;
    stats.total_pnl_sol = f.total_pnl - failed;
    stats.avg_pnl_sol = f.total_pnl / n;
    stats.total_fees_sol = f.total_fees_sol + failed;
    stats.best_trade_pnl = f.best_pnl;
    stats.best_trade_pct = percent_of(f.best_pnl, f.best_amount_sol);
    stats.worst_trade_pnl = f.worst_pnl;
    stats.worst_trade_pct = percent_of(f.worst_pnl, f.worst_amount_sol);
    return stats;
}

model::TradeNotification trade_notification_of(const model::TradeRecord& trade, std::int64_t now_millis,
                                               model::GlobalTradeStats global_stats) {
    model::TradeNotification n;
    n.trade_id = trade.id;
    n.symbol = trade.symbol;
    n.name = trade.name;
    n.mint = trade.mint;
    n.close_reason = or_unknown(trade.close_reason);
    n.strategy = or_unknown(trade.strategy);
    n.mode = trade.mode;
    n.entry_price = trade.buy_price;
    n.exit_price = trade.sell_price.value_or(0.0);
    // The trade's net P&L, after every fee booked, as every figure of the
    // agent counts a closed trade; what it returned is the amount plus that.
    n.sol_invested = trade.amount_sol;
    n.sol_received = trade.amount_sol + trade.net_pnl;
    n.pnl_sol = trade.net_pnl;
    n.pnl_percent = percent_of(trade.net_pnl, trade.amount_sol);
    n.duration_minutes = duration_minutes(trade, now_millis);
    n.total_fees_sol = trade.total_fees_sol;
    n.global_stats = std::move(global_stats);
    return n;
}

}  // namespace vexarin::trading
