#include "manual/manual_close.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "manual/booked_fill.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/process_state.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "database/trade_closing.hpp"
#include "database/trade_settlement.hpp"
#include "database_pool/pool.hpp"
#include "events/trade_events.hpp"
#include "fees/swap_fee_extraction.hpp"
#include "model/trading_config.hpp"
#include "trading/real_sale.hpp"
#include "trading/real_sale_backoff.hpp"
#include "trading/sell_execution.hpp"
#include "database_pool/read_operations.hpp"
#include "model/trade_state.hpp"
#include "shell/app_handle.hpp"
#include "swap/balance_refresh.hpp"
#include "swap/real_sell.hpp"
#include "swap/sale_confirmation.hpp"
#include "swap/sales_under_way.hpp"
#include "swap/signature_outcome.hpp"
#include "swap/swap_intents.hpp"
#include "trades/trade_operations.hpp"
#include "trading/unrecorded_sales.hpp"

namespace vexarin::manual {
namespace {

const core::Logger LOG{"vexarin::manual::close"};

constexpr std::string_view kWalletLocked = "Wallet must be unlocked to close a real trade";
constexpr std::string_view kManualReason = "Manual Close (User Action)";

// The refusal of a close whose sale failed. Only a wallet the chain did not
// last find empty of the token, after a sale that surely did not sell, still
// holds the trade's tokens. (A sale sent whose outcome the chain has not told
// is no failure: being_confirmed.)
std::string real_sell_failed(const core::Error& failure, bool wallet_empty) {
    std::string_view state;
    if (wallet_empty) {
        state = "The wallet holds none of its tokens: a close after the pause closes the trade on what it sold.";
    } else {
        state = "Your tokens are still in your wallet.";
    }
    return "Real sell failed: " + failure.message + ". Trade NOT closed to prevent data inconsistency. " +
           std::string(state);
}

// The answer to a close whose trade has a sale being confirmed on chain
// (this close's own, sent and left to the chain's poll, or an earlier one):
// no failure, its text the sale's, of kind swap_unresolved; the trade is
// booked and closed once the chain tells, and nothing is sold meanwhile.
core::Error being_confirmed(const core::Error& confirming) {
    return core::make_error(confirming.message + ". Nothing is sold again meanwhile: the agent books the sale once the "
                                                 "chain tells.",
                            core::ErrorKind::swap_unresolved);
}

// What the close button keeps of a trade's real sales between two closes, as
// a sell engine keeps it between two checks: the pause after a failed sale
// and the chain's last word that the wallet holds none of the tokens.
struct ButtonSaleState {
    trading::RealSaleBackoff backoff;
    bool wallet_seen_empty = false;
};
struct ButtonSales {
    std::mutex mutex;
    std::map<std::string, ButtonSaleState> trades;
};
ButtonSales& button_sales() { return core::state<ButtonSales>(); }

// The seller of one real close: the sell engine's record over the close's
// services and what the trade's earlier closes left, kept back when it goes.
// Built under the trade's sale claim, so one close at a time uses it.
class ButtonSeller {
public:
    ButtonSeller(const ManualCloseServices& s, database_pool::DatabasePool& pool, const std::string& trade_id) {
        auto services = std::make_shared<trading::SellEngineServices>();
        services->runtime = s.runtime;
        services->neighbours = s.neighbours;
        services->real = s.real;
        engine.trade_id = trade_id;
        // The close's pool, not owned: the close outlives its seller.
        engine.pool = runtime::PoolPtr(runtime::PoolPtr{}, &pool);
        engine.services = std::move(services);
        ButtonSales& b = button_sales();
        std::lock_guard lock(b.mutex);
        const auto found = b.trades.find(trade_id);
        if (found == b.trades.end()) return;
        engine.backoff = found->second.backoff;
        engine.wallet_seen_empty = found->second.wallet_seen_empty;
    }
    ~ButtonSeller() {
        ButtonSales& b = button_sales();
        std::lock_guard lock(b.mutex);
        if (!engine.backoff.retry_at && !engine.wallet_seen_empty) {
            b.trades.erase(engine.trade_id);
        } else {
            b.trades.insert_or_assign(engine.trade_id, ButtonSaleState{engine.backoff, engine.wallet_seen_empty});
        }
    }
    ButtonSeller(const ButtonSeller&) = delete;
    ButtonSeller& operator=(const ButtonSeller&) = delete;

