#include "swap/unanswered_swap.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/wall_clock.hpp"
#include "database/ledger_store.hpp"
#include "database_pool/job.hpp"
#include "database_pool/pool.hpp"
#include "swap/swap_intents.hpp"

namespace vexarin::swap {
namespace {

const core::Logger LOG{"vexarin::swap::unanswered_swap"};

std::uint64_t less_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

struct RecordFailedSwapFee {
    static constexpr database_pool::Worker worker = database_pool::Worker::write;
    static constexpr std::string_view name = "RecordFailedSwapFee";
    static constexpr bool keeps_read_caches = true;
    using Answer = bool;
    database::FailedSwapFeeRow row;
    core::Result<Answer> run(database_pool::JobContext& c) {
        return database_pool::prefixed<Answer>("Failed to book the failed swap's fee: ",
                                               database::record_failed_swap_fee(c.db, row));
    }
};

}  // namespace

bool moved_nothing(const ChainSwap& moved, SwapSide side) {
    return side == SwapSide::buy ? moved.units_after <= moved.units_before : moved.units_before <= moved.units_after;
}

core::Task<void> book_failed_swap_fee(database_pool::DatabasePool& pool, const TransactionFeeReader& fee,
                                      std::string signature, std::string trade_id) {
    const std::string sig = core::log_text(signature);
    if (!fee) {
        LOG.error("❌ [SWAP-FEE] The fee of failed swap {} cannot be read: no transaction reader", sig);
        co_return;
    }
    auto reading = fee(signature);
    const core::Result<std::uint64_t> lamports = co_await std::move(reading);
    if (!lamports) {
        LOG.error("❌ [SWAP-FEE] The fee of failed swap {} is not readable: {}", sig, lamports.error());
        co_return;
    }
    database::FailedSwapFeeRow row{.signature = std::move(signature),
                                   .wallet_id = std::string(database::LEDGER_WALLET_ID),
                                   .trade_id = std::move(trade_id),
                                   .amount = *lamports,
                                   .now_ms = core::now_millis()};
    auto writing = pool.request(RecordFailedSwapFee{std::move(row)});
    const core::Result<bool> written = co_await std::move(writing);
    if (!written) {
        LOG.error("❌ [SWAP-FEE] {}", written.error());
    } else if (*written) {
        LOG.warn("💸 [SWAP-FEE] Failed swap {} cost its network fee of {} lamports: booked", sig, *lamports);
    }
}

core::Task<core::Error> end_failed_swap(database_pool::DatabasePool& pool, const TransactionFeeReader& fee,
                                        FailedSwap swap) {
    auto booking = book_failed_swap_fee(pool, fee, swap.signature, std::move(swap.trade_id));
    co_await std::move(booking);
    if (swap.intent_id) {
        auto settling = settle_swap_intent(pool, *swap.intent_id);
        core::Result<bool> settled = co_await std::move(settling);
        if (!settled) LOG.warn("⚠️ [SWAP-INTENT] Swap intent {} stays open: {}", *swap.intent_id, settled.error());
    }
    LOG.warn("❌ [SWAP-STATUS] Swap {} failed on chain: nothing moved but its fee", core::log_text(swap.signature));
    co_return core::Error{fmt::format("Swap {} failed on chain", swap.signature), core::ErrorKind::swap_failed_on_chain};
}

core::Json chain_swap_answer(const UnansweredSwap& swap, const ChainSwap& moved) {
    const bool buy = swap.side == SwapSide::buy;
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    if (buy) {
        input = less_or_zero(less_or_zero(moved.lamports_before, moved.lamports_after), moved.fee_lamports);
        output = less_or_zero(moved.units_after, moved.units_before);
    } else {
        input = less_or_zero(moved.units_before, moved.units_after);
        std::uint64_t gained = less_or_zero(moved.lamports_after, moved.lamports_before);
        if (__builtin_add_overflow(gained, moved.fee_lamports, &output)) output = gained;
    }
    core::Json chain = {{"decimals", moved.decimals_known ? core::Json(moved.decimals) : core::Json(nullptr)},
                        {"fee_lamports", moved.fee_lamports},
                        {"lamports_after", moved.lamports_after},
                        {"lamports_before", moved.lamports_before},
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

core::Task<core::Result<core::Json>> resolve_unanswered_swap(const RealTradeServices& services,
                                                             database_pool::DatabasePool& pool, UnansweredSwap swap) {
    const std::string sig = core::log_text(swap.signature);
    LOG.warn("⏳ [SWAP-STATUS] No answer for swap {} of {}: asking the chain", sig, core::log_text(swap.mint));
    auto waiting = await_signature_outcome(services.chain, swap.signature, BLOCKHASH_LIFETIME);
    core::Result<SignatureOutcome> outcome = co_await std::move(waiting);
    if (!outcome) {
        LOG.error("❌ [SWAP-STATUS] Swap {} unresolved, kept for the next start: {}", sig, outcome.error());
        co_return core::make_error(fmt::format("Swap {} unresolved: {}", swap.signature, outcome.error()),
                                    core::ErrorKind::swap_unresolved);
    }
    if (*outcome == SignatureOutcome::failed) {
        auto ending = end_failed_swap(pool, services.transaction_fee,
                                      {.intent_id = swap.intent_id, .signature = swap.signature, .trade_id = swap.trade_id});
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
    auto reading = fetch_chain_swap(services.chain, swap.signature, swap.wallet, swap.mint);
    core::Result<ChainSwap> moved = co_await std::move(reading);
    if (!moved && moved.error_kind() == core::ErrorKind::swap_failed_on_chain) {
        auto ending = end_failed_swap(pool, services.transaction_fee,
                                      {.intent_id = swap.intent_id, .signature = swap.signature, .trade_id = swap.trade_id});
        co_return co_await std::move(ending);
    }
    if (!moved) {
        LOG.error("❌ [SWAP-STATUS] Swap {} landed but is unreadable, kept for the next start: {}", sig, moved.error());
        co_return core::make_error(fmt::format("Swap {} unresolved: {}", swap.signature, moved.error()),
                                    core::ErrorKind::swap_unresolved);
    }
    if (moved_nothing(*moved, swap.side)) {
        LOG.warn("❌ [SWAP-STATUS] Swap {} landed but moved none of the tokens: a failed swap", sig);
        auto ending = end_failed_swap(pool, services.transaction_fee,
                                      {.intent_id = swap.intent_id, .signature = swap.signature, .trade_id = swap.trade_id});
        co_return co_await std::move(ending);
    }
    co_return chain_swap_answer(swap, *moved);
}

}  // namespace vexarin::swap
