// open_manual_trade through a real router on a temporary database: the real
// pool and the real balance ledger, the loopback swap service (the real buy),
// the loopback quote API (the decimals search), a recording page for the
// events and a recording sell-engine starter. The decimals lookup's bound and
// the refresh's pause run on virtual clocks that move only when nothing else
// can run (see trading::test::BuyExecutionTest::settle).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../trading/buy_execution_fixture.hpp"
#include "balances/balance_service.hpp"
#include "balances/realtime_balance.hpp"
#include "balances/snapshot_calculation.hpp"
#include "balances/trade_hooks.hpp"
#include "core/number_text.hpp"
#include "core/oneshot.hpp"
#include "manual/manual_open.hpp"
#include "shell/router.hpp"
#include "support/router_driver.hpp"
#include "swap/signature_outcome.hpp"
#include "swap/transaction_fee.hpp"
#include "trading/swap_recovery.hpp"

namespace vexarin::manual::test {

using core::Json;

class ManualOpenTest : public trading::test::BuyExecutionTest {
protected:
    void SetUp() override {
        BuyExecutionTest::SetUp();
        if (HasFatalFailure()) return;
        config_.global.max_total_sol_at_risk = 5.0;
        config_.global.priority_fee_sol = 0.0001;
        config_.global.network_fee_sol = 0.000005;
        store_global_config();
        balances::BalanceServiceDeps deps;
        deps.pool = pool_;
        deps.executor = io_.get_executor();
        deps.clock = &ledger_clock_;
        deps.now_millis = [] { return kNow; };
        auto created = run(balances::BalanceService::create(std::move(deps)));
        ASSERT_TRUE(created) << created.error();
        ledger_ = *created;
        ASSERT_TRUE(run(ledger_->init_sim_balance(std::string(balances::LEDGER_WALLET_ID), "10000000000")));
        // The realtime balance manager over the store, as the views read it.
        balances::RealtimeBalanceOptions options;
        options.clock = &ledger_clock_;
        options.watch_prices = false;
        manager_ = balances::RealtimeBalanceManager::start(
            io_.get_executor(), balances::pool_balance_sources(pool_, nullptr, [] { return kNow; }), options);
    }
    void TearDown() override {
        manager_.reset();
        ledger_.reset();
        BuyExecutionTest::TearDown();
    }

    // The available balance every view shows, as app/ hands it to the buyers.
    std::function<core::Task<core::Result<double>>()> available_reader() {
        balances::TradeHookServices hooks;
        hooks.manager = [this] { return manager_; };
        return [hooks] { return balances::get_available_balance(hooks); };
    }
    double shown_available() {
        auto snapshot = run(manager_->get_snapshot());
        EXPECT_TRUE(snapshot) << snapshot.error();
        return snapshot ? snapshot->available_sol : std::nan("");
    }
    // Real trading mode, the wallet's chain balance stored as `sol`: what a
    // real buy is checked against.
    void trade_for_real(double sol = 10.0) {
        config_.global.trading_mode = "real";
        store_global_config();
        set_real_balance(sol);
    }
    void set_real_balance(double sol) {
        side().exec("INSERT OR REPLACE INTO config (key, value) VALUES ('initial_balance_real', '" +
                    core::format_float(sol) + "')");
        database_pool::test::forget_cached_answers(*pool_);
    }
    // The simulation's starting balance, which every view counts from.
    void set_simulation_balance(double sol) {
        side().exec("INSERT OR REPLACE INTO config (key, value) VALUES ('initial_balance_simulation', '" +
                    core::format_float(sol) + "')");
        database_pool::test::forget_cached_answers(*pool_);
    }

    // The next swap simulation waits (its buy reserved, its trade not yet
    // stored) until the returned sender is sent; held_ says it is waiting.
    core::OneshotSender<void> hold_next_simulation() {
        auto [release, hold] = core::oneshot<void>();
        hold_->emplace(std::move(hold));
        return std::move(release);
    }
    trading::SimulateBuySwap holding(trading::SimulateBuySwap inner) {
        return [hold = hold_, held = held_, inner = std::move(inner)](swap::SimulationBuyRequest request)
                   -> core::Task<core::Result<Json>> {
            if (*hold) {
                auto waiting = std::move(**hold);
                hold->reset();
                *held = true;
                (void)co_await waiting.receive();
                *held = false;
            }
            auto simulating = inner(std::move(request));
            co_return co_await std::move(simulating);
        };
    }

