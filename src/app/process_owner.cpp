#include "app/process_owner.hpp"

#include "app/app_state.hpp"
#include "cache/cache_state.hpp"
#include "feed/feed_state.hpp"
#include "fees/fees_state.hpp"
#include "radar/radar_state.hpp"
#include "strategy/strategy_state.hpp"
#include "swap/swap_state.hpp"
#include "telegram/telegram_notifier.hpp"
#include "trades/trades_state.hpp"
#include "trading/trading_state.hpp"

namespace vexarin::app {

std::unique_ptr<core::ProcessState> build_process_state() {
    auto state = std::make_unique<core::ProcessState>();
    state->get<feed::FeedState>();
    state->get<cache::CacheState>();
    state->get<radar::RadarState>();
    state->get<fees::FeesState>();
    state->get<swap::SwapState>();
    state->get<trades::TradesState>();
    state->get<strategy::StrategyState>();
    state->get<trading::TradingState>();
    state->get<telegram::NotifierSlot>();
    state->get<AppState>();
    return state;
}

}  // namespace vexarin::app
