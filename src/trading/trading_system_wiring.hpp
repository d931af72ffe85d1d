// The trading system as the running agent builds it: its services on the
// runtime's pool, token cache, configuration cache, strategies and radar, and
// the start-up task that brings it up two seconds after the application.
//
//   app::set_trading_system_start([rt, plugs](auto app) { return trading::bring_up_trading_system(rt, app, plugs); });
//
// What lives above the trading folder comes in through TradingPlugs: the
// realtime balance (none: the balance check refuses), the buy execution's
// neighbours (none: the pipeline fails at its last step), the sell engines
// of the open trades at start (none: they get no engine). The tracker and
// the anticipator default to the process's buy tracker and the rug
// anticipator of strategy/.
#pragma once

#include <functional>
#include <string>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"
#include "trading/buy_signal.hpp"
#include "trading/ranking.hpp"
#include "trading/trading_system.hpp"

namespace vexarin::trading {

struct TradingPlugs {
    // The realtime balance's available SOL.
    std::function<core::Task<core::Result<double>>()> available_sol;
    // The buy-attempt tracker's answer for a mint (default: strategy::buy_tracker()).
    std::function<core::Status(const std::string& mint)> can_attempt_buy;
    // The rug anticipator's verdict for a mint (default: strategy::analyze_token_for_rug).
    std::function<core::Task<core::Result<RugVerdict>>(std::string mint)> analyze_rug;
    // The buy execution of an approved token.
    std::function<core::Task<core::Status>(BuyOrder, const EngineParts&)> execute_buy;
    SellEngineSpawner spawn_sell_engine;
    // The announcement of a stored token at the engine's start (the page's
    // subscribe_to_token command).
    std::function<core::Result<std::string>(const std::string& mint)> subscribe_to_token;
    // The swaps an earlier run left open, held before any engine starts
    // (swap_recovery.hpp's hold_open_swaps: quick, nothing asked of the chain)...
    std::function<core::Task<void>()> hold_open_swaps;
    // ...and polled in the background once the system has started (its lock
    // released, so that a buy they store gets its sell engine).
    std::function<void()> poll_open_swaps;
};

// The pipeline, the scan and the engine for these parts.
BuySignalServices production_buy_signal_services(const runtime::Runtime& rt, const EngineParts& parts,
                                                 const TradingPlugs& plugs);
RankingServices production_ranking_services(const runtime::Runtime& rt, const EngineParts& parts,
                                            const TradingPlugs& plugs);
BuyEngineServices production_buy_engine_services(const runtime::Runtime& rt, const EngineParts& parts,
                                                 const TradingPlugs& plugs);
TradingSystemServices production_trading_system_services(const runtime::Runtime& rt, TradingPlugs plugs);

// The start task's body (the caller waits the two seconds): the stored
// configuration ("✅ [APP-INIT] Loaded trading config from database with
// active strategy: {name}", or the default after "⚠️ [APP-INIT] Failed to
// load config from DB ({e}), using default"), the trading system, the
// configuration cache, the start, then the poll of the swaps an earlier run
// left open. Failures are logged on `app`'s target.
core::Task<void> bring_up_trading_system(runtime::Runtime rt, runtime::AppHandlePtr app, TradingPlugs plugs);

}  // namespace vexarin::trading
