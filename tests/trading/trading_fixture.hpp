// Shared by the trading suites: a token as the cache holds it, an open trade,
// a console sink that records standard-output lines, and a single-threaded
// io_context in virtual time on which a test drives tasks step by step.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/asio.hpp"
#include "core/async_test_util.hpp"
#include "core/clock.hpp"
#include "model/live_token_data.hpp"
#include "model/trade_record.hpp"
#include "strategy/strategy_fixture.hpp"

namespace vexarin::trading::test {

using strategy::test::ConsoleCapture;

// A Unix time in milliseconds that is a multiple of every test timeframe.
inline constexpr std::int64_t kNow = 1'700'000'000'000;

inline model::LiveTokenData token(std::string mint, double score, std::int64_t last_transaction = kNow) {
    model::LiveTokenData t;
    t.mint = std::move(mint);
    t.comprehensive_score = score;
    t.last_transaction = last_transaction;
    t.symbol = "SYM";
    return t;
}

inline model::TradeRecord open_trade(std::string mint, double amount_sol, std::string id = "") {
    model::TradeRecord trade;
    trade.id = id.empty() ? "trade_" + mint : std::move(id);
    trade.mint = std::move(mint);
    trade.amount_sol = amount_sol;
    trade.status = model::TradeStatus::open;
    return trade;
}

// An io_context that only the test runs, with a virtual clock.
class VirtualRuntime {
public:
    core::VirtualClock clock;
    asio::io_context io;

    template <typename T>
    std::shared_ptr<core::test::Outcome<T>> spawn(core::Task<T> task) {
        return core::test::spawn(io, std::move(task));
    }
    // Runs what is ready now.
    void settle() { core::VirtualClock::run_ready(io); }
    // Runs the task to its end without moving time; fails the test when it waits on time.
    template <typename T>
    T run(core::Task<T> task) {
        auto outcome = spawn(std::move(task));
        settle();
        if (!outcome->finished()) throw std::runtime_error("the task waits for something");
        if (outcome->error) std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
    }
};

}  // namespace vexarin::trading::test