    ManualOpenServices open_services() {
        const trading::BuyExecutionServices b = buy_services();
        ManualOpenServices m;
        m.runtime.owned_pool = [this]() -> core::Task<runtime::PoolPtr> { co_return pool_; };
        m.runtime.app_handle = [this]() -> runtime::AppHandlePtr { return with_handle_ ? handle_ : nullptr; };
        m.balance_service = [this]() -> core::Task<std::shared_ptr<balances::BalanceService>> {
            co_return with_ledger_ ? ledger_ : nullptr;
        };
        m.real = b.real;
        m.decimals = b.decimals;
        m.recalculate_balance = [this]() -> core::Task<void> {
            ++recalculations_;
            co_return;
        };
        m.emit_trade_stats = b.emit_trade_stats;
        m.sell_engines = [this] { return with_starter_ ? starter_ : nullptr; };
        m.runtime.now_millis = [] { return kNow; };
        m.print = [](std::string_view) {};
        m.price.cached_price = [this](const std::string&) { return cached_price_; };
        m.price.stored_price = [this](std::string) -> core::Task<core::Result<std::optional<double>>> {
            co_return stored_price_;
        };
        // The buy engine's swap simulation against the same loopback market.
        m.simulation_buy = holding([simulation = b.simulation](swap::SimulationBuyRequest request) {
            return swap::execute_simulation_buy_trade(simulation, std::move(request));
        });
        if (with_balance_check_) m.available_sol = available_reader();
        if (market_) trade_on(*market_, m.real);
        return m;
    }

    // Starts the command without waiting for its answer; the answers arrive in `replies`.
    void start_open(shell::CommandRouter& router, const model::TradeRecord& trade,
                    std::shared_ptr<std::vector<shell::CommandReply>> replies) {
        start_open(router, trade, std::move(replies), open_services());
    }
    // The same with services of the case's own.
    void start_open(shell::CommandRouter& router, const model::TradeRecord& trade,
                    std::shared_ptr<std::vector<shell::CommandReply>> replies, ManualOpenServices services) {
        register_manual_open_commands(router, std::move(services));
        shell::CommandRequest request;
        request.command = "open_manual_trade";
        request.args = Json{{"trade", Json(trade)}};
        ASSERT_TRUE(router.handle(std::move(request), [replies](shell::CommandReply r) { replies->push_back(std::move(r)); }));
    }

    // The command's answer: null, or "error: {text}".
    Json open(const model::TradeRecord& trade) {
        shell::CommandRouter router(io_.get_executor());
        register_manual_open_commands(router, open_services());
        shell::CommandRequest request;
        request.command = "open_manual_trade";
        request.args = Json{{"trade", Json(trade)}};
        const shell::CommandReply reply = testing::detail::run_until_answered(
            router, std::move(request), [this](const std::vector<shell::CommandReply>&) { step(); });
        return testing::reply_json(reply);
    }

    // One step of the drive: ready work first, then virtual time. `wait`
    // bounds the wait for outside work (a loopback peer's answer) when a
    // drive must give up rather than hang on work that never comes.
    void step(std::optional<std::chrono::milliseconds> wait = std::nullopt) {
        io_.restart();
        if (io_.poll() > 0) return;
        if (decimals_clock_.sleepers() >= 2) {
            decimals_clock_.advance_to(*decimals_clock_.next_deadline());
            return;
        }
        // Chain time moves only while a poll pauses between the provider's
        // answers (an unreadable transaction, an unknown signature), never
        // while a request waits for one.
        if (const auto next = chain_clock_.next_deadline()) {
            const auto pause = *next - chain_clock_.now();
            if (pause == swap::SIGNATURE_POLL_PAUSE || pause == trading::SWAP_POLL_PAUSE ||
                pause == swap::TRANSACTION_FEE_PAUSE) {
                chain_clock_.advance_to(*next);
                return;
            }
        }
        if (auto next = refresh_clock_.next_deadline()) {
            refresh_clock_.advance_to(*next);
            return;
        }
        if (wait) {
            io_.run_one_for(*wait);
        } else {
            io_.run_one();
        }
    }

