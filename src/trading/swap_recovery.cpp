#include "trading/swap_recovery.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/number_text.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "database/take_profit_steps.hpp"
#include "database/trade_closing.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/trade_read_jobs.hpp"
#include "model/trade_record.hpp"
#include "model/trade_state.hpp"
#include "swap/balance_refresh.hpp"
#include "swap/sale_confirmation.hpp"
#include "swap/signature_outcome.hpp"
#include "swap/signed_swap_landing.hpp"
#include "swap/swap_intents.hpp"
#include "swap/unanswered_swap.hpp"
#include "trades/trade_operations.hpp"
#include "trading/account_close.hpp"
#include "trading/buy_record.hpp"
#include "trading/buy_store.hpp"
#include "trading/real_sale.hpp"
#include "trading/take_profit_execution.hpp"
#include "trading/unrecorded_sales.hpp"

namespace vexarin::trading {
namespace {

const core::Logger LOG{"vexarin::trading::swap_recovery"};

constexpr double kLamportsPerSol = 1e9;
// A sale short of what it asked by more than a millionth sold only part.
constexpr std::uint64_t kPartialShareDivisor = 1'000'000;

// What became of one intent (fee_pending: failed on chain, its fee not
// readable yet; the intent stays open, noted failed, until it is booked).
using Resolution = SwapIntentResolution::Kind;

double sol_of(std::uint64_t lamports) { return static_cast<double>(lamports) / kLamportsPerSol; }

double tokens_of(std::uint64_t units, std::uint8_t decimals) {
    return static_cast<double>(units) / std::pow(10.0, static_cast<double>(decimals));
}

std::uint64_t amount_at(const core::Json& answer, const char* key) {
    const core::Json* details = core::find_member(answer, "details");
    const core::Json* execution = details ? core::find_member(*details, "execution") : nullptr;
    return execution ? core::parse_u64(core::get_string(*execution, key).value_or("")).value_or(0) : 0;
}

// A buy stored from the chain, and whether the wallet's balance was stored
// with its trade (to be announced only), as a buy answered at once stores it:
// a balance stored apart from the trade would be counted beside a position
// not stored yet, or the position beside the SOL it cost.
struct RecordedBuy {
    Resolution resolution = Resolution::left_open;
    bool balance_stored = false;
};

core::Task<RecordedBuy> record_buy(const SwapRecoveryServices& s, const database::SwapIntentRow& intent,
                                   const std::string& wallet, const swap::ChainSwap& moved, const core::Json& answer) {
    database_pool::DatabasePool& pool = *s.pool;
    if (!intent.trade_id.empty()) {
        auto reading = pool.request(database_pool::GetTradeById{intent.trade_id});
        auto stored = co_await std::move(reading);
        if (!stored) {
            LOG.error("❌ [SWAP-RECOVERY] Failed to read trade {}: {}", intent.trade_id, stored.error());
            co_return RecordedBuy{.resolution = Resolution::left_open};
        }
        if (*stored) {
            LOG.info("✅ [SWAP-RECOVERY] Buy {} is already recorded as trade {}", core::log_text(*intent.signature),
                     intent.trade_id);
            co_return RecordedBuy{.resolution = Resolution::cleared};
        }
    }
    auto prepared = model::TradeRecord::from_json_text(intent.trade_json);
    if (!prepared) {
        // Bought outside a trade (a bare swap command): nothing to store it as.
        LOG.warn("⚠️ [SWAP-RECOVERY] Buy {} of {} landed without a trade to store it as: the tokens stay in the wallet",
                 core::log_text(*intent.signature), core::log_text(intent.mint));
        co_return RecordedBuy{.resolution = Resolution::cleared};
    }
    if (!moved.decimals_known) {
        LOG.error("❌ [SWAP-RECOVERY] Buy {} landed but its token balance carries no decimals",
                  core::log_text(*intent.signature));
        co_return RecordedBuy{.resolution = Resolution::left_open};
    }
    const std::uint64_t spent = amount_at(answer, "inputAmountResult");
    const std::uint64_t units = amount_at(answer, "outputAmountResult");
    const double tokens = tokens_of(units, moved.decimals);
    if (!(tokens > 0.0) || spent == 0) {
        LOG.error("❌ [SWAP-RECOVERY] Buy {} landed but moved {} units for {} lamports: nothing to store",
                  core::log_text(*intent.signature), units, spent);
        co_return RecordedBuy{.resolution = Resolution::left_open};
    }
    model::TradeRecord trade = std::move(*prepared);
    const double price = sol_of(spent) / tokens;
    trade.signature = *intent.signature;
    // The swap's own SOL, to the lamport (no rent deposit the transaction made).
    trade.amount_sol = sol_of(spent);
    trade.buy_price = trade.current_price = trade.effective_buy_price = price;
    trade.original_token_amount = trade.remaining_token_amount = tokens;
    book_buy_fees(trade, real_buy_fees(trade.amount_sol, price, moved.fee_lamports));
    trade.buy_response_raw = core::dump_json(answer);
    std::optional<double> wallet_sol;
    if (s.balance_refresh.read_balance) {
        auto reading = swap::read_balance_after_real_trade(wallet, s.balance_refresh);
        core::Result<double> read = co_await std::move(reading);
        if (read) {
            wallet_sol = *read;
        } else {
            LOG.warn("⚠️ [SWAP-RECOVERY] The wallet's balance after buy {} is not known yet ({}): read again once its "
                     "trade is stored",
                     core::log_text(*intent.signature), read.error());
        }
    }
    auto inserting = insert_recovered_trade(pool, trade, wallet_sol);
    core::Result<std::string> inserted = co_await std::move(inserting);
    if (!inserted) {
        LOG.error("❌ [SWAP-RECOVERY] Buy {} landed but trade {} could not be stored: {}",
                  core::log_text(*intent.signature), trade.id, inserted.error());
        co_return RecordedBuy{.resolution = Resolution::left_open};
    }
    LOG.warn("♻️ [SWAP-RECOVERY] Buy {} landed while no one recorded it: stored as trade {} ({} tokens for {} SOL)",
             core::log_text(*intent.signature), trade.id, core::format_float(tokens), core::format_float(sol_of(spent)));
    co_return RecordedBuy{.resolution = Resolution::recorded, .balance_stored = wallet_sol.has_value()};
}

// The reason a recovered full sale closes its trade with when its intent
// kept none (written by an earlier version).
constexpr std::string_view RECOVERED_SALE_REASON = "Sale recovered from the chain";

// A transaction's network fee, read from the chain by its signature.
swap::TransactionFeeReader fee_reader(const SwapRecoveryServices& s) {
    return [chain = s.chain](std::string signature) { return swap::read_transaction_fee(std::move(signature), chain); };
}

// What follows the close of the emptied token account the poll asked for,
// once it is known (at once, or once the wallet is unlocked, maybe long after
// the poll ended): the sale's seller's own finish (finish_account_close), the
// close's fee booked and the wallet's balance read again from the chain with
// the account's rent back in it, on the pool if it is still there.
core::Task<void> account_close_done(std::weak_ptr<database_pool::DatabasePool> weak_pool,
                                    swap::TransactionFeeReader fee, swap::BalanceRefreshServices refresh,
                                    std::string wallet, std::string trade_id, core::Result<std::string> closed) {
    AccountCloseFinish finish{
        .pool = weak_pool.lock(), .transaction_fee = std::move(fee), .trade_id = std::move(trade_id)};
    if (finish.pool && refresh.read_balance) {
        finish.refresh_balance = [pool = finish.pool, refresh = std::move(refresh), wallet = std::move(wallet)] {
            return swap::update_balance_after_real_trade(*pool, wallet, refresh);
        };
    }
    auto finishing = finish_account_close(std::move(finish), std::move(closed));
    co_await std::move(finishing);
}

// A recorded sale that left the wallet none of the mint: its emptied token
// account is closed, as after any sale that sold everything.
core::Task<void> close_emptied_account(const SwapRecoveryServices& s, const std::string& wallet,
                                       const database::SwapIntentRow& intent) {
    if (!s.close_emptied_account) co_return;
    AccountCloseDone done = [weak_pool = std::weak_ptr<database_pool::DatabasePool>(s.pool), fee = fee_reader(s),
                             refresh = s.balance_refresh, wallet, trade_id = intent.trade_id](
                                core::Result<std::string> closed) {
        return account_close_done(weak_pool, fee, refresh, wallet, trade_id, std::move(closed));
    };
    auto closing = s.close_emptied_account(wallet, intent.mint, *intent.signature, std::move(done));
    co_await std::move(closing);
}

// A take-profit step the chain's poll booked, for what follows its booking
// (finish_booked_step): the step and what it brought, on the trade as the
// poll read it, at the price it sold at.
struct RecoveredStep {
    BookedStep booked;
    SaleInputs inputs;
};

// Whether a step no longer pending was booked by the sale of `intent`: the
// step names that sale, or, booked before steps named their sale, it booked
// exactly the SOL the sale brought (to half a lamport).
bool booked_by(const model::TradeStep& step, const database::SwapIntentRow& intent, double proceeds) {
    if (step.status != model::StepStatus::executed) return false;
    if (step.signature) return *step.signature == *intent.signature;
    return step.sell_amount_sol && std::fabs(*step.sell_amount_sol - proceeds) < 0.5 / kLamportsPerSol;
}

core::Task<Resolution> record_sale(const SwapRecoveryServices& s, const database::SwapIntentRow& intent,
                                   const swap::ChainSwap& moved, const core::Json& answer,
                                   std::optional<ClosedSale>& closed_sale, std::optional<RecoveredStep>& booked_step) {
    database_pool::DatabasePool& pool = *s.pool;
    const std::string sig = core::log_text(*intent.signature);
    auto reading = pool.request(database_pool::GetTradeById{intent.trade_id});
    auto stored = co_await std::move(reading);
    if (!stored) {
        LOG.error("❌ [SWAP-RECOVERY] Failed to read trade {}: {}", intent.trade_id, stored.error());
        co_return Resolution::left_open;
    }
    if (!*stored || (*stored)->status == model::TradeStatus::closed) {
        LOG.info("✅ [SWAP-RECOVERY] Sale {} needs no record: trade {} is {}", sig, intent.trade_id,
                 *stored ? "closed" : "gone");
        co_return Resolution::cleared;
    }
    const model::TradeRecord& trade = **stored;
    if (!moved.decimals_known) {
        LOG.error("❌ [SWAP-RECOVERY] Sale {} landed but its token balance carries no decimals", sig);
        co_return Resolution::left_open;
    }
    const double tokens = tokens_of(amount_at(answer, "inputAmountResult"), moved.decimals);
    const double proceeds = sol_of(amount_at(answer, "outputAmountResult"));
    if (!(tokens > 0.0)) {
        LOG.error("❌ [SWAP-RECOVERY] Sale {} landed but moved {} tokens for {} SOL: nothing to record", sig,
                  core::format_float(tokens), core::format_float(proceeds));
        co_return Resolution::left_open;
    }
    const double sell_price = proceeds / tokens;
    // A sale whose route's rent took all it brought is booked all the same:
    // its SOL 0, the rest of what it cost with its network fee.
    const std::uint64_t shortfall = swap::sale_shortfall(moved, swap::SwapSide::sell);
    const double fee = sol_of(moved.fee_lamports + shortfall);
    const std::string response = core::dump_json(answer);
    // A full sale the chain filled only in part is a sale of its own, as the
    // sale path books it: the trade keeps the rest.
    const std::uint64_t sold_units = amount_at(answer, "inputAmountResult");
    const bool partial = intent.step_id.empty() && sold_units < intent.amount &&
                         intent.amount - sold_units > intent.amount / kPartialShareDivisor;
    if (!intent.step_id.empty() || partial) {
        // A sale of its own, outside the plan, named by its signature: a
        // partial fill, or a sale of a step that another sale of it booked
        // (an earlier version sold a step again while its first sale was
        // unresolved): it landed all the same, and its SOL is the trade's.
        const std::string own_id = "sale-" + *intent.signature;
        std::string step_id = partial ? own_id : intent.step_id;
        bool unplanned = partial;
        auto step = std::find_if(trade.steps.begin(), trade.steps.end(),
                                 [&](const model::TradeStep& st) { return st.id == step_id; });
        if (!partial && (step == trade.steps.end() || step->status != model::StepStatus::pending) &&
            !(step != trade.steps.end() && booked_by(*step, intent, proceeds))) {
            LOG.warn("⚠️ [SWAP-RECOVERY] Sale {} of step {} of trade {} landed, but the step was booked by another "
                     "sale or is gone: booked as a sale of its own",
                     sig, core::log_text(intent.step_id), trade.id);
            step_id = own_id;
            unplanned = true;
            step = std::find_if(trade.steps.begin(), trade.steps.end(),
                                [&](const model::TradeStep& st) { return st.id == step_id; });
        }
        const bool pending = unplanned ? step == trade.steps.end() || step->status == model::StepStatus::pending
                                       : step != trade.steps.end() && step->status == model::StepStatus::pending;
        if (!pending) {
            LOG.info("✅ [SWAP-RECOVERY] Sale {} needs no record: step {} of trade {} is booked by it", sig,
                     core::log_text(step_id), trade.id);
            co_return Resolution::cleared;
        }
        database::StepSale sale{.trade_id = trade.id,
                                .step_id = step_id,
                                .sell_price = sell_price,
                                .sol_received = proceeds,
                                .fees = fee,
                                .sell_response = response,
                                .unplanned = unplanned,
                                .signature = *intent.signature,
                                .tokens = tokens};
        auto booking = trades::execute_take_profit_step(pool, s.neighbours, std::move(sale));
        core::Status booked = co_await std::move(booking);
        if (!booked && booked.error_kind() == core::ErrorKind::already_closed) co_return Resolution::cleared;
        if (!booked) {
            LOG.error("❌ [SWAP-RECOVERY] Sale {} landed but step {} of trade {} could not be booked: {}", sig,
                      core::log_text(step_id), trade.id, booked.error());
            co_return Resolution::left_open;
        }
        LOG.warn("♻️ [SWAP-RECOVERY] Step {} of trade {} sold while no one recorded it: booked from the chain ({} SOL)",
                 core::log_text(step_id), trade.id, core::format_float(proceeds));
        if (!unplanned) {
            // Finished as the step its seller books on an answer is.
            RecoveredStep recovered;
            recovered.booked.order = StepOrder{.number = static_cast<std::uint64_t>(step - trade.steps.begin()) + 1,
                                               .step = *step,
                                               .tokens = tokens,
                                               .sol_value = proceeds};
            recovered.booked.sol_received = proceeds;
            if (moved.units_after == 0) recovered.booked.emptied_by = *intent.signature;
            recovered.inputs.trade = trade;
            recovered.inputs.current_price = sell_price;
            recovered.inputs.pnl_pct =
                trade.buy_price > 0.0 ? (sell_price - trade.buy_price) / trade.buy_price * 100.0 : 0.0;
            booked_step = std::move(recovered);
        }
        co_return Resolution::recorded;
    }
    database::SaleClose close;
    close.trade_id = trade.id;
    close.close_reason = intent.close_reason.empty() ? std::string(RECOVERED_SALE_REASON) : intent.close_reason;
    close.sell_price = sell_price;
    close.change_pct = trade.buy_price > 0.0 ? (sell_price - trade.buy_price) / trade.buy_price * 100.0 : 0.0;
    close.sale_proceeds_sol = proceeds;
    close.sale_fees_sol = fee;
    close.effective_sell_price = sell_price;
    close.sell_fees_breakdown = core::dump_json(core::Json{{"mode", "real"}, {"signature", *intent.signature}});
    close.sell_response_raw = response;
    ClosedSale finished{.trade = trade,
                        .reason = close.close_reason,
                        .sell_price = sell_price,
                        .change_pct = close.change_pct,
                        .pnl_sol = proceeds - trade.amount_sol,
                        // Told as the answered forced stop loss is told.
                        .notice_only = is_forced_stop_loss(close.close_reason)};
    auto closing = trades::close_trade_with_fees(pool, std::move(close));
    core::Status closed = co_await std::move(closing);
    if (!closed) {
        if (closed.error_kind() == core::ErrorKind::already_closed) co_return Resolution::cleared;
        LOG.error("❌ [SWAP-RECOVERY] Sale {} landed but trade {} could not be closed: {}", sig, trade.id, closed.error());
        co_return Resolution::left_open;
    }
    LOG.warn("♻️ [SWAP-RECOVERY] Trade {} sold while no one recorded it: closed from the chain ({} SOL)", trade.id,
             core::format_float(proceeds));
    closed_sale = std::move(finished);
    co_return Resolution::recorded;
}

// A swap of an intent that failed on chain: nothing moved but its fee, read
// from its transaction and booked once under its signature
// (swap::book_untraded_fee). Cleared once the fee is booked; while the
// transaction is not readable, fee_pending, the intent noted failed so that
// it holds back no other swap of its mint.
core::Task<Resolution> end_failed(const SwapRecoveryServices& s, const database::SwapIntentRow& intent,
                                  std::string_view how) {
    const bool sale = intent.side == database::SwapIntentSide::sell;
    const std::string sig = core::log_text(*intent.signature);
    // The reader outlives the booking, which holds it by reference.
    const swap::TransactionFeeReader fee = fee_reader(s);
    auto booking = swap::book_untraded_fee(*s.pool, fee, database::UntradedFee::failed_swap, *intent.signature,
                                           sale ? intent.trade_id : std::string());
    const bool booked = co_await std::move(booking);
    if (booked) {
        LOG.info("🧹 [SWAP-RECOVERY] Swap {} of {} {}: cleared", sig, core::log_text(intent.mint), how);
        co_return Resolution::cleared;
    }
    if (!intent.failed_at) {
        const std::int64_t now = s.now_ms ? s.now_ms() : core::now_millis();
        auto marking = swap::mark_swap_intent_failed(*s.pool, intent.id, now);
        const core::Result<bool> marked = co_await std::move(marking);
        if (!marked) LOG.warn("⚠️ [SWAP-RECOVERY] Swap intent {} not noted as failed: {}", intent.id, marked.error());
    }
    LOG.warn("⏳ [SWAP-RECOVERY] Swap {} of {} {}: stays open until its transaction is readable and its fee booked", sig,
             core::log_text(intent.mint), how);
    co_return Resolution::fee_pending;
}

// What one intent's poll keeps from one round to the next.
struct Watch {
    // The chain reported the signature below "confirmed" once: it may yet
    // confirm, so it is not taken for expired before the status wait's
    // give-up (swap::status_give_up).
    bool reported = false;
    // What decides whether the transaction can still land, its floor on the
    // chain's clock (set on the first round, from the signature's age).
    std::optional<swap::SignedSwapLanding> landing;
    // Cleared once the chain said it can land no more (never asked again).
    bool can_land = true;
    // The trade's sale claim, held for the whole poll (hold_open_swaps).
    HeldSaleClaim claim;
    // The wallet's balance was read again after the swap failed on chain
    // (once: a fee still to be read moves nothing more).
    bool balance_read = false;
};

// One round's outcome: the resolution, whether the swap moved the wallet's
// SOL (landed or failed on chain: the stored balance is read again), and a
// full sale's close to finish.
struct Round {
    Resolution resolution = Resolution::left_open;
    bool spent = false;
    std::optional<ClosedSale> closed_sale;
    // A take-profit step's booking to finish as its seller's own.
    std::optional<RecoveredStep> booked_step;
    bool emptied_wallet = false;  // a sale left the wallet none of the mint
    bool balance_stored = false;  // a buy's balance, stored with its trade
    // The trade's sale claim the booking was made under, held until the
    // booking is finished (the step's close on its recorded sales included).
    HeldSaleClaim claim;
};

core::Clock& chain_clock(const SwapRecoveryServices& s) {
    return s.chain.clock != nullptr ? *s.chain.clock : core::system_clock();
}

// The sale's booking under its trade's sale claim: the one held for the
// poll, else taken for the booking alone.
core::Task<Round> record_claimed_sale(const SwapRecoveryServices& s, const database::SwapIntentRow& intent,
                                      const std::string& wallet, const swap::ChainSwap& moved,
                                      const core::Json& answer, const Watch& watch) {
    HeldSaleClaim claim = watch.claim;
    if (!claim) {
        std::optional<swap::SaleClaim> got = swap::claim_sale(intent.trade_id, *intent.signature);
        if (!got) {
            LOG.info("⏳ [SWAP-RECOVERY] A sale of trade {} is under way: sale {} is booked on the next round",
                     intent.trade_id, core::log_text(*intent.signature));
            co_return Round{};
        }
        claim = std::make_shared<const swap::SaleClaim>(std::move(*got));
    }
    Round round{.spent = true, .emptied_wallet = moved.units_after == 0, .claim = std::move(claim)};
    auto recording = record_sale(s, intent, moved, answer, round.closed_sale, round.booked_step);
    round.resolution = co_await std::move(recording);
    // A full close's emptied account is closed by its finish, and so is a
    // step's that its finish closes on its recorded sales.
    const bool finished_elsewhere = round.closed_sale || (round.booked_step && s.sales);
    if (round.resolution == Resolution::recorded && !finished_elsewhere && round.emptied_wallet) {
        auto closing = close_emptied_account(s, wallet, intent);
        co_await std::move(closing);
    }
    co_return round;
}

core::Task<Round> resolve_one(const SwapRecoveryServices& s, const database::SwapIntentRow& intent,
                              const std::optional<std::string>& wallet, Watch& watch) {
    const bool buy = intent.side == database::SwapIntentSide::buy;
    if (!intent.signature) {
        // The signature is written before the swap is sent: none, nothing sent.
        LOG.info("🧹 [SWAP-RECOVERY] {} intent {} of {} was never sent: cleared", buy ? "Buy" : "Sale", intent.id,
                 core::log_text(intent.mint));
        co_return Round{.resolution = Resolution::cleared};
    }
    if (intent.failed_at) {
        // Known to have failed on chain: only its fee is still to book, and
        // its status is never asked again (an "unknown" answer once its
        // blockhash is gone would settle it with its fee never booked).
        auto ending = end_failed(s, intent, "failed");
        const Resolution ended = co_await std::move(ending);
        co_return Round{.resolution = ended, .spent = true};
    }
    const std::string sig = core::log_text(*intent.signature);
    core::Clock& clock = chain_clock(s);
    if (!watch.landing) {
        watch.landing = swap::signed_swap_landing(intent, s.now_ms ? s.now_ms() : core::now_millis(), clock);
    }
    if (watch.can_land) {
        // Asked before the status: a transaction that could not land before
        // the chain said it did not know it never will.
        auto landing_asked = swap::can_signed_swap_still_land(s.chain, *watch.landing);
        watch.can_land = co_await std::move(landing_asked);
    }
    auto asking = swap::ask_signature_status(s.chain, *intent.signature);
    const core::Result<swap::SignatureStatus> status = co_await std::move(asking);
    if (!status) {
        // Asked again on the next round.
        LOG.warn("⚠️ [SWAP-RECOVERY] Swap {} of {} stays open: {}", sig, core::log_text(intent.mint), status.error());
        co_return Round{};
    }
    const bool reported_before = watch.reported;
    watch.reported = watch.reported || status->reported;
    if (status->outcome && watch.claim) {
        // The chain told: the trade's other sales are held no longer (they
        // sell what the wallet holds now); this sale is booked under a claim
        // taken for its booking alone.
        LOG.info("⏩ [SWAP-RECOVERY] Swap {} of {} {}: trade {} is no longer held for it", sig,
                 core::log_text(intent.mint), swap::signature_outcome_text(*status->outcome), intent.trade_id);
        watch.claim.reset();
    }
    if (status->outcome == swap::SignatureOutcome::failed) {
        auto ending = end_failed(s, intent, "failed");
        const Resolution ended = co_await std::move(ending);
        co_return Round{.resolution = ended, .spent = true};
    }
    if (!status->outcome) {
        // Unknown is only final once the chain has said the transaction can
        // land no more and does not know the signature. One it reported
        // earlier may still have confirmed until the wait for a status gives
        // up too; past that, its "unknown" is final whatever it reported
        // before (its fork was dropped).
        const auto now = clock.now();
        const bool unknown_now = !status->reported;
        if (unknown_now && !watch.can_land &&
            (!reported_before || now >= swap::status_give_up(watch.landing->floor))) {
            LOG.info("🧹 [SWAP-RECOVERY] Swap {} of {} expired{}: cleared", sig, core::log_text(intent.mint),
                     reported_before ? " (reported once, then dropped)" : "");
            co_return Round{.resolution = Resolution::cleared};
        }
        co_return Round{};
    }
    if (!wallet) {
        LOG.error("❌ [SWAP-RECOVERY] Swap {} landed, but no wallet address is stored to read it with", sig);
        co_return Round{};
    }
    // Asked once: a transaction the provider does not serve yet is asked
    // again on the next round.
    auto reading = swap::fetch_chain_swap(s.chain, *intent.signature, *wallet, intent.mint, core::Clock::duration::zero());
    core::Result<swap::ChainSwap> moved = co_await std::move(reading);
    if (!moved && moved.error_kind() == core::ErrorKind::swap_failed_on_chain) {
        // Its transaction carries an error: as a failed status, nothing to
        // record but the fee it cost.
        auto ending = end_failed(s, intent, "failed on chain");
        const Resolution ended = co_await std::move(ending);
        co_return Round{.resolution = ended, .spent = true};
    }
    if (!moved) {
        LOG.warn("⚠️ [SWAP-RECOVERY] Swap {} landed but stays open: {}", sig, moved.error());
        co_return Round{};
    }
    if (swap::moved_nothing(*moved, buy ? swap::SwapSide::buy : swap::SwapSide::sell)) {
        // Readable, and none of the wallet's tokens moved the way the swap
        // was asked: a failed swap, whatever any answer says.
        auto ending = end_failed(s, intent, "moved none of the tokens, a failed swap");
        const Resolution ended = co_await std::move(ending);
        co_return Round{.resolution = ended, .spent = true};
    }
    const core::Json answer = swap::chain_swap_answer({.intent_id = intent.id,
                                                       .side = buy ? swap::SwapSide::buy : swap::SwapSide::sell,
                                                       .signature = *intent.signature,
                                                       .wallet = *wallet,
                                                       .mint = intent.mint,
                                                       .trade_id = intent.trade_id},
                                                      *moved);
    if (buy) {
        auto recording = record_buy(s, intent, *wallet, *moved, answer);
        const RecordedBuy recorded = co_await std::move(recording);
        co_return Round{.resolution = recorded.resolution,
                        .spent = recorded.resolution != Resolution::left_open,
                        .balance_stored = recorded.balance_stored};
    }
    auto recording = record_claimed_sale(s, intent, *wallet, *moved, answer, watch);
    co_return co_await std::move(recording);
}

// A swap that moved the wallet's SOL: its balance read from the chain and
// stored, before anyone lets a reservation of it go; then a full sale's close
// finished as the seller's own.
core::Task<void> finish_round(const SwapRecoveryServices& s, const database::SwapIntentRow& intent,
                              const std::optional<std::string>& wallet, Round round) {
    if (round.balance_stored) {
        auto announcing = swap::announce_stored_balance();
        co_await std::move(announcing);
    } else if (round.spent && wallet && s.balance_refresh.read_balance) {
        auto refreshing = swap::update_balance_after_real_trade(*s.pool, *wallet, s.balance_refresh);
        const core::Status refreshed = co_await std::move(refreshing);
        if (!refreshed) LOG.warn("⚠️ [SWAP-RECOVERY] Balance not refreshed after swap {}: {}",
                                 core::log_text(intent.signature.value_or("")), refreshed.error());
    }
    std::function<core::Task<void>()> close_account;
    if (wallet && round.emptied_wallet) {
        close_account = [&s, &intent, owner = *wallet] { return close_emptied_account(s, owner, intent); };
    }
    if (round.booked_step && s.sales) {
        // The step finished as its seller finishes one booked on an answer,
        // under the claim it was booked with.
        IndividualSellEngine engine;
        engine.trade_id = intent.trade_id;
        engine.pool = s.pool;
        engine.services = s.sales;
        const runtime::AppHandlePtr app = s.sales->runtime.current_app_handle();
        auto finishing = finish_booked_step(engine, app, round.booked_step->inputs, round.booked_step->booked,
                                            std::move(close_account));
        (void)co_await std::move(finishing);
        co_return;
    }
    if (!round.closed_sale) co_return;
    if (!s.sales) {
        // Nothing to announce with: the emptied account is closed all the same.
        if (close_account) {
            auto closing = close_account();
            co_await std::move(closing);
        }
        co_return;
    }
    auto finishing = finish_closed_sale(s.sales, s.pool, s.sales->runtime.current_app_handle(),
                                        std::move(*round.closed_sale), std::move(close_account));
    co_await std::move(finishing);
}

// One round of an intent's poll: resolved once, settled and finished when
// it is over.
core::Task<SwapIntentResolution> resolve_round(const SwapRecoveryServices& s, std::int64_t intent_id, Watch& watch) {
    SwapIntentResolution out;
    if (!s.pool) co_return out;
    auto listing = swap::open_swap_intents(*s.pool);
    auto open = co_await std::move(listing);
    if (!open) {
        LOG.error("❌ [SWAP-RECOVERY] {}", open.error());
        co_return out;
    }
    const auto intent = std::find_if(open->begin(), open->end(),
                                     [&](const database::SwapIntentRow& row) { return row.id == intent_id; });
    if (intent == open->end()) {
        out.kind = SwapIntentResolution::Kind::cleared;
        co_return out;
    }
    if (!watch.claim && intent->side == database::SwapIntentSide::sell && !intent->trade_id.empty() &&
        intent->signature && !intent->failed_at && !swap::outcome_told(*intent->signature)) {
        // The sale's trade is held until the chain tells, as soon as its
        // seller has let it go: no seller sells it meanwhile, and each says
        // that a sale of it is being confirmed.
        if (std::optional<swap::SaleClaim> got = swap::claim_sale(intent->trade_id, *intent->signature)) {
            watch.claim = std::make_shared<const swap::SaleClaim>(std::move(*got));
        }
    }
    const std::optional<std::string> wallet = s.wallet ? s.wallet() : std::nullopt;
    auto resolving = resolve_one(s, *intent, wallet, watch);
    Round round = co_await std::move(resolving);
    const Resolution resolution = round.resolution;
    if (resolution == Resolution::left_open) co_return out;
    // Recorded from the chain, or known to have sold nothing: the sale path
    // has no kept swap of it left to record.
    if (intent->side == database::SwapIntentSide::sell) forget_unrecorded_sale(intent->trade_id, intent->step_id);
    if (resolution == Resolution::fee_pending) {
        // Its fee left the wallet all the same: the stored balance follows
        // the chain before the buyer's reservation goes.
        if (!watch.balance_read) {
            watch.balance_read = true;
            auto finishing = finish_round(s, *intent, wallet, std::move(round));
            co_await std::move(finishing);
        }
        out.kind = SwapIntentResolution::Kind::fee_pending;
        co_return out;
    }
    auto settling = swap::settle_swap_intent(*s.pool, intent_id);
    core::Result<bool> settled = co_await std::move(settling);
    // A recorded swap stays recorded: the next start finds its trade and clears the intent then.
    if (!settled) LOG.error("❌ [SWAP-RECOVERY] Swap intent {} stays open: {}", intent_id, settled.error());
    auto finishing = finish_round(s, *intent, wallet, std::move(round));
    co_await std::move(finishing);
    if (resolution == Resolution::recorded) {
        out.kind = SwapIntentResolution::Kind::recorded;
        if (intent->side == database::SwapIntentSide::buy) out.trade_id = intent->trade_id;
    } else {
        out.kind = settled ? SwapIntentResolution::Kind::cleared : SwapIntentResolution::Kind::left_open;
    }
    co_return out;
}

}  // namespace

core::Task<std::vector<HeldSwap>> hold_open_swaps(const SwapRecoveryServices& s) {
    std::vector<HeldSwap> held;
    if (!s.pool) co_return held;
    auto listing = swap::open_swap_intents(*s.pool);
    auto open = co_await std::move(listing);
    if (!open) {
        LOG.error("❌ [SWAP-RECOVERY] {}", open.error());
        co_return held;
    }
    if (s.opened_this_run) {
        std::erase_if(*open, [&](const database::SwapIntentRow& row) { return s.opened_this_run(row.id); });
    }
    if (open->empty()) co_return held;
    LOG.warn("♻️ [SWAP-RECOVERY] {} swap(s) of an earlier run still open: asked of the chain in the background, the "
             "trades they sold held until then",
             open->size());
    std::map<std::string, HeldSaleClaim> claims;
    for (const database::SwapIntentRow& intent : *open) {
        HeldSwap swap{.intent_id = intent.id};
        // A sale the chain failed sold nothing: only its fee is still to
        // book, and its trade's engine may sell meanwhile.
        if (intent.side == database::SwapIntentSide::sell && !intent.trade_id.empty() && !intent.failed_at) {
            HeldSaleClaim& claim = claims[intent.trade_id];
            if (!claim) {
                if (std::optional<swap::SaleClaim> got =
                        swap::claim_sale(intent.trade_id, intent.signature.value_or(""))) {
                    claim = std::make_shared<const swap::SaleClaim>(std::move(*got));
                } else {
                    LOG.warn("⚠️ [SWAP-RECOVERY] A sale of trade {} is under way already", intent.trade_id);
                }
            }
            swap.claim = claim;
        }
        held.push_back(std::move(swap));
    }
    co_return held;
}

core::Task<SwapIntentResolution> poll_held_swap(SwapRecoveryServices services, HeldSwap held) {
    auto polling = poll_swap_intent(services, held.intent_id, SWAP_POLL_PAUSE, std::move(held.claim));
    const SwapIntentResolution resolution = co_await std::move(polling);
    if (resolution.kind == SwapIntentResolution::Kind::recorded && !resolution.trade_id.empty() && services.follow_buy) {
        auto following = services.follow_buy(resolution.trade_id);
        co_await std::move(following);
    }
    co_return resolution;
}

void poll_held_swaps(const SwapRecoveryServices& services, core::Executor executor, std::vector<HeldSwap> held) {
    for (HeldSwap& swap : held) {
        asio::co_spawn(executor, poll_held_swap(services, std::move(swap)), asio::detached);
    }
}

namespace {

// Rounds of resolve_round on the chain's clock, `pause` apart, while the
// intent stays open; past a failed swap's answer (fee_pending) too when
// `until_fee_booked`, else that answer ends them. The pool is held only while
// a round runs. Answers the resolution and what the rounds kept.
core::Task<std::pair<SwapIntentResolution, Watch>> poll_rounds(SwapRecoveryServices services,
                                                               std::weak_ptr<database_pool::DatabasePool> weak_pool,
                                                               std::int64_t intent_id, core::Clock::duration pause,
                                                               Watch watch, bool until_fee_booked) {
    core::Clock& clock = chain_clock(services);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause).count();
    for (int round = 1;; ++round) {
        services.pool = weak_pool.lock();
        if (!services.pool) {
            LOG.warn("⚠️ [SWAP-POLL] Swap intent {} stays open for the next start: the database is gone", intent_id);
            co_return std::pair{SwapIntentResolution{}, std::move(watch)};
        }
        auto resolving = resolve_round(services, intent_id, watch);
        SwapIntentResolution resolution = co_await std::move(resolving);
        services.pool.reset();
        if (resolution.kind == SwapIntentResolution::Kind::fee_pending) {
            if (!until_fee_booked) co_return std::pair{std::move(resolution), std::move(watch)};
            LOG.warn("⏳ [SWAP-POLL] The fee of failed swap intent {} is not readable on chain yet (round {}): asked "
                     "again in {} s",
                     intent_id, round, seconds);
        } else if (resolution.kind == SwapIntentResolution::Kind::left_open) {
            LOG.warn("⏳ [SWAP-POLL] Swap intent {} is not settled on chain yet (round {}): asked again in {} s",
                     intent_id, round, seconds);
        } else {
            co_return std::pair{std::move(resolution), std::move(watch)};
        }
        auto sleeping = clock.sleep_for(pause);
        co_await std::move(sleeping);
    }
}

}  // namespace

core::Task<SwapIntentResolution> poll_swap_intent(SwapRecoveryServices services, std::int64_t intent_id,
                                                  core::Clock::duration pause, HeldSaleClaim claim) {
    const std::weak_ptr<database_pool::DatabasePool> weak_pool = services.pool;
    services.pool.reset();
    auto polling = poll_rounds(services, weak_pool, intent_id, pause, Watch{.claim = std::move(claim)}, false);
    auto [resolution, watch] = co_await std::move(polling);
    if (resolution.kind == SwapIntentResolution::Kind::fee_pending) {
        // The swap moved nothing, which its caller hears now (the trade's
        // claim goes with this answer); its fee is asked for on a task of its
        // own until it is booked.
        watch.claim.reset();
        const core::Executor executor = co_await asio::this_coro::executor;
        asio::co_spawn(executor, poll_rounds(std::move(services), weak_pool, intent_id, pause, std::move(watch), true),
                       asio::detached);
    }
    co_return resolution;
}

}  // namespace vexarin::trading
