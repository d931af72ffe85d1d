/*
 * Decides whether a failed sale is news to the user and carries that news to the row, the page and
 * Telegram. A failure is first filtered by kind, then noted in the process-wide
 * trades::sale_blocks(), which lets it through only when it is new. The page event goes out on the
 * caller's path, while the database read, the row update and the Telegram message run in a
 * detached task. A sale that went, or a row that only needs showing again, uses the same task with
 * an empty notice, which ends it before Telegram.
 */
#include "trading/sale_blocked_notice.hpp"

#include <memory>
#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "events/sale_blocked_events.hpp"
#include "trades/trades_state.hpp"
#include "trading/sale_events.hpp"
#include "trading/trade_notifier.hpp"

namespace vexarin::trading {
namespace {

const core::Logger LOG{"vexarin::trading::sale_blocked"};

// The row's update and the Telegram message, off the seller's path. The row
// gets the trade as stored now (a step recorded meanwhile included), the
// seller's copy only when it cannot be read.
core::Task<void> send_notices(SellEngineServicesPtr services, trades::AppHandlePtr app, model::TradeRecord trade,
                              SaleBlockedNotice notice) {
    // The parameters are taken by value, so the coroutine's frame holds them across each co_await.
    // References to the seller's objects could dangle once its call has returned.
    const trades::TradeNeighbours& n = services->neighbours;
    // The registered pool, owned: the seller's may be gone by now.
    if (std::shared_ptr<database_pool::DatabasePool> pool = n.db_pool ? n.db_pool() : nullptr) {
        auto reading = pool->request(database_pool::GetTradeById{trade.id});
        auto read = co_await std::move(reading);
        // Two checks: the read itself may fail, or succeed without finding the trade. Either way
        // the seller's copy stays in use.
        if (read && *read) trade = std::move(**read);
    }
    // Must follow the read: assigning the stored record replaces the whole trade, and marks set
    // before it would be lost.
    trades::sale_blocks().mark(trade);
    // A trade that is no longer open gets no row update, but its Telegram notice, if there is one,
    // still goes.
    if (app && n.events.emit_trade_update && model::is_open(trade.status)) {
        auto updating = n.events.emit_trade_update(app, trade);
        const core::Status updated = co_await std::move(updating);
        // Only logged, so a row that could not be updated does not hold back the Telegram message.
        if (!updated) LOG.warn("⚠️ [SALE-BLOCKED] The row of trade {} not updated: {}", trade.id, updated.error());
    }
    // The empty notice passed by tell_sale_went and show_trade_row ends here: those two refresh
    // the row only.
    if (notice.reason.empty()) co_return;
    core::Clock& clock = services->runtime.clock ? *services->runtime.clock : core::system_clock();
    auto sending = bounded_trade_notice(notify_sale_blocked(std::move(notice)), clock);
    const core::Status sent = co_await std::move(sending);
    if (!sent) LOG.warn("⚠️ [SALE-BLOCKED] Telegram notice of trade {} not sent: {}", trade.id, sent.error());
}

// Off the seller's path when there is an executor to run it on; a seller
// built without one (no runtime) sends only what it sends at once.
void spawn_notices(const IndividualSellEngine& engine, core::Task<void> task) {
    const trades::TradeNeighbours& n = engine.services->neighbours;
    // Either executor will do. This task is the only way to the row and Telegram, so without one
    // neither is reached.
    if (!n.executor && !engine.services->runtime.executor) return;
    trades::spawn_detached(n, engine.services->runtime.executor, std::move(task));
}

}  // namespace

bool sale_block_is_told(core::ErrorKind kind) {
    // A list of exceptions: an error kind added later is told unless it is named here.
    return kind != core::ErrorKind::swap_unresolved && kind != core::ErrorKind::sale_being_confirmed &&
           kind != core::ErrorKind::tokens_pending_sale && kind != core::ErrorKind::tokens_not_held;
}

std::string_view sale_block_kind_text(core::ErrorKind kind) {
    switch (kind) {
        case core::ErrorKind::slippage_above_setting: return "slippage_above_setting";
        case core::ErrorKind::swap_refused: return "swap_refused";
        case core::ErrorKind::order_refused: return "order_refused";
        case core::ErrorKind::swap_failed_on_chain: return "swap_failed_on_chain";
        // Several kinds can share this text. The once-per-kind rule does not rest on it, because
        // tell_sale_blocked notes the ErrorKind itself.
        default: return "sale_failed";
    }
}

std::string sale_block_advice(core::ErrorKind kind) {
    constexpr std::string_view retrying = "The agent keeps retrying.";
    switch (kind) {
        case core::ErrorKind::slippage_above_setting:
            return "Raise the slippage setting to at least the route's slippage, or sell the tokens elsewhere. " +
                   std::string(retrying);
        case core::ErrorKind::swap_refused:
            return "The wallet will not sign this route: sell the tokens elsewhere if it persists. " +
                   std::string(retrying);
        // order_refused and swap_failed_on_chain have no advice of their own and land here, though
        // their plain reasons differ.
        default:
            return "If it keeps failing, sell the tokens elsewhere. " + std::string(retrying);
    }
}

std::string_view sale_block_plain_reason(core::ErrorKind kind) {
    switch (kind) {
        case core::ErrorKind::slippage_above_setting:
            return "The swap service's route for this sale needs more slippage than your setting allows.";
        case core::ErrorKind::swap_refused:
            return "The sale the swap service built failed the wallet's safety check, so it was not signed.";
        case core::ErrorKind::order_refused: return "The swap service refused the sale order.";
        case core::ErrorKind::swap_failed_on_chain: return "The sale's transaction failed on chain.";
        default: return "The sale failed.";
    }
}

std::string sale_block_detail(std::string_view message) {
    // The sale names the swap's failure once more around the swap layer's own
    // name for it.
    constexpr std::string_view sale_prefix = "Jupiter Ultra error: ";
    constexpr std::string_view swap_prefix = "Jupiter Ultra API error: ";
    // The first test guarantees that substr starts within the message. "Jupiter Ultra error:
    // Jupiter Ultra API error: no route" becomes "Jupiter Ultra API error: no route", while
    // "Jupiter Ultra error: no route" stays whole.
    if (message.starts_with(sale_prefix) && message.substr(sale_prefix.size()).starts_with(swap_prefix)) {
        message.remove_prefix(sale_prefix.size());
    }
    return std::string(message);
}

trades::SaleBlock sale_block_of(const core::Error& error) {
    return {.reason = std::string(sale_block_plain_reason(error.kind)) + " " + sale_block_advice(error.kind),
            .detail = sale_block_detail(error.message)};
}

void tell_sale_blocked(const IndividualSellEngine& engine, const model::TradeRecord& trade, const core::Error& error) {
    if (!engine.services || !sale_block_is_told(error.kind)) return;
    trades::SaleBlock block = sale_block_of(error);
    // Copied before the block is moved into note(), as the notice below needs the text too.
    const std::string detail = block.detail;
    // Stops the repeats: a retry failing for the same kind ends here, with no log line, page event
    // or task.
    if (!trades::sale_blocks().note(trade.id, error.kind, std::move(block))) return;
    LOG.warn("🚫 [SALE-BLOCKED] Trade {} ({}) cannot be sold ({}): {}", trade.id, core::log_text(trade.symbol),
             sale_block_kind_text(error.kind), core::log_text(error.message));
    const trades::TradeNeighbours& n = engine.services->neighbours;
    const trades::AppHandlePtr app = trades::app_handle_of(n);
    // Here the reason is the failure's own text and the advice stands apart, whereas the row's
    // block joins the plain reason and the advice in one field.
    SaleBlockedNotice notice{.trade_id = trade.id,
                             .mint = trade.mint,
                             .symbol = trade.symbol,
                             .reason = detail,
                             .advice = sale_block_advice(error.kind)};
    // Without an app handle only the page event is skipped; the task below is still spawned for
    // Telegram.
    if (app) {
        const core::Status shown = emit_sale_event(n, app,
                                                   events::sale_blocked({.trade_id = notice.trade_id,
                                                                         .mint = notice.mint,
                                                                         .symbol = notice.symbol,
                                                                         .kind = std::string(sale_block_kind_text(error.kind)),
                                                                         .reason = notice.reason,
                                                                         .advice = notice.advice},
                                                                        trades::now_millis_of(n)));
        if (!shown) LOG.warn("⚠️ [SALE-BLOCKED] Page notice of trade {} not sent: {}", trade.id, shown.error());
    }
    // Comes last because it moves the notice away, after the page event has copied its fields.
    spawn_notices(engine, send_notices(engine.services, app, trade, std::move(notice)));
}

void tell_sale_went(const IndividualSellEngine& engine, const model::TradeRecord& trade) {
    // clear() answers false when the trade had no mark, so an ordinary sale costs no log line or
    // task. Clearing comes before the spawn so that the task's mark() works from the state without
    // the block.
    if (!engine.services || !trades::sale_blocks().clear(trade.id)) return;
    LOG.info("✅ [SALE-BLOCKED] Trade {} sold: its mark goes", trade.id);
    spawn_notices(engine, send_notices(engine.services, trades::app_handle_of(engine.services->neighbours), trade, {}));
}

void show_trade_row(const IndividualSellEngine& engine, const model::TradeRecord& trade) {
    if (!engine.services) return;
    // Changes no mark and asks for none: the row is sent whether or not a block is noted.
    spawn_notices(engine, send_notices(engine.services, trades::app_handle_of(engine.services->neighbours), trade, {}));
}

}  // namespace vexarin::trading
