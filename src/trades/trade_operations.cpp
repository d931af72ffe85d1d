/*
 * Closes trades and books take-profit steps through the pool's write worker, then brings the page
 * and the trading cache in line with what was stored. The two timed closes share submit_close,
 * which leaves a late reply to a detached task; the manual closes and the step wait without a
 * limit. Follow-ups start after the worker has reported success. Announcements of manual closes
 * and steps run detached on their own copies of the trade and the neighbours, so a refused event
 * there cannot turn a stored write into an error.
 */
#include "trades/trade_operations.hpp"

#include <cmath>
#include <functional>
#include <utility>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/oneshot.hpp"
#include "core/timeout.hpp"
#include "events/trade_events.hpp"
#include "database/trade_settlement.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/pool.hpp"
#include "trades/close_jobs.hpp"
#include "trades/trade_views.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "model/trade_state.hpp"

namespace vexarin::trades {

using database_pool::DatabasePool;
using database_pool::GetGlobalTradingConfig;
using database_pool::GetTradeById;
using database_pool::POOL_DISCONNECTED;
using database_pool::ReplyReceiver;
using database_pool::TradeRecord;
using jobs::CloseTrade;
using jobs::CloseTradeById;
using jobs::ExecuteTakeProfitStep;

namespace {

const core::Logger LOG{"vexarin::trades::trade_operations"};

constexpr std::string_view kWriteChannelClosed = "Database write channel is closed";

using CloseReceiver = ReplyReceiver<void>;
using MaybeTrade = std::optional<TradeRecord>;

// Worded as unknown rather than failed: a timeout ends the wait but does not take the queued close
// back, so a caller must not conclude that the trade is still open.
std::string timeout_text(const std::string& trade_id) {
    return "Database operation timeout: the close of trade " + trade_id + " may still complete";
}

// A trade that does not exist comes back as a success holding an empty optional, a failed read as
// an error; callers have to test for both.
core::Task<core::Result<MaybeTrade>> read_trade(DatabasePool& pool, std::string trade_id) {
    auto task = pool.request(GetTradeById{std::move(trade_id)});
    co_return co_await std::move(task);
}

core::Task<core::Result<SellFeeSettings>> read_fee_settings(DatabasePool& pool) {
    auto task = pool.request(GetGlobalTradingConfig{});
    auto global = co_await std::move(task);
    if (!global) co_return global.take_error();
    SellFeeSettings settings;
    // Without a stored configuration the defaults of SellFeeSettings stand. A failed read has
    // already returned above, so an error is not mistaken for "nothing configured".
    if (*global) {
        settings.priority_fee_sol = (*global)->priority_fee_sol;
        settings.network_fee_sol = (*global)->network_fee_sol;
        settings.slippage_percentage = (*global)->slippage_percentage;
    }
    co_return settings;
}

// How a bounded wait for a close reply ended.
struct BoundedReply {
    // With dropped and timed_out the status is merely default-built and says nothing about the
    // close, so look at `end` first.
    enum class End { replied, dropped, timed_out } end = End::replied;
    core::Status status;        // the worker's answer when replied
    std::string receive_error;  // why the reply channel ended when dropped
};

// Waits for the reply at most `limit` on `clock`. The receiver survives a
// timeout (the wait is cancel-safe), so a late reply can still be taken.
core::Task<BoundedReply> wait_bounded(CloseReceiver& rx, core::Clock::duration limit, core::Clock& clock) {
    auto receive = rx.receive();
    auto bounded = core::with_timeout(std::move(receive), limit, clock);
    auto got = co_await std::move(bounded);
    // The result is nested: the outer layer tells whether time ran out, the next whether the reply
    // channel ended, and the innermost is the worker's own answer.
    if (!got) co_return BoundedReply{BoundedReply::End::timed_out, {}, {}};
    if (!*got) co_return BoundedReply{BoundedReply::End::dropped, {}, got->error()};
    co_return BoundedReply{BoundedReply::End::replied, std::move(**got), {}};
}

// Takes the pool by reference, so whoever awaits this must keep the pool alive until both steps
// are done. The refresh gets a copy of the neighbours because the cache removal still needs them.
core::Task<void> close_follow_ups(DatabasePool& pool, TradeNeighbours n, std::string trade_id, std::string mint,
                                  std::string reason, double sell_price) {
    auto refresh = refresh_trade_views_after_mutation(pool, n, std::move(mint), std::move(reason), sell_price);
    co_await std::move(refresh);
    auto announce = remove_trade_from_cache(pool, std::move(n), std::move(trade_id));
    co_await std::move(announce);
}

// The worker answered a close after its caller had stopped waiting. The
// caller was told the outcome is unknown, so the outcome is logged here, and
// a successful close still gets its follow-ups.
core::Task<void> late_close_task(std::shared_ptr<DatabasePool> pool, TradeNeighbours n, CloseReceiver rx,
                                 std::string trade_id, std::string mint, std::string reason, double sell_price) {
    // This wait has no limit; it ends with the worker's reply or with the end of the channel. The
    // shared pointer keeps the pool alive meanwhile, since the caller of the close may be long
    // gone.
    auto reply = co_await rx.receive();
    if (!reply) {
        LOG.warn("⏰ CloseTrade for {} ended without a reply after its wait had timed out", trade_id);
        co_return;
    }
    if (!*reply) {
        LOG.warn("⏰ CloseTrade for {} failed after its wait had timed out: {}", trade_id, reply->error());
        co_return;
    }
    LOG.warn("⏰ Trade {} was closed after its wait had timed out; running the close follow-ups", trade_id);
    auto follow = close_follow_ups(*pool, std::move(n), std::move(trade_id), std::move(mint), std::move(reason),
                                   sell_price);
    co_await std::move(follow);
}

// The counterpart for closes that came with their own fees. That path has no neighbours to work
// with, so a late success is logged and no views or cache entries are touched.
core::Task<void> late_close_with_fees_task(CloseReceiver rx, std::string trade_id) {
    auto reply = co_await rx.receive();
    if (!reply) {
        LOG.warn("⏰ CloseTrade with fees for {} ended without a reply after its wait had timed out", trade_id);
    } else if (!*reply) {
        LOG.warn("⏰ CloseTrade with fees for {} failed after its wait had timed out: {}", trade_id, reply->error());
    } else {
        LOG.warn("⏰ Trade {} was closed with fees after its wait had timed out", trade_id);
    }
}

// What a close path logs while it hands its close to the write worker and
// waits for the answer.
struct CloseWaitWords {
    // These strings are checked against their argument types when compiled, so a placeholder
    // without an argument stops the build. `failed` receives the trade id first and the error text
    // second.
    fmt::format_string<const std::string&> sent;
    fmt::format_string<const std::string&> timed_out;
    fmt::format_string<const std::string&, const std::string&> failed;
    fmt::format_string<const std::string&> closed;
};

constexpr CloseWaitWords kCloseWords{
    "📤 CloseTrade operation sent to write worker for: {}", "⏰ Timeout waiting for CloseTrade response for: {}",
    "❌ Failed to close trade {} in database: {}", "✅ Trade {} closed successfully"};
constexpr CloseWaitWords kCloseWithFeesWords{
    "📤 CloseTrade with fees operation sent to write worker for: {}", "⏰ CloseTrade timeout for: {}",
    "💥 Failed to close trade with fees {}: {}", "✅ Trade closed successfully with fees: {}"};

// A close path's own part of the wait: its limit, its words, who takes a
// reply that comes too late (handed the receiver, spawned beside `spawner`'s
// tasks), and its answer when the reply channel ends without a reply.
struct CloseWait {
    core::Clock::duration limit;
    // The words and the spawner are references and must outlive the await of submit_close. Both
    // callers satisfy this with constants and with objects in their own coroutine frame, which
    // stays in place while they are suspended.
    const CloseWaitWords& words;
    const TradeNeighbours& spawner;
    std::function<core::Task<void>(CloseReceiver)> late;
    std::function<core::Status(const std::string& receive_error)> dropped;
};

// Hands the close to the write worker and waits for its answer at most the
// path's limit (the pool's clock measures it from the moment the request is
// queued). After a timeout the outcome is unknown: the caller is told so,
// and the late reply is left to the path's `late`.
core::Task<core::Status> submit_close(DatabasePool& pool, database::SaleClose sale, CloseWait path) {
    // Copied before the sale is moved into the job; the log lines and the timeout text still need
    // the id.
    const std::string trade_id = sale.trade_id;
    auto rx = pool.submit(CloseTrade{std::move(sale)});
    // The request was not accepted, so no reply can follow and no late task is needed, unlike
    // after a timeout.
    if (!rx) {
        LOG.error("💥 Database write channel is closed! Cannot process close trade for: {}", trade_id);
        co_return core::Status::failure(std::string(kWriteChannelClosed));
    }
    LOG.debug(path.words.sent, trade_id);

    auto wait = wait_bounded(*rx, path.limit, pool.clock());
    BoundedReply reply = co_await std::move(wait);
    switch (reply.end) {
        case BoundedReply::End::timed_out: {
            LOG.error(path.words.timed_out, trade_id);
            const auto executor = co_await asio::this_coro::executor;
            // wait_bounded took the receiver by reference, so it is still usable here and moves
            // into the late task. `late` is called at once, while the locals it captured by
            // reference are alive, but the task it returns runs after this function has answered
            // and must hold its own copies.
            spawn_detached(path.spawner, executor, path.late(std::move(*rx)));
            co_return core::Status::failure(timeout_text(trade_id));
        }
        case BoundedReply::End::dropped:
            LOG.error("💥 CloseTrade response channel was dropped for: {}", trade_id);
            // An ended channel can bring no further reply, so nothing is left running and each
            // path words its own failure.
            co_return path.dropped(reply.receive_error);
        case BoundedReply::End::replied:
            break;
    }
    // The worker's refusal goes back to the caller unchanged, with its error kind as well as its
    // text.
    if (!reply.status) {
        LOG.error(path.words.failed, trade_id, reply.status.error());
        co_return reply.status;
    }
    LOG.debug(path.words.closed, trade_id);
    co_return core::Status::success();
}

// The result is dropped, so a refused analytics event stays without effect. The parameters are
// references: await this from a coroutine that owns them, as the announcements do, and do not
// spawn it detached.
core::Task<void> analytics(const TradeNeighbours& n, const AppHandlePtr& handle) {
    if (n.events.emit_analytics_update) (void)co_await n.events.emit_analytics_update(handle);
}

// Each step runs even if the one before it was refused, so the page can still refresh when the
// trade's own event did not reach it. The arguments are values because the task outlives the close
// that spawned it.
core::Task<void> closed_trade_announcement(TradeNeighbours n, AppHandlePtr handle, TradeRecord trade) {
    if (n.events.emit_closed_trade) {
        auto emitted = co_await n.events.emit_closed_trade(handle, trade);
        if (!emitted) LOG.warn("Failed to emit closed trade event: {}", emitted.error());
    }
    if (n.events.emit_trades_update) {
        auto emitted = co_await n.events.emit_trades_update(handle);
        if (!emitted) LOG.warn("Failed to emit all open trades update after close: {}", emitted.error());
    }
    auto refreshed = emit_event(n, handle, events::force_refresh_trades("trade_closed", trade.id, now_millis_of(n)));
    if (refreshed) {
        LOG.info("🔄 [REFRESH] Emitted force-refresh-trades for trade {}", trade.id);
    } else {
        LOG.warn("Failed to emit force-refresh-trades: {}", refreshed.error());
    }
    co_await analytics(n, handle);
}

// Selects the wording of the warning; the events sent are the same for both.
enum class StatsAfter { manual_close, take_profit_step };

// Used when the trade can no longer be found after its write: with no record to announce, the
// totals and the analytics go out alone.
core::Task<void> statistics_announcement(TradeNeighbours n, AppHandlePtr handle, StatsAfter after) {
    if (n.events.emit_complete_trade_stats) {
        auto emitted = co_await n.events.emit_complete_trade_stats(handle);
        if (!emitted) {
            if (after == StatsAfter::manual_close) {
                LOG.warn("Failed to emit trade stats update after manual close: {}", emitted.error());
            } else {
                LOG.warn("Failed to emit trade stats update after take-profit step: {}", emitted.error());
            }
        }
    }
    co_await analytics(n, handle);
}

core::Task<void> trade_notice_task(TradeNeighbours n, std::string trade_id) {
    LOG.info("📱 [TELEGRAM-TP] Sending notification for completed trade {}...", trade_id);
    // The pool is looked up when the notice runs rather than when it is spawned. The notice
    // therefore does not depend on the pool reference of the operation that started it, and the
    // shared pointer keeps the pool alive during the send.
    std::shared_ptr<DatabasePool> pool = n.db_pool ? n.db_pool() : nullptr;
    if (!pool) {
        LOG.warn("Could not get db_pool for Telegram notification");
        co_return;
    }
    if (!n.send_trade_notification) co_return;
    auto sent = co_await n.send_trade_notification(std::move(trade_id), std::move(pool));
    if (!sent) LOG.warn("Failed to send Telegram notification: {}", sent.error());
}

core::Task<void> step_announcement(TradeNeighbours n, AppHandlePtr handle, TradeRecord trade,
                                   core::Executor fallback) {
    // The status read back after the booking decides: a step that completed the trade is announced
    // as a close, any other as an update of a trade that goes on.
    if (trade.status == model::TradeStatus::closed) {
        if (n.events.emit_closed_trade) {
            auto emitted = co_await n.events.emit_closed_trade(handle, trade);
            if (!emitted) LOG.warn("Failed to emit closed trade event after TP completion: {}", emitted.error());
        }
        LOG.info("📉 [TAKE-PROFIT] Trade {} closed after completing all steps - emitted closed-trade event",
                 trade.id);
        auto refreshed =
            emit_event(n, handle, events::force_refresh_trades("tp_complete", trade.id, now_millis_of(n)));
        if (refreshed) {
            LOG.info("🔄 [TP-REFRESH] Emitted force-refresh-trades for trade {}", trade.id);
        } else {
            LOG.warn("Failed to emit force-refresh-trades after TP: {}", refreshed.error());
        }
        // Started as a task of its own, so a slow send does not hold back the analytics below.
        spawn_detached(n, fallback, trade_notice_task(n, trade.id));
    } else if (n.events.emit_trade_update) {
        (void)co_await n.events.emit_trade_update(handle, trade);
    }
    co_await analytics(n, handle);
}

// False for NaN, both infinities, zero and negative values, so one test tells whether a price or
// an amount can be used.
bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

}  // namespace

// Opens the notice that a completed take-profit step sends to callers outside this unit. It
// returns at once, and a failed send shows up in the log alone.
void spawn_trade_notice(const TradeNeighbours& n, const core::Executor& fallback, std::string trade_id) {
    spawn_detached(n, fallback, trade_notice_task(n, std::move(trade_id)));
}

// Estimates the sale, has the worker write it and then awaits the follow-ups itself, so a success
// means that the refresh and the cache removal have been run too. A missing trade or unreadable
// settings end it before anything is written.
core::Task<core::Status> close_trade(DatabasePool& pool, TradeNeighbours n, std::string trade_id, double sell_price,
                                     double change_pct, std::string close_reason) {
    auto read = read_trade(pool, trade_id);
    auto found = co_await std::move(read);
    if (!found) co_return found.take_error();
    if (!*found) co_return core::Status::failure("Trade not found: " + trade_id);
    const TradeRecord trade = std::move(**found);

    auto settings_task = read_fee_settings(pool);
    auto settings = co_await std::move(settings_task);
    if (!settings) co_return settings.take_error();

    // Only what the take-profit steps have not sold is left to sell. The
    // store settles the money from the sale's gross SOL and fees, counting
    // the steps' SOL and fees once each.
    auto estimate = [settings = *settings, estimator = n.estimate_sell_fees, sell_price](double tokens) {
        // Settings, estimator and price are captured by value because a copy of this function
        // travels with the sale, and the writer may call it after a timeout has ended this
        // coroutine.
        return estimator ? estimator(settings, tokens, sell_price)
                         : fixed_rate_sell_estimate(settings, tokens, sell_price);
    };
    const double tokens = database::tokens_held(database::holding_of(trade));
    const TradeFeesBreakdown fees = estimate(tokens);
    // Feeds the debug line below and nothing else; the sale carries proceeds and fees, not this
    // profit figure.
    const database::Settlement expected =
        database::settle(database::holding_of(trade), fees.gross_amount_sol, fees.total_fees_sol);

    LOG.debug("🔄 Attempting to close trade: {} with reason: {}", trade_id, close_reason);
    LOG.debug("💰 Calculated fees - Total: {} SOL, Net P&L: {} SOL, Effective sell price: {}",
              core::format_float(fees.total_fees_sol), core::format_float(expected.net_pnl),
              core::format_float(fees.effective_price));

    // The proceeds are gross, with the fees beside them; passing the net amount would take the
    // fees off twice. The id and the reason are copied because the late task and the follow-ups
    // use them again.
    database::SaleClose sale{.trade_id = trade_id,
                             .close_reason = close_reason,
                             .sell_price = sell_price,
                             .change_pct = change_pct,
                             .sale_proceeds_sol = fees.gross_amount_sol,
                             .sale_fees_sol = fees.total_fees_sol,
                             .effective_sell_price = fees.effective_price,
                             .sell_fees_breakdown = core::dump_json(to_ordered_json(fees)),
                             .sell_response_raw = std::nullopt,
                             .closed_at = std::nullopt,
                             // What was read above is only the estimate of the
                             // moment: a take-profit step may be booked before
                             // this close is written, so the writer prices the
                             // sale again on what the trade holds then.
                             .price_held_tokens = [estimate](double held) {
                                 // With the fixed rates and default fees, 1000 tokens read at
                                 // 0.001 SOL give proceeds of 0.99 and fees of 0.009955. If a step
                                 // sells 400 of them before the write, `held` is 600 and the sale
                                 // is booked with 0.594 and 0.005995 instead.
                                 const TradeFeesBreakdown f = estimate(held);
                                 return database::SalePricing{
                                     .proceeds_sol = f.gross_amount_sol,
                                     .fees_sol = f.total_fees_sol,
                                     .effective_sell_price = f.effective_price,
                                     .sell_fees_breakdown = core::dump_json(to_ordered_json(f)),
                                 };
                             }};
    auto closing = submit_close(
        pool, std::move(sale),
        {.limit = CLOSE_TRADE_TIMEOUT,
         .words = kCloseWords,
         .spawner = n,
         .late =
             [&](CloseReceiver rx) {
                 // shared_from_this requires that the pool is owned by a shared_ptr; on any other
                 // pool it throws. The late task shares that ownership and receives the remaining
                 // values as copies.
                 return late_close_task(pool.shared_from_this(), n, std::move(rx), trade_id, trade.mint,
                                        close_reason, sell_price);
             },
         .dropped = [](const std::string&) {
             // The kind lets a caller tell a lost reply from a refusal by the store without
             // comparing texts.
             return core::Status::failure("Database operation cancelled - worker may have stopped",
                                          core::ErrorKind::operation_cancelled);
         }});
    core::Status closed = co_await std::move(closing);
    // A timeout leaves here as well. Its follow-ups belong to late_close_task, so they are not run
    // a second time from this path.
    if (!closed) co_return closed;

    // The neighbours can be moved now: the wait that referred to them as spawner and through
    // `late` is over.
    auto follow = close_follow_ups(pool, std::move(n), trade_id, trade.mint, std::move(close_reason), sell_price);
    co_await std::move(follow);
    co_return core::Status::success();
}

// For a sale whose figures the caller already has: nothing is read or estimated first, and no
// view, cache or event is touched afterwards. A caller that wants those brought up to date has to
// do it after the success.
core::Task<core::Status> close_trade_with_fees(DatabasePool& pool, database::SaleClose sale) {
    LOG.debug("🔄 Attempting to close trade with fees: {} with reason: {}", sale.trade_id, sale.close_reason);
    LOG.debug("💰 Fees - Sale: {} SOL, Proceeds: {} SOL, Effective sell price: {}",
              core::format_float(sale.sale_fees_sol), core::format_float(sale.sale_proceeds_sol),
              core::format_float(sale.effective_sell_price));

    const std::string trade_id = sale.trade_id;
    // Empty on purpose of the call: with no executor in it, a late task runs on this coroutine's
    // executor. It has to stay a named local because CloseWait keeps a reference to it.
    const TradeNeighbours no_neighbours;
    auto closing = submit_close(
        pool, std::move(sale),
        {.limit = CLOSE_TRADE_WITH_FEES_TIMEOUT,
         .words = kCloseWithFeesWords,
         .spawner = no_neighbours,
         .late = [&trade_id](CloseReceiver rx) { return late_close_with_fees_task(std::move(rx), trade_id); },
         .dropped = [](const std::string& receive_error) {
             return core::Status::failure("Response channel error: " + receive_error);
         }});
    co_return co_await std::move(closing);
}

namespace {

// What follows a manual close once it is stored: the views re-priced, the
// close announced, the trade gone from the cache.
core::Task<core::Status> after_manual_close(DatabasePool& pool, TradeNeighbours n, std::string trade_id,
                                            double sell_price) {
    // Read again after the write, so that the announcement carries the trade as it was stored.
    auto read = read_trade(pool, trade_id);
    auto found = co_await std::move(read);
    // The close is already stored at this point; an error from here means that the record could
    // not be read back, not that the trade is still open.
    if (!found) co_return found.take_error();

    const auto executor = co_await asio::this_coro::executor;
    AppHandlePtr handle = app_handle_of(n);
    if (*found) {
        const TradeRecord& trade = **found;
        double price = 0.0;
        // The price of the sale comes first, then the trade's current price, then its stored sell
        // price, and 0 if there is none. With sell_price 0 and current_price 0.002 the views are
        // re-priced at 0.002.
        if (positive_finite(sell_price)) {
            price = sell_price;
        } else if (positive_finite(trade.current_price)) {
            price = trade.current_price;
        } else if (trade.sell_price) {
            price = *trade.sell_price;
        }
        auto refresh = refresh_trade_views_after_mutation(pool, n, trade.mint, "manual close", price);
        co_await std::move(refresh);
        // The task receives copies of the handle and the trade, because `trade` refers into
        // `found`, which ends with this coroutine. Spawning after the refresh means that the page
        // hears of the close once the refresh has run.
        if (handle) spawn_detached(n, executor, closed_trade_announcement(n, handle, trade));
    } else if (handle) {
        spawn_detached(n, executor, statistics_announcement(n, handle, StatsAfter::manual_close));
    }
    // Needs nothing but the id, so it also runs when the record was not found. It comes last
    // because it takes the neighbours by move.
    auto announce = remove_trade_from_cache(pool, std::move(n), std::move(trade_id));
    co_await std::move(announce);
    co_return core::Status::success();
}

}  // namespace

core::Task<core::Status> close_trade_by_id(DatabasePool& pool, TradeNeighbours n, std::string trade_id,
                                           double sell_price, std::int64_t close_date) {
    // The job gets a copy of the id, which the follow-ups need again. No fee estimate is made on
    // this side; the job carries the price and the date alone.
    auto closing = pool.request(CloseTradeById{trade_id, sell_price, close_date},
                                {POOL_DISCONNECTED, "CloseTradeById response dropped"});
    auto closed = co_await std::move(closing);
    if (!closed) co_return closed.take_error();
    auto after = after_manual_close(pool, std::move(n), std::move(trade_id), sell_price);
    co_return co_await std::move(after);
}

core::Task<core::Status> close_sold_trade_by_id(DatabasePool& pool, TradeNeighbours n, database::SaleClose sale) {
    // The id and the price are taken out before the sale moves into the job below.
    std::string trade_id = sale.trade_id;
    const double sell_price = sale.sell_price;
    // The manual close waits for its write without a limit, as the close by id does.
    auto closing = pool.request(CloseTrade{std::move(sale)}, {POOL_DISCONNECTED, "CloseTrade response dropped"});
    const core::Status closed = co_await std::move(closing);
    if (!closed) co_return closed;
    auto after = after_manual_close(pool, std::move(n), std::move(trade_id), sell_price);
    co_return co_await std::move(after);
}

// Books one partial sale, reads the trade back and announces what became of it. The booking is
// awaited without a limit, so there is no late-reply path here.
core::Task<core::Status> execute_take_profit_step(DatabasePool& pool, TradeNeighbours n, database::StepSale sale) {
    const std::string trade_id = sale.trade_id;
    const double sell_price = sale.sell_price;
    const double sol_received = sale.sol_received;
    auto booking = pool.request(ExecuteTakeProfitStep{std::move(sale)},
                                {POOL_DISCONNECTED, "ExecuteTakeProfitStep response dropped"});
    auto booked = co_await std::move(booking);
    if (!booked) co_return booked;
    // A report without usable figures is answered without booking anything,
    // so there is nothing to announce: on a closed trade that would send its
    // close again.
    if (!positive_finite(sell_price) || !positive_finite(sol_received)) co_return core::Status::success();

    auto read = read_trade(pool, trade_id);
    auto found = co_await std::move(read);
    if (!found) co_return found.take_error();

    const auto executor = co_await asio::this_coro::executor;
    AppHandlePtr handle = app_handle_of(n);
    if (*found) {
        const TradeRecord& trade = **found;
        // The reverse of the manual close: the trade's current price is preferred, and the price
        // of the step stands in when that one is not a positive finite number.
        const double price = positive_finite(trade.current_price) ? trade.current_price : sell_price;
        auto refresh = refresh_trade_views_after_mutation(pool, n, trade.mint, "take-profit step", price);
        co_await std::move(refresh);
        // The executor goes in twice: here it is the fallback for the announcement, and inside the
        // announcement the fallback for the notice of a completed trade.
        if (handle) spawn_detached(n, executor, step_announcement(n, handle, trade, executor));
    } else if (handle) {
        spawn_detached(n, executor, statistics_announcement(n, handle, StatsAfter::take_profit_step));
    }
    co_return core::Status::success();
}

}  // namespace vexarin::trades
