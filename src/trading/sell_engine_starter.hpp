// Where a newly opened trade gets its sell engine. The sell engines live in
// this folder but arrive later; they register here at start (app/ plugs the
// starter in), and until one is registered a buy ends with
// SELL_ENGINE_NOT_AVAILABLE after its trade is stored and announced: the
// trade stays open without an engine, as when an engine fails to start.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::trading {

inline constexpr std::string_view SELL_ENGINE_NOT_AVAILABLE = "Sell engine not available";

class SellEngineStarter {
public:
    virtual ~SellEngineStarter() = default;
    // Starts the stored trade's engine and registers it with the running
    // trading system (an engine already registered for the id is replaced).
    // Errors: "Trade not found", "Cannot start engine for closed trade", …
    virtual core::Task<core::Status> start_for_trade(std::string trade_id) = 0;
};

void set_sell_engine_starter(std::shared_ptr<SellEngineStarter> starter);
// Empty until the sell engines register.
std::shared_ptr<SellEngineStarter> sell_engine_starter();

}  // namespace vexarin::trading