    // Drives until `done`, giving up (false) after `limit` of waiting for
    // work that does not come.
    bool drive_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < give_up) step(std::chrono::milliseconds(10));
        return done();
    }

    // A trade as the radar's Buy sends it.
    static model::TradeRecord page_trade(std::string id, double amount = 1.0, double price = 0.00002) {
        model::TradeRecord t;
        t.id = std::move(id);
        t.mint = swap::test::kTestMint;
        t.symbol = "FROG";
        t.name = "Frog";
        t.amount_sol = amount;
        t.buy_price = price;
        t.current_price = price;
        t.open_date = kNow;
        t.status = model::TradeStatus::open;
        t.mode = model::TradeMode::simulation;
        t.image = "https://example.org/frog.png";
        return t;
    }

    void open_trade(const std::string& id, const std::string& mint, double amount, const std::string& mode = "simulation") {
        side().exec("INSERT INTO trades (id, mint, symbol, name, amount_sol, buy_price, open_date, status, mode) "
                    "VALUES ('" + id + "', '" + mint + "', 'X', 'X', " + std::to_string(amount) +
                    ", 0.00002, 1, 'open', '" + mode + "')");
    }

    std::vector<database::BalanceLockRow> locks() {
        auto held = run(ledger_->live_locks());
        EXPECT_TRUE(held) << held.error();
        return held ? *held : std::vector<database::BalanceLockRow>{};
    }
    std::string fees_booked() {
        auto stats = run(ledger_->get_stats(std::string(balances::LEDGER_WALLET_ID)));
        EXPECT_TRUE(stats) << stats.error();
        return stats ? stats->total_fees_lamports : "";
    }
    // The fee log's rows, oldest first, each "{trade id} {fee type} {lamports}".
    std::vector<std::string> fee_log_rows() {
        std::vector<std::string> rows;
        SQLite::Statement query(side(), "SELECT COALESCE(trade_id, ''), fee_type, amount_lamports FROM fees_log "
                                        "ORDER BY created_at, rowid");
        while (query.executeStep()) {
            rows.push_back(query.getColumn(0).getString() + " " + query.getColumn(1).getString() + " " +
                           query.getColumn(2).getString());
        }
        return rows;
    }
    std::string available() {
        auto balance = run(ledger_->get_balance(std::string(balances::LEDGER_WALLET_ID)));
        EXPECT_TRUE(balance) << balance.error();
        return balance ? balance->available_lamports : "";
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> out;
        for (const auto& e : last_events_ = events()) out.push_back(e.name);
        return out;
    }
    const trading::test::PageEvent* event(const std::string& name) const {
        for (const auto& e : last_events_) {
            if (e.name == name) return &e;
        }
        return nullptr;
    }

    // The agent's own prices of the token: the cache's and the newest stored feed trade's.
    std::optional<double> cached_price_ = 0.00002;
    std::optional<double> stored_price_;
    core::VirtualClock ledger_clock_;
    std::shared_ptr<balances::BalanceService> ledger_;
    std::vector<trading::test::PageEvent> last_events_;
    int recalculations_ = 0;
    bool with_handle_ = true;
    bool with_ledger_ = true;
    bool with_starter_ = true;
    bool with_balance_check_ = true;
    // When set, the real swaps go to this market (trade_on).
    const testing::MarketFakes* market_ = nullptr;
    std::shared_ptr<balances::RealtimeBalanceManager> manager_;
    std::shared_ptr<std::optional<core::OneshotReceiver<void>>> hold_ =
        std::make_shared<std::optional<core::OneshotReceiver<void>>>();
    std::shared_ptr<bool> held_ = std::make_shared<bool>(false);
};

}  // namespace vexarin::manual::test
