// A realtime balance manager over sources the test scripts: figures it sets,
// a computation it can hold at its start (to queue requests behind it) or
// make fail, prices it sets, and an application handle that records every
// event. Runs on one io_context in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "balances/realtime_balance.hpp"
#include "cache/cache_test_support.hpp"
#include "core/async_test_util.hpp"
#include "core/clock.hpp"
#include "core/oneshot.hpp"

namespace vexarin::balances::test {

inline constexpr std::int64_t kManagerNow = 1'700'000'000'000;

class ManagerTest : public ::testing::Test {
protected:
    // What the scripted store answers, and how often it was asked.
    struct Store {
        database::BalanceFigures figures;
        std::optional<std::string> failure;
        std::vector<model::TradeRecord> open_trades;  // every mode, for the price monitor
        int reads = 0;
        // Set: the next computation waits for it before reading.
        std::optional<core::OneshotReceiver<void>> hold;
        // Set: runs once, right after the next read (the store changing
        // while that computation is under way).
        std::function<void()> after_read;
    };

    BalanceSources scripted_sources() {
        BalanceSources s;
        auto store = store_;
        s.read_figures = [store]() -> core::Task<core::Result<database::BalanceFigures>> {
            if (store->hold) {
                auto hold = std::move(*store->hold);
                store->hold.reset();
                (void)co_await hold.receive();
            }
            ++store->reads;
            if (store->failure) co_return core::Error{*store->failure};
            database::BalanceFigures read = store->figures;
            if (auto after = std::exchange(store->after_read, nullptr)) after();
            co_return read;
        };
        s.read_open_trades = [store]() -> core::Task<core::Result<std::vector<model::TradeRecord>>> {
            co_return store->open_trades;
        };
        auto prices = prices_;
        s.cached_price = [prices](const std::string& mint) -> std::optional<double> {
            auto it = prices->find(mint);
            if (it == prices->end()) return std::nullopt;
            return it->second;
        };
        s.now_millis = [this] { return now_ms_; };
        return s;
    }

    std::shared_ptr<RealtimeBalanceManager> start(bool watch_prices = false) {
        RealtimeBalanceOptions options;
        options.clock = &clock_;
        options.watch_prices = watch_prices;
        return RealtimeBalanceManager::start(io_.get_executor(), scripted_sources(), options);
    }

    // Holds the next computation until the returned sender is sent or dropped.
    core::OneshotSender<void> hold_next_computation() {
        auto [release, hold] = core::oneshot<void>();
        store_->hold.emplace(std::move(hold));
        return std::move(release);
    }

    template <typename T>
    std::shared_ptr<core::test::Outcome<T>> spawn(core::Task<T> task) {
        return core::test::spawn(io_, std::move(task));
    }
    void run_ready() { core::VirtualClock::run_ready(io_); }

    template <typename T>
    T finish(core::Task<T> task) {
        auto outcome = spawn(std::move(task));
        run_ready();
        EXPECT_TRUE(outcome->finished());
        if (outcome->error) std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
    }

    // An open trade of `mint` for the price monitor.
    static model::TradeRecord open_trade(std::string id, std::string mint) {
        model::TradeRecord t;
        t.id = std::move(id);
        t.mint = std::move(mint);
        t.symbol = "SYM";
        t.status = model::TradeStatus::open;
        t.mode = model::TradeMode::simulation;
        t.amount_sol = 1.0;
        t.buy_price = 0.001;
        t.original_token_amount = 1000.0;
        return t;
    }

    asio::io_context io_;
    core::VirtualClock clock_;
    cache::test::RecordingApp app_{io_.get_executor(), clock_};
    std::shared_ptr<Store> store_ = std::make_shared<Store>();
    std::shared_ptr<std::map<std::string, double>> prices_ = std::make_shared<std::map<std::string, double>>();
    std::int64_t now_ms_ = kManagerNow;
};

}  // namespace vexarin::balances::test
