// Shared by the strategy suites: tokens as the cache holds them, a console
// sink that records the strategies' standard-output lines, and a pool on a
// temporary file into which a test writes candles as stored feed trades and
// the global timeframe setting.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/asio.hpp"
#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database_pool/pool_fixture.hpp"
#include "model/live_token_data.hpp"
#include "strategy/strategy_text.hpp"

namespace vexarin::strategy::test {

inline model::LiveTokenData token(std::string mint, double score = 0.0, double market_cap = 0.0) {
    model::LiveTokenData t;
    t.mint = std::move(mint);
    t.comprehensive_score = score;
    t.current_market_cap = market_cap;
    return t;
}

// Collects the console lines while it lives; stdout again afterwards.
class ConsoleCapture {
public:
    ConsoleCapture() {
        set_console_sink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~ConsoleCapture() { set_console_sink({}); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(std::string_view fragment) const {
        for (const auto& line : lines()) {
            if (line.find(fragment) != std::string::npos) return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Drives a coroutine on a plain io_context until it has finished.
template <typename T>
T run_now(core::Task<T> task) {
    asio::io_context io;
    return database_pool::test::run_on(io, std::move(task));
}

// One candle as the trades that make it: open, high, low, close in that
// order, each of `volume` / 4 SOL.
struct Candle {
    double open = 1.0;
    double high = 1.0;
    double low = 1.0;
    double close = 1.0;
    double volume = 4.0;
};

inline Candle flat(double price, double volume = 4.0) { return {price, price, price, price, volume}; }

class StrategyPoolTest : public database_pool::test::PoolTest {
protected:
    static constexpr std::int64_t kStart = 1'700'000'000'000;  // a multiple of every test timeframe

    // Stores the candles as feed trades of `mint`, candle i in the i-th
    // bucket of `timeframe_seconds`.
    void store_candles(const std::string& mint, const std::vector<Candle>& candles, std::uint64_t timeframe_seconds) {
        std::vector<model::RawTransaction> trades;
        for (std::size_t i = 0; i < candles.size(); ++i) {
            const auto& c = candles[i];
            const double prices[] = {c.open, c.high, c.low, c.close};
            for (int k = 0; k < 4; ++k) {
                model::RawTransaction t;
                t.signature = mint + "-" + std::to_string(i) + "-" + std::to_string(k);
                t.mint = mint;
                t.trader_public_key = "trader";
                t.tx_type = k % 2 == 0 ? "buy" : "sell";
                t.token_amount = 1000.0;
                t.sol_amount = c.volume / 4.0;
                t.price = prices[k];
                t.timestamp = kStart + static_cast<std::int64_t>(i * timeframe_seconds * 1000) + k;
                trades.push_back(std::move(t));
            }
        }
        on_worker(database_pool::Worker::write, [trades](database::Database& db) {
            auto stored = database::insert_raw_transactions_batch(db, trades);
            ASSERT_TRUE(stored) << stored.error();
            ASSERT_EQ(*stored, trades.size());
        });
    }

    void store_timeframe(model::TimeframeMode mode, std::uint64_t seconds) {
        on_worker(database_pool::Worker::write, [mode, seconds](database::Database& db) {
            model::GlobalTradingConfig global;
            global.timeframe_mode = mode;
            global.timeframe_seconds = seconds;
            ASSERT_TRUE(db.save_global_trading_config(global));
        });
    }

    // On the write worker, as every writer of the system: the pool's cached
    // settings then go too.
    void forget_global_config() {
        on_worker(database_pool::Worker::write,
                  [](database::Database& db) { db.connection().exec("DELETE FROM global_trading_config"); });
    }
};

}  // namespace vexarin::strategy::test
