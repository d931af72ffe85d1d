#include "swap/unanswered_swap.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "database/ledger_store.hpp"
#include "database_pool/job.hpp"
#include "database_pool/pool.hpp"
#include "swap/balance_refresh.hpp"
#include "swap/own_swap_reading.hpp"
#include "swap/swap_intents.hpp"

namespace vexarin::swap {
namespace {

const core::Logger LOG{"vexarin::swap::unanswered_swap"};

std::uint64_t less_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// A sum of lamports that may come out below zero or past 64 bits: 0 below,
// the largest amount above (no balance holds that many).
std::uint64_t clamped(__int128 lamports) {
    if (lamports < 0) return 0;
    if (lamports > static_cast<__int128>(UINT64_MAX)) return UINT64_MAX;
    return static_cast<std::uint64_t>(lamports);
}

AccountDeposits own_account_moves(const ChainSwap& moved) {
    return {.deposited = moved.deposited_lamports,
            .refunded = moved.refunded_lamports,
            .rent_paid = moved.rent_paid_lamports,
            .rent_returned = moved.rent_returned_lamports};
}

struct RecordUntradedFee {
    static constexpr database_pool::Worker worker = database_pool::Worker::write;
    static constexpr std::string_view name = "RecordUntradedFee";
    static constexpr bool keeps_read_caches = true;
    using Answer = bool;
    database::UntradedFeeRow row;
    core::Result<Answer> run(database_pool::JobContext& c) {
        return database_pool::prefixed<Answer>("Failed to book the network fee: ",
                                               database::record_untraded_fee(c.db, row));
    }
};

// What paid the fee, as a line names it, in the middle and at the start of a line.
std::string_view paid_for(database::UntradedFee kind) {
    return kind == database::UntradedFee::failed_swap ? "failed swap" : "token account close";
}
std::string_view paid_for_first(database::UntradedFee kind) {
    return kind == database::UntradedFee::failed_swap ? "Failed swap" : "Token account close";
}

// The landing of the intent's signed swap, as its intent keeps it (its
// blockhash and when it was signed). An intent that cannot be read leaves
// the rule of a record without a blockhash, from now on.
core::Task<SignedSwapLanding> intent_landing(const RealTradeServices& services, database_pool::DatabasePool& pool,
                                             std::int64_t intent_id) {
    const std::int64_t now = services.now_ms ? services.now_ms() : core::now_millis();
    const core::Clock& clock = services.chain.clock != nullptr ? *services.chain.clock : core::system_clock();
    auto listing = open_swap_intents(pool);
    const auto open = co_await std::move(listing);
    if (open) {
        for (const database::SwapIntentRow& row : *open) {
            if (row.id == intent_id) co_return signed_swap_landing(row, now, clock);
        }
    }
    LOG.warn("⚠️ [SWAP-STATUS] Swap intent {} not readable ({}): its swap is taken to land no more {} s from now "
             "unless the chain tells before",
             intent_id, open ? std::string("gone") : open.error(), BLOCKHASH_LIFETIME.count());
    co_return signed_swap_landing(std::nullopt, now, now, clock);
}

}  // namespace

bool moved_nothing(const ChainSwap& moved, SwapSide side) {
    return side == SwapSide::buy ? moved.units_after <= moved.units_before : moved.units_before <= moved.units_after;
}

core::Task<bool> book_untraded_fee(database_pool::DatabasePool& pool, const TransactionFeeReader& fee,
                                   database::UntradedFee kind, std::string signature, std::string trade_id) {
    const std::string sig = core::log_text(signature);
    const std::string_view what = paid_for(kind);
    if (!fee) {
        LOG.error("❌ [SWAP-FEE] The fee of {} {} cannot be read: no transaction reader", what, sig);
        co_return false;
    }
    auto reading = fee(signature);
    const core::Result<std::uint64_t> lamports = co_await std::move(reading);
    if (!lamports) {
        LOG.error("❌ [SWAP-FEE] The fee of {} {} is not readable: {}", what, sig, lamports.error());
        co_return false;
    }
    database::UntradedFeeRow row{.kind = kind,
                                 .signature = std::move(signature),
                                 .wallet_id = std::string(database::LEDGER_WALLET_ID),
                                 .trade_id = std::move(trade_id),
                                 .amount = *lamports,
                                 .now_ms = core::now_millis()};
    auto writing = pool.request(RecordUntradedFee{std::move(row)});
    const core::Result<bool> written = co_await std::move(writing);
    if (!written) {
        LOG.error("❌ [SWAP-FEE] {}", written.error());
        co_return false;
    }
    if (*written) {
        LOG.warn("💸 [SWAP-FEE] {} {} cost its network fee of {} lamports: booked", paid_for_first(kind), sig, *lamports);
    }
    co_return true;
}

core::Task<core::Error> end_failed_swap(database_pool::DatabasePool& pool, const TransactionFeeReader& fee,
                                        FailedSwap swap, const IntentPoll& poll_later) {
    auto booking =
        book_untraded_fee(pool, fee, database::UntradedFee::failed_swap, swap.signature, std::move(swap.trade_id));
    const bool booked = co_await std::move(booking);
    if (swap.intent_id && booked) {
        auto settling = settle_swap_intent(pool, *swap.intent_id);
        core::Result<bool> settled = co_await std::move(settling);
        if (!settled) LOG.warn("⚠️ [SWAP-INTENT] Swap intent {} stays open: {}", *swap.intent_id, settled.error());
    } else if (swap.intent_id) {
        // The fee the wallet paid is known only from the transaction: the
        // intent stays open until it is readable and its fee booked. Noted
        // failed, it holds back no other swap of the mint meanwhile.
        auto marking = mark_swap_intent_failed(pool, *swap.intent_id, core::now_millis());
        core::Result<bool> marked = co_await std::move(marking);
        if (!marked) LOG.warn("⚠️ [SWAP-INTENT] Swap intent {} not noted as failed: {}", *swap.intent_id, marked.error());
        LOG.warn("⏳ [SWAP-FEE] Swap {} failed on chain: its intent stays open until its transaction is readable and "
                 "its fee booked",
                 core::log_text(swap.signature));
        if (poll_later) poll_later(*swap.intent_id);
    }
    LOG.warn("❌ [SWAP-STATUS] Swap {} failed on chain: nothing moved but its fee", core::log_text(swap.signature));
    co_return core::Error{fmt::format("Swap {} failed on chain", swap.signature), core::ErrorKind::swap_failed_on_chain};
}

core::Task<core::Error> end_failed_swap(database_pool::DatabasePool& pool, const RealTradeServices& real,
                                        FailedSwap swap) {
    auto ending = end_failed_swap(pool, real.transaction_fee, std::move(swap), real.resolve_from_chain);
    core::Error failed = co_await std::move(ending);
    if (const std::optional<std::string> wallet = real.keys->cached_public_key()) {
        auto refreshing = update_balance_after_real_trade(pool, *wallet, real.refresh);
        const core::Status refreshed = co_await std::move(refreshing);
        if (!refreshed) LOG.warn("⚠️ [SWAP-STATUS] Balance not read again after a failed swap: {}", refreshed.error());
    }
    co_return failed;
}

core::Json chain_swap_answer(const UnansweredSwap& swap, const ChainSwap& moved) {
    const bool buy = swap.side == SwapSide::buy;
    // The trade's SOL: the wallet's change with the fee and what its own
    // token accounts took in or gave back taken out; rent paid for good into
    // any other account stays in.
    const std::uint64_t sol = trade_lamports(swap.side, moved.lamports_before, moved.lamports_after,
                                             moved.fee_lamports, own_account_moves(moved));
    const std::uint64_t units =
        buy ? less_or_zero(moved.units_after, moved.units_before) : less_or_zero(moved.units_before, moved.units_after);
    const std::uint64_t input = buy ? sol : units;
    const std::uint64_t output = buy ? units : sol;
    core::Json chain = {{"decimals", moved.decimals_known ? core::Json(moved.decimals) : core::Json(nullptr)},
                        {"deposited_lamports", moved.deposited_lamports},
                        {"fee_lamports", moved.fee_lamports},
                        {"lamports_after", moved.lamports_after},
                        {"lamports_before", moved.lamports_before},
                        {"refunded_lamports", moved.refunded_lamports},
                        {"rent_paid_lamports", moved.rent_paid_lamports},
                        {"rent_returned_lamports", moved.rent_returned_lamports},
                        {"shortfall_lamports", sale_shortfall(moved, swap.side)},
                        {"units_after", std::to_string(moved.units_after)},
                        {"units_before", std::to_string(moved.units_before)}};
    core::Json execution = {{"inputAmountResult", std::to_string(input)},
                            {"outputAmountResult", std::to_string(output)},
                            {"signature", swap.signature},
                            {"status", "Success"},
                            {"totalInputAmount", std::to_string(input)},
                            {"totalOutputAmount", std::to_string(output)}};
    core::Json answer = core::Json::object();
    answer["chain"] = std::move(chain);
    answer["details"] = {{"execution", std::move(execution)}, {"order", nullptr}};
    answer[std::string(INTENT_KEY)] = swap.intent_id;
    answer["provider"] = REAL_TRADE_PROVIDER;
    answer["signature"] = swap.signature;
    answer["source"] = "chain";
    answer["success"] = true;
    if (!buy) answer["trade_id"] = swap.trade_id;
    return answer;
}

std::uint64_t sale_shortfall(const ChainSwap& moved, SwapSide side) {
    if (side != SwapSide::sell) return 0;
    return sale_shortfall_lamports(moved.lamports_before, moved.lamports_after, moved.fee_lamports,
                                   own_account_moves(moved));
}

std::uint64_t swap_only_lamports(const ChainSwap& moved, SwapSide side, std::uint64_t answered) {
    const __int128 kept = static_cast<__int128>(moved.rent_paid_lamports) - moved.rent_returned_lamports;
    return clamped(side == SwapSide::buy ? answered - kept : answered + kept);
}

core::Task<core::Result<core::Json>> resolve_unanswered_swap(const RealTradeServices& services,
                                                             database_pool::DatabasePool& pool, UnansweredSwap swap) {
    const std::string sig = core::log_text(swap.signature);
    LOG.warn("⏳ [SWAP-STATUS] No answer for swap {} of {}: asking the chain", sig, core::log_text(swap.mint));
    auto reading_landing = intent_landing(services, pool, swap.intent_id);
    SignedSwapLanding landing = co_await std::move(reading_landing);
    auto waiting = await_signature_outcome(services.chain, swap.signature, std::move(landing));
    core::Result<SignatureOutcome> outcome = co_await std::move(waiting);
    if (!outcome) {
        LOG.error("❌ [SWAP-STATUS] Swap {} unresolved, kept for the next start: {}", sig, outcome.error());
        co_return core::make_error(fmt::format("Swap {} unresolved: {}", swap.signature, outcome.error()),
                                    core::ErrorKind::swap_unresolved);
    }
    if (*outcome == SignatureOutcome::failed) {
        auto ending = end_failed_swap(
            pool, services, {.intent_id = swap.intent_id, .signature = swap.signature, .trade_id = swap.trade_id});
        co_return co_await std::move(ending);
    }
    if (*outcome != SignatureOutcome::landed) {
        auto settling = settle_swap_intent(pool, swap.intent_id);
        core::Result<bool> settled = co_await std::move(settling);
        if (!settled) LOG.warn("⚠️ [SWAP-INTENT] Swap intent {} stays open: {}", swap.intent_id, settled.error());
        LOG.warn("❌ [SWAP-STATUS] Swap {} expired without landing", sig);
        co_return core::Error{fmt::format("Swap {} expired without landing", swap.signature)};
    }
    LOG.info("✅ [SWAP-STATUS] Swap {} landed: reading what it moved", sig);
    auto reading = fetch_chain_swap(services.chain, swap.signature, swap.wallet, swap.mint, swap.transaction_limit);
    core::Result<ChainSwap> moved = co_await std::move(reading);
    if (!moved && moved.error_kind() == core::ErrorKind::swap_failed_on_chain) {
        auto ending = end_failed_swap(
            pool, services, {.intent_id = swap.intent_id, .signature = swap.signature, .trade_id = swap.trade_id});
        co_return co_await std::move(ending);
    }
    if (!moved) {
        LOG.error("❌ [SWAP-STATUS] Swap {} landed but is unreadable, kept for the next start: {}", sig, moved.error());
        co_return core::make_error(fmt::format("Swap {} unresolved: {}", swap.signature, moved.error()),
                                    core::ErrorKind::swap_unresolved);
    }
    if (moved_nothing(*moved, swap.side)) {
        LOG.warn("❌ [SWAP-STATUS] Swap {} landed but moved none of the tokens: a failed swap", sig);
        auto ending = end_failed_swap(
            pool, services, {.intent_id = swap.intent_id, .signature = swap.signature, .trade_id = swap.trade_id});
        co_return co_await std::move(ending);
    }
    co_return chain_swap_answer(swap, *moved);
}

}  // namespace vexarin::swap
