#include "trading/unresolved_buy.hpp"

#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "trading/swap_recovery.hpp"

namespace vexarin::trading {
namespace {

const core::Logger LOG{"vexarin::trading::unresolved_buy"};

// Every parameter by value: the task outlives its caller.
core::Task<void> resolve_unresolved_buy(SwapRecoveryServices recovery, UnresolvedBuy buy, std::string tag,
                                        FollowRecordedBuy follow) {
    const swap::UnansweredSwap sent = buy.sent;
    LOG.warn("⏳ [{}] Buy {} of {} is asked of the chain; other tokens trade on meanwhile", tag,
             core::log_text(sent.signature), core::log_text(sent.mint));
    // Asked again while it stays unreadable: booked within seconds of the
    // chain serving it; left to the next start only when the agent stops.
    auto resolving = poll_swap_intent(std::move(recovery), sent.intent_id);
    const SwapIntentResolution resolution = co_await std::move(resolving);
    // The SOL it reserved goes with the claim: a landed swap's trade is
    // stored by now, and the wallet's chain balance with it.
    buy.claim.reset();
    buy.reservation.reset();
    if (resolution.kind != SwapIntentResolution::Kind::recorded || resolution.trade_id.empty()) {
        if (resolution.kind == SwapIntentResolution::Kind::left_open) {
            LOG.error("❌ [{}] Buy {} of {} stays unresolved: the next start asks the chain again", tag,
                      core::log_text(sent.signature), core::log_text(sent.mint));
        }
        co_return;
    }
    if (!follow) co_return;
    auto following = follow(resolution.trade_id);
    co_await std::move(following);
}

}  // namespace

void finish_unresolved_buy(core::Executor executor, runtime::PoolPtr pool, const swap::RealTradeServices& real,
                           UnresolvedBuy buy, std::string_view tag, FollowRecordedBuy follow) {
    SwapRecoveryServices recovery;
    recovery.pool = std::move(pool);
    recovery.chain = real.chain;
    recovery.wallet = [wallet = buy.sent.wallet] { return std::optional<std::string>(wallet); };
    // The clock the signature's time was written with.
    recovery.now_ms = real.now_ms;
    // The wallet's balance stored from the chain before the buy's SOL is no
    // longer reserved, as the answered buy stores it.
    recovery.balance_refresh = real.refresh;
    asio::co_spawn(executor,
                   resolve_unresolved_buy(std::move(recovery), std::move(buy), std::string(tag), std::move(follow)),
                   asio::detached);
}

}  // namespace vexarin::trading