    trading::IndividualSellEngine engine;
};

double positive_or_zero(double v) { return std::isfinite(v) && v > 0.0 ? v : 0.0; }

// The agent's clock dates a close; the page's time is never stored.
std::int64_t now_of(const ManualCloseServices& s) {
    return s.runtime.now_millis ? s.runtime.now_millis() : core::now_millis();
}

// What the trade still holds: the amount bought until a take-profit step has
// sold part of it, then what is left.
double tokens_held(const model::TradeRecord& trade) {
    const bool step_sold = std::any_of(trade.steps.begin(), trade.steps.end(), [](const model::TradeStep& s) {
        return s.status == model::StepStatus::executed;
    });
    const double remaining = positive_or_zero(trade.remaining_token_amount);
    if (step_sold) return remaining;
    const double bought = positive_or_zero(trade.original_token_amount);
    return bought > 0.0 ? bought : remaining;
}

// A step sold whose booking is the sell engine's to retry (the chain's poll
// books one whose transaction was not readable: that holds no close back).
bool has_kept_step_sale(const model::TradeRecord& trade) {
    return std::any_of(trade.steps.begin(), trade.steps.end(), [&](const model::TradeStep& s) {
        if (s.status != model::StepStatus::pending) return false;
        const std::optional<trading::RealSaleResult> kept = trading::find_unrecorded_sale(trade.id, s.id);
        return kept && !(kept->left_to_poll && !kept->sell_data);
    });
}

// The real sale of what the trade still holds, by the sell engines' own
// procedure (trading::run_real_full_sale): a swap of it kept unrecorded by an
// earlier close recorded without a second one, the pause after a failure,
// the chain's balance capping the sale, the tokens gone from the wallet, the
// signature and the amounts proven from the answer or the transaction. The
// configuration and the unlocked wallet are the close's own preconditions:
// neither starts the pause.
core::Task<core::Result<trading::RealSaleResult>> sell_real_trade(const ManualCloseServices& s, ButtonSeller& seller,
                                                                  const model::TradeRecord& trade) {
    const trading::RealSaleServices& real = s.real;
    core::Result<std::optional<model::TradingConfiguration>> config = core::Error{"not available"};
    if (real.trading_config) {
        auto reading = real.trading_config->stored_global();
        config = co_await std::move(reading);
    }
    if (!config) {
        LOG.warn("❌ [CLOSE-TRADE-BY-ID] Failed to get trading config: {}", config.error());
        co_return core::Error{"Failed to get trading config: " + config.error()};
    }
    if (!*config) {
        LOG.warn("❌ [CLOSE-TRADE-BY-ID] No trading config found");
        co_return core::Error{"No trading configuration found"};
    }
    {
        // Only proves the wallet is unlocked now; the swap signs through the
        // wallet cache, and this copy wipes itself at the end of the block.
        std::optional<std::string> public_key = real.keys->cached_public_key();
        std::optional<solana::SecretBytes> private_key = real.keys->private_key();
        if (!public_key || !private_key) {
            LOG.warn("❌ [CLOSE-TRADE-BY-ID] No wallet keys available - trade {} stays open", trade.id);
            co_return core::Error{std::string(kWalletLocked)};
        }
    }
    if (has_kept_step_sale(trade)) {
        co_return core::Error{"Trade " + trade.id + " has a sold take-profit step still to record"};
    }
    LOG.info("🚀 [CLOSE-TRADE-BY-ID] Executing sell via Jupiter Ultra API v3 for trade {}: {} tokens", trade.id,
             core::format_float(tokens_held(trade)));
    auto selling = trading::run_real_full_sale(seller.engine, trading::RealSaleKind::manual_close, trade,
                                               tokens_held(trade), std::string(kManualReason));
    auto sold = co_await std::move(selling);
    if (!sold && sold.error_kind() == core::ErrorKind::swap_unresolved) {
        LOG.warn("⏳ [CLOSE-TRADE-BY-ID] Trade {} is not closed yet: {}", trade.id, sold.error());
        co_return being_confirmed(sold.take_error());
    }
    if (!sold && trading::waits_for_chain(sold.error_kind())) {
        // Another sale of the trade is the chain's to tell of, or to book:
        // neither closed nor failed, and the trade closes with it.
        LOG.warn("⏳ [CLOSE-TRADE-BY-ID] Trade {} is not closed yet: {}", trade.id, sold.error());
        co_return sold.take_error();
    }
    if (!sold) {
        LOG.error("❌ [CLOSE-TRADE-BY-ID] Real sell FAILED: {} - BLOCKING trade closure!", sold.error());
        const core::ErrorKind sold_kind = sold.error_kind();
        co_return core::make_error(real_sell_failed(sold.take_error(), seller.engine.wallet_seen_empty), sold_kind);
    }
    co_return sold;
}

// A sale the chain filled only in part, booked as the sell engines book one
// (trading::book_partial_sale): the trade stays open with the rest and its
// engine runs on; the answer tells the user what was sold and that a second
// close sells the rest.
core::Task<core::Result<std::uint64_t>> book_partial_close(ButtonSeller& seller, const model::TradeRecord& trade,
                                                           const trading::RealSaleResult& sale) {
    auto booking = trading::book_partial_sale(seller.engine, trade, sale, "CLOSE-TRADE-BY-ID");
    core::Status booked = co_await std::move(booking);
    if (!booked) co_return booked.take_error();
    const double sold = sale.sell_data ? sale.sell_data->tokens_sold : 0.0;
    co_return core::Error{fmt::format("Sale {} sold {} of the {} tokens asked: that part is booked and trade {} stays "
                                      "open with the other {} tokens; close it again to sell them",
                                      sale.signature, core::format_float(sold), core::format_float(sale.tokens),
                                      trade.id, core::format_float(positive_or_zero(tokens_held(trade) - sold)))};
}

// The close of a real trade as the sell engines write it: on what its sale
// executed and the fee its transaction paid, or, when the wallet held none
// of its tokens, on its recorded sales alone; never the page's or the
// cache's price.
core::Task<core::Status> book_real_close(const ManualCloseServices& s, const trades::TradeNeighbours& neighbours,
                                         database_pool::DatabasePool& pool, const model::TradeRecord& trade,
                                         const trading::RealSaleResult& sale, fees::TradeFeesBreakdown& booked) {
    database::SaleClose close;
    if (sale.wallet_empty || sale.tokens_gone) {
        LOG.warn("⚠️ [CLOSE-TRADE-BY-ID] The wallet holds none of trade {}'s tokens: closing it on its recorded sales",
                 trade.id);
        close = trading::recorded_sales_close(trade, kManualReason);
    } else {
        const std::optional<trading::SellData>& executed = sale.sell_data;
        // A sale whose route's rent took all it brought sold its tokens at 0:
        // booked as that, never refused.
        if (!executed || !std::isfinite(executed->sol_received) || !(executed->sol_received >= 0.0) ||
            !std::isfinite(executed->sell_price) || !(executed->sell_price >= 0.0) ||
            !(executed->tokens_sold > 0.0)) {
            LOG.error("❌ [CLOSE-TRADE-BY-ID] Sale {} of trade {} cannot be booked: no usable executed amounts",
                      core::log_text(sale.signature), trade.id);
            co_return core::Status::failure("Real sale " + sale.signature + " of trade " + trade.id +
                                            " sent, but its executed amounts cannot be read (no usable executed "
                                            "amounts); the trade stays open and its next close records this sale");
        }
        LOG.info("✅ [CLOSE-TRADE-BY-ID] Booking trade {} on the executed sale: {} tokens for {} SOL", trade.id,
                 core::format_float(executed->tokens_sold), core::format_float(executed->sol_received));
        close = trading::full_sale_close(trade, sale, tokens_held(trade), std::string(kManualReason), 0.0, 0.0);
    }
    close.closed_at = now_of(s);
    booked = fees::TradeFeesBreakdown{};
    booked.gross_amount_sol = close.sale_proceeds_sol;
    booked.network_fee_sol = close.sale_fees_sol;
    booked.total_fees_sol = close.sale_fees_sol;
    booked.net_amount_sol = close.sale_proceeds_sol - close.sale_fees_sol;
    auto closing = trades::close_sold_trade_by_id(pool, neighbours, std::move(close));
    co_return co_await std::move(closing);
}

// The slippage setting, the code's default when no configuration is readable.
core::Task<double> configured_slippage(const ManualCloseServices& s) {
    double slippage = model::GlobalTradingConfig{}.slippage_percentage;
    if (s.real.trading_config) {
        auto reading = s.real.trading_config->stored_global();
        auto config = co_await std::move(reading);
        if (config && *config) slippage = (*config)->global.slippage_percentage;
    }
    co_return slippage;
}

// The close of a simulated trade, priced as the sell engines price a
// simulated exit: the tokens still held at the agent's price, less the
// sale's slippage, and the sale's fees. The caller holds the trade's sale
// claim, so no step sells any of those tokens meanwhile.
core::Task<core::Status> book_simulated_close(const ManualCloseServices& s, const trades::TradeNeighbours& neighbours,
                                              database_pool::DatabasePool& pool, const model::TradeRecord& trade,
                                              double price, fees::TradeFeesBreakdown& booked) {
    const double tokens = database::tokens_held(database::holding_of(trade));
    auto configuring = configured_slippage(s);
    const double configured = co_await std::move(configuring);
    const double slippage = trading::simulated_sale_slippage(configured);
    trading::SellFeeRequest request{trade.mint, tokens, slippage, price};
    fees::PricedSwapFees priced;
    if (s.price_simulated_sale) {
        auto pricing = s.price_simulated_sale(std::move(request));
        priced = co_await std::move(pricing);
    } else {
        priced.breakdown = fees::sell_fee_estimate(fees::TradingFees{}, tokens, price, slippage);
    }
    booked = priced.breakdown;
    const double proceeds = std::isfinite(booked.gross_amount_sol) && booked.gross_amount_sol >= 0.0
                                ? booked.gross_amount_sol
                                : positive_or_zero(tokens * price);
    const double fee = positive_or_zero(booked.total_fees_sol);
    booked.gross_amount_sol = proceeds;
    booked.total_fees_sol = fee;
    LOG.info("🎭 [CLOSE-TRADE-BY-ID] Booking simulated sale of trade {}: {} tokens at {} bring {} SOL, fees {} SOL",
             trade.id, core::format_float(tokens), core::format_float(price), core::format_float(proceeds),
             core::format_float(fee));
    // The price and change stored are those of the sale as booked: its
    // proceeds for the tokens held, which the fee simulation may have priced
    // on the market's quote rather than on the agent's price.
    const trading::BookedSalePrice sold = trading::booked_sale_price(proceeds, tokens, price, trade.buy_price);
    database::SaleClose close;
    close.trade_id = trade.id;
    close.close_reason = std::string(kManualReason);
    close.sell_price = sold.price;
    close.change_pct = sold.change_pct;
    close.sale_proceeds_sol = proceeds;
    close.sale_fees_sol = fee;
    close.effective_sell_price = sold.price;
    close.sell_fees_breakdown = fees::trade_fees_json_text(priced.breakdown);
    close.closed_at = now_of(s);
    auto closing = trades::close_sold_trade_by_id(pool, neighbours, std::move(close));
    co_return co_await std::move(closing);
}

// The realtime balance of one close: a view of the manager whose requests
// all wait for the one recalculation the close settles once it is stored
// with its fill. Its events are the neighbours' bound to that view. A close
// that ends before settling settles on the way out, so that nothing waits on
// it for ever.
class CloseBalance {
public:
    explicit CloseBalance(const ManualCloseServices& s) {
        std::shared_ptr<balances::RealtimeBalanceManager> manager = s.realtime_balance ? s.realtime_balance() : nullptr;
        if (manager) shared_ = manager->one_recalculation();
    }
    ~CloseBalance() {
        if (shared_ && !settled_) shared_->release();
    }
    CloseBalance(const CloseBalance&) = delete;
    CloseBalance& operator=(const CloseBalance&) = delete;

    // The neighbours whose announcements read this close's balance.
    trades::TradeNeighbours neighbours(const ManualCloseServices& s) const {
        trades::TradeNeighbours n = s.neighbours;
        if (shared_ && s.events_with_balance) {
            trades::TradeEventEmitters events = s.events_with_balance(shared_);
            events.emit = std::move(n.events.emit);
            n.events = std::move(events);
        }
        if (shared_ && s.notice_with_balance) n.send_trade_notification = s.notice_with_balance(shared_);
        return n;
    }

    core::Task<void> recalculate() {
        if (!shared_) co_return;
        settled_ = true;
        auto settling = shared_->settle();
        (void)co_await std::move(settling);
        LOG.info("✅ [CLOSE-TRADE-BY-ID] Balance snapshot recalculated after trade closure");
    }

private:
    std::shared_ptr<balances::RealtimeBalanceManager> shared_;
    bool settled_ = false;
};

// The sale as the close booked it, its proceeds less its fees, as the
// trade's fill (booked_fill.hpp): the ledger logs the fees the sale booked
// (a real sale's, the fee its transaction paid) and releases the trade's lock.
core::Task<void> credit_fill(const ManualCloseServices& s, const model::TradeRecord& trade,
                             const fees::TradeFeesBreakdown& booked) {
    std::shared_ptr<balances::BalanceService> ledger = s.balance_service ? s.balance_service() : nullptr;
    if (!ledger) {
        LOG.warn("Balance service not available - skipping balance credit");
        co_return;
    }
    const double net = booked.gross_amount_sol - booked.total_fees_sol;
    auto crediting = book_trade_fill(ledger, booked_fill(trade.id, net, booked));
    const core::Status credited = co_await std::move(crediting);
    if (!credited) {
        LOG.warn("Failed to credit sell proceeds to balance: {}", credited.error());
    } else {
        LOG.info("Balance credited: {} SOL (sale of trade {})", core::format_float(net), trade.id);
    }
}

core::Task<void> announce_close(const ManualCloseServices& s, const trades::TradeNeighbours& neighbours,
                                database_pool::DatabasePool& pool, const model::TradeRecord& trade) {
    runtime::AppHandlePtr app = s.runtime.current_app_handle();
    if (!app) co_return;
    const trades::TradeEventEmitters& events = neighbours.events;
    auto reading = pool.request(database_pool::GetTradeById{trade.id});
    auto stored = co_await std::move(reading);
    if (stored && *stored) {
        // The second "closed-trade" of this close, on purpose: the pool's
        // notification task sent the first from its own detached task, which
        // may run before or after this point; this one, sent from the trade as
        // stored after the balance and the fill, is the one the page can
        // count on to find the trade closed once the command has answered.
        if (events.emit_closed_trade) {
            auto emitting = events.emit_closed_trade(app, **stored);
            (void)co_await std::move(emitting);
        }
    } else {
        LOG.warn("⚠️ [CLOSE-TRADE-BY-ID] Failed to get closed trade for event emission: {}", trade.id);
    }
    if (events.emit_trade_state_changed) {
        auto emitting = events.emit_trade_state_changed(app, trade.id, trade.mint, "open", "closed", std::nullopt);
        (void)co_await std::move(emitting);
    }
    if (events.emit_trade_closure_update) {
        auto emitting = events.emit_trade_closure_update(app);
        (void)co_await std::move(emitting);
    }
    const std::int64_t now = s.runtime.now_millis ? s.runtime.now_millis() : core::now_millis();
    (void)trades::emit_event(neighbours, app, events::force_refresh_trades_after_action("manual_close", trade.id, now));
    LOG.info("✅ [CLOSE-TRADE-BY-ID] All closure events emitted for trade: {}", trade.id);
}

}  // namespace

core::Task<core::Result<double>> close_price(const ManualCloseServices& s, const std::string& mint,
                                             const ClosePriceRequest& request, std::optional<double> recorded) {
    const AgentPriceSources sources{s.cached_price, s.stored_price};
    auto owning = agent_price(sources, mint, recorded);
    core::Result<double> own = co_await std::move(owning);
    if (!own) {
        if (own.error_kind() == core::ErrorKind::not_found) {
            LOG.warn("❌ [MANUAL-CLOSE] No price of the agent's own for mint {}: not closed", core::log_text(mint));
            co_return core::Error{"Current price not available - trade cannot be closed automatically"};
        }
        co_return own.take_error();
    }
    // The page's price only vouches for what the user saw: a close at a price
    // the market does not offer would book money nobody made.
    const std::optional<double> page = request.sell_price ? request.sell_price : request.sell_price_legacy;
    if (page) {
        auto configuring = configured_slippage(s);
        const double slippage = co_await std::move(configuring);
        if (core::Status agreed = check_page_price(PageCheck::close, *page, *own, slippage); !agreed) {
            co_return agreed.take_error();
        }
    }
    co_return *own;
}

namespace {


// The trade's row sent again with its marks (a close waiting, or no longer).
core::Task<void> show_row(const ManualCloseServices& s, database_pool::DatabasePool& pool, const std::string& trade_id) {
    const runtime::AppHandlePtr app = s.runtime.current_app_handle();
    if (!app || !s.neighbours.events.emit_trade_update) co_return;
    auto reading = pool.request(database_pool::GetTradeById{trade_id});
    auto read = co_await std::move(reading);
    if (!read || !*read || !model::is_open((**read).status)) co_return;
    auto emitting = s.neighbours.events.emit_trade_update(app, std::move(**read));
    (void)co_await std::move(emitting);
}

// The close of a trade whose sale is being confirmed, once the chain has
// told: asked again every status pause. It waits for as long as the sale is
// being confirmed, which ends by the chain's word (landed, failed, or its
// blockhash no longer valid, as the poll asks it), never by the clock: slow
// blocks keep a blockhash valid past any fixed time, and a close that gave up
// then would leave the trade open after the button said it closes.
core::Task<void> close_when_told(ManualCloseServices s, std::shared_ptr<database_pool::DatabasePool> pool,
                                 std::string trade_id, double price, bool with_fill) {
    core::Clock& clock = s.runtime.clock ? *s.runtime.clock : core::system_clock();
    for (;;) {
        auto sleeping = clock.sleep_for(swap::SIGNATURE_POLL_PAUSE);
        co_await std::move(sleeping);
        auto asking = swap::sale_being_confirmed(*pool, trade_id, now_of(s));
        const std::optional<swap::ConfirmingSale> confirming = co_await std::move(asking);
        if (!confirming) break;
    }
    swap::note_close_waiting(trade_id, false);
    LOG.info("⏩ [CLOSE-TRADE-BY-ID] The chain told: trade {} is closed as the user asked", trade_id);
    auto closing = close_one_trade(s, *pool, trade_id, price, with_fill);
    const core::Result<std::uint64_t> closed = co_await std::move(closing);
    if (closed) {
        LOG.info("✅ [CLOSE-TRADE-BY-ID] Trade {} closed once the chain told", trade_id);
    } else {
        LOG.warn("⏳ [CLOSE-TRADE-BY-ID] Trade {} after the chain told: {}", trade_id, closed.error());
    }
    auto showing = show_row(s, *pool, trade_id);
    co_await std::move(showing);
}

}  // namespace

core::Error close_once_told(const ManualCloseServices& s, database_pool::DatabasePool& pool,
                            const std::string& trade_id, double price, bool with_fill,
                            const swap::ConfirmingSale& confirming) {
    const std::string sale = confirming.signature.empty() ? std::string("of it") : confirming.signature;
    if (!swap::close_waiting(trade_id)) {
        swap::note_close_waiting(trade_id, true);
        LOG.warn("⏳ [CLOSE-TRADE-BY-ID] Trade {} is closed once the chain tells of its sale {}", trade_id,
                 core::log_text(sale));
        // The pool the close goes on with: the application's own, owned.
        runtime::PoolPtr owned = s.runtime.current_pool();
        if (!owned) owned = runtime::PoolPtr(runtime::PoolPtr{}, &pool);
        if (s.runtime.executor) {
            asio::co_spawn(s.runtime.executor, close_when_told(s, owned, trade_id, price, with_fill), asio::detached);
            asio::co_spawn(s.runtime.executor, show_row(s, pool, trade_id), asio::detached);
        }
    }
    return core::make_error("A sale of trade " + trade_id + " (" + sale +
                                ") is being confirmed on chain: the close sells the rest as soon as the chain tells, "
                                "and the trade then ends closed",
                            core::ErrorKind::sale_being_confirmed);
}

core::Task<core::Result<std::uint64_t>> close_one_trade(const ManualCloseServices& s, database_pool::DatabasePool& pool,
                                                        std::string trade_id, double price, bool with_fill) {
    {
        // A sale of the trade being confirmed on chain: the close sells the
        // rest as soon as the chain tells.
        auto asking = swap::sale_being_confirmed(pool, trade_id, now_of(s));
        const std::optional<swap::ConfirmingSale> confirming = co_await std::move(asking);
        if (confirming) co_return close_once_told(s, pool, trade_id, price, with_fill, *confirming);
    }
    std::optional<swap::SaleClaim> claim = swap::claim_sale(trade_id);
    if (!claim) co_return core::Error{"Trade " + trade_id + " is being sold"};
    if (s.claimed_hook) {
        auto holding = s.claimed_hook(trade_id);
        co_await std::move(holding);
    }
    // Read under the claim: a sell engine that closed the trade before this
    // close got the claim has sold its tokens already.
    auto reading = pool.request(database_pool::GetTradeById{trade_id});
    auto read = co_await std::move(reading);
    if (!read) co_return core::Error{"Failed to get trade details: " + read.error()};
    if (!*read) co_return core::Error{"Trade not found"};
    const model::TradeRecord trade = std::move(**read);
    if (trade.status == model::TradeStatus::closed) {
        co_return core::Error{"Trade " + trade_id + " is already closed"};
    }

    LOG.info("Manual trade closure initiated - ID: {}, Mode: {}, Price: {}", trade.id, trade.mode,
             core::format_float(price));
    std::optional<trading::RealSaleResult> sale;
    std::optional<ButtonSeller> seller;
    if (trade.mode == model::TradeMode::real) {
        LOG.info("🚀 [CLOSE-TRADE-BY-ID] REAL MODE - Executing sell for trade {}", trade.id);
        seller.emplace(s, pool, trade.id);
        auto selling = sell_real_trade(s, *seller, trade);
        auto sold = co_await std::move(selling);
        if (!sold) co_return sold.take_error();
        sale = std::move(*sold);
        if (sale->partial && sale->sell_data) {
            auto booking = book_partial_close(*seller, trade, *sale);
            co_return co_await std::move(booking);
        }
        if (sale->sell_data && !sale->wallet_empty && !sale->tokens_gone) {
            // An earlier sale the chain told landed and is not booked yet:
            // this sale sold the rest, and the trade closes with that booking.
            auto asking = trading::earlier_sale_to_book(seller->engine, trade, *sale);
            const std::optional<std::string> earlier = co_await std::move(asking);
            if (earlier) {
                auto booking = trading::book_before_earlier_sale(seller->engine, trade, *sale, *earlier,
                                                                 std::string(kManualReason), "CLOSE-TRADE-BY-ID");
                const core::Status booked = co_await std::move(booking);
                if (!booked) co_return booked.take_error();
                // The row says the trade is closing until it closes.
                swap::note_close_waiting(trade.id, true);
                co_return core::make_error("Trade " + trade.id + " is closing: it closes once its earlier sale " +
                                               *earlier + " is booked from the chain; the rest of its tokens is sold "
                                               "(sale " + sale->signature + ")",
                                           core::ErrorKind::tokens_pending_sale);
            }
        }
    } else {
        LOG.info("🎭 [CLOSE-TRADE-BY-ID] SIMULATION MODE - No real sell execution for trade {}", trade.id);
    }

    CloseBalance balance(s);
    const trades::TradeNeighbours neighbours = balance.neighbours(s);
    core::Status closed = core::Status::success();
    fees::TradeFeesBreakdown booked;
    if (sale) {
        auto booking = book_real_close(s, neighbours, pool, trade, *sale, booked);
        closed = co_await std::move(booking);
    } else {
        auto booking = book_simulated_close(s, neighbours, pool, trade, price, booked);
        closed = co_await std::move(booking);
    }
    if (!closed) {
        const bool stored_elsewhere = closed.error_kind() == core::ErrorKind::already_closed;
        // The tokens are sold: the next close records this swap, never a second one.
        const bool swapped = sale && !sale->signature.empty();
        if (swapped && !stored_elsewhere) trading::keep_unrecorded_sale(trade.id, "", *sale);
        if (seller) {
            core::Clock& clock = s.runtime.clock ? *s.runtime.clock : core::system_clock();
            trading::note_real_sale_failure(seller->engine.backoff, clock.now(), "CLOSE-TRADE-BY-ID", trade.id);
        }
        if (sale && stored_elsewhere) {
            trading::forget_unrecorded_sale(trade.id, "");
            auto settling = swap::settle_recorded_swap(pool, sale->swap_result);
            co_await std::move(settling);
        }
        if (sale && sale->snapshot_left_to_close && !sale->replayed) {
            auto recalculating = swap::recalculate_balance_snapshot();
            co_await std::move(recalculating);
        }
        co_return core::Error{closed.error()};
    }
    if (sale) {
        trading::forget_unrecorded_sale(trade.id, "");
        auto settling = swap::settle_recorded_swap(pool, sale->swap_result);
        co_await std::move(settling);
    }
    if (seller) trading::note_real_sale_success(seller->engine.backoff);
    const trading::SellEngineServicesPtr sold_with = seller ? seller->engine.services : nullptr;
    seller.reset();
    claim.reset();

    // Stored: what follows only logs its failures.
    if (s.stop_sell_engine) {
        auto stopping = s.stop_sell_engine(trade.id);
        co_await std::move(stopping);
    }
    if (with_fill) {
        auto crediting = credit_fill(s, trade, booked);
        co_await std::move(crediting);
    }
    co_await balance.recalculate();
    co_await announce_close(s, neighbours, pool, trade);
    // The trade's notice (Telegram), as after every other closed trade.
    const auto executor = co_await asio::this_coro::executor;
    trades::spawn_trade_notice(neighbours, executor, trade.id);
    if (sale) {
        // The emptied token account's rent comes back, as after the engines'
        // full sales; its wait for the sale's finality is not the user's.
        runtime::PoolPtr fee_log = sold_with ? sold_with->runtime.current_pool() : nullptr;
        auto closing_account = trading::close_emptied_token_account(sold_with, std::move(fee_log), "CLOSE-TRADE-BY-ID",
                                                                     trade.mint, sale->signature, trade.id);
        asio::co_spawn(executor, std::move(closing_account), asio::detached);
    }
    co_return std::uint64_t{1};
}

core::Task<core::Result<std::uint64_t>> close_trade_by_id(const ManualCloseServices& s, std::string trade_id,
                                                          ClosePriceRequest request) {
    std::shared_ptr<database_pool::DatabasePool> pool;
    if (s.runtime.owned_pool) {
        auto looking = s.runtime.owned_pool();
        pool = co_await std::move(looking);
    }
    if (!pool) co_return core::Error{"App not initialized"};
    auto reading = pool->request(database_pool::GetTradeById{trade_id});
    auto read = co_await std::move(reading);
    if (!read) co_return core::Error{"Failed to get trade details: " + read.error()};
    if (!*read) co_return core::Error{"Trade not found"};
    if ((*read)->status == model::TradeStatus::closed) {
        co_return core::Error{"Trade " + trade_id + " is already closed"};
    }
    // A real close books what its sale executed: the page's price is no gate.
    if ((*read)->mode == model::TradeMode::real) request = ClosePriceRequest{};
    auto pricing = close_price(s, (*read)->mint, request, (*read)->current_price);
    const core::Result<double> price = co_await std::move(pricing);
    if (!price) co_return core::Error{price.error()};
    auto closing = close_one_trade(s, *pool, std::move(trade_id), *price, true);
    co_return co_await std::move(closing);
}

}  // namespace vexarin::manual
