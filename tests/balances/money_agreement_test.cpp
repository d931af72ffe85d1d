// One money picture in simulation: random sequences of buys, take-profit
// steps, price moves and closes by every close path (the manual close's
// included), after each of which the balance snapshot, the unified
// statistics, the trade statistics, the analytics curve and the trades table
// agree to the lamport, and the balance follows the money rule:
//   available − unrealised = initial − invested in open trades − their fees + Σ net.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "balances/balance_test_support.hpp"
#include "balances/realtime_balance.hpp"
#include "balances/unified_stats.hpp"
#include "database/take_profit_steps.hpp"
#include "database/token_gone_closes.hpp"
#include "database/trade_closing.hpp"
#include "database/trade_settlement.hpp"
#include "database/trade_stats.hpp"
#include "database/trade_updates.hpp"
#include "database_pool/pool_fixture.hpp"

namespace vexarin::balances {
namespace {

using database_pool::Worker;
using database_pool::test::forget_cached_answers;

constexpr double kInitial = 100.0;
constexpr double kLamport = 1e-9;
constexpr const char* kMints[] = {"MintA", "MintB", "MintC"};

// What the trades table says, summed row by row.
struct TableFigures {
    double closed_net = 0.0;
    double closed_fees = 0.0;
    double open_invested = 0.0;
    double open_fees = 0.0;
    double open_unrealized = 0.0;  // held tokens × the mint's price + steps' SOL − invested
    double partial_realized = 0.0;
};

class MoneyWalk;

class MoneyAgreementTest : public test::BalancePoolTest {
protected:
    friend class MoneyWalk;

    void SetUp() override {
        BalancePoolTest::SetUp();
        set_mode("simulation");
        set_initial_balance(kInitial);
        RealtimeBalanceOptions options;
        options.watch_prices = false;
        manager_ = RealtimeBalanceManager::start(io_.get_executor(), sources(), options);
    }

    // A write as the pool's write worker does it, on its own connection.
    template <typename F>
    void write(F f) {
        on_worker(Worker::write, std::move(f));
        forget_cached_answers(*pool_);
    }

    TableFigures table() {
        TableFigures t;
        SQLite::Statement q(side(), "SELECT status, mint, amount_sol, total_fees_sol, net_pnl, remaining_token_amount, "
                                    "total_sold_sol, realized_pnl FROM trades WHERE mode = 'simulation'");
        while (q.executeStep()) {
            const std::string status = q.getColumn(0).getString();
            const double amount = q.getColumn(2).getDouble();
            const double fees = q.getColumn(3).getDouble();
            if (status == "closed") {
                t.closed_net += q.getColumn(4).getDouble();
                t.closed_fees += fees;
                continue;
            }
            t.open_invested += amount;
            t.open_fees += fees;
            t.open_unrealized +=
                q.getColumn(5).getDouble() * prices_.at(q.getColumn(1).getString()) + q.getColumn(6).getDouble() - amount;
            if (status == "partial") t.partial_realized += q.getColumn(7).getDouble();
        }
        return t;
    }

    void check_agreement() {
        const TableFigures t = table();
        auto computed = run(calculate_balance_snapshot(sources(), ManualUpdate{}));
        ASSERT_TRUE(computed) << computed.error();
        const model::RealtimeBalanceSnapshot& s = *computed;
        UnifiedStatsSources us;
        us.manager = [this] { return manager_; };
        auto unified = run(calculate_unified_stats(pool_, us));
        ASSERT_TRUE(unified) << unified.error();
        const model::UnifiedStats& u = *unified;
        core::Result<model::TradeStats> trade_stats = core::Error{"not read"};
        on_worker(Worker::read, [&](database::Database& db) {
            trade_stats = database::get_trade_stats_filtered(db, std::string_view("simulation"));
        });
        ASSERT_TRUE(trade_stats) << trade_stats.error();
        const model::TradeStats& ts = *trade_stats;

        // Closed trades: net P&L and fees, everywhere the same.
        EXPECT_NEAR(s.realized_pnl_sol, t.closed_net, kLamport);
        EXPECT_NEAR(ts.realized_pnl, t.closed_net, kLamport);
        EXPECT_NEAR(u.total_realized_pnl - t.partial_realized, t.closed_net, kLamport);
        EXPECT_NEAR(s.total_fees_sol, t.closed_fees, kLamport);
        EXPECT_NEAR(u.total_fees_sol, t.closed_fees, kLamport);
        // Open trades: valued on what they still hold.
        EXPECT_NEAR(s.unrealized_pnl_sol, t.open_unrealized, kLamport);
        EXPECT_NEAR(ts.open_pnl, t.open_unrealized, kLamport);
        EXPECT_NEAR(u.total_unrealized_pnl + t.partial_realized, t.open_unrealized, kLamport);
        EXPECT_NEAR(u.total_pnl, s.total_pnl_sol, kLamport);
        EXPECT_NEAR(ts.total_pnl, s.total_pnl_sol, kLamport);
        // The balance pays every fee booked.
        EXPECT_NEAR(s.available_sol - s.unrealized_pnl_sol,
                    kInitial - t.open_invested - t.open_fees + t.closed_net, kLamport);
        EXPECT_NEAR(s.locked_sol, t.open_invested, kLamport);
        // The analytics: one current value; the curve ends at the closed trades' net.
        EXPECT_NEAR(u.current_balance_sol, s.total_sol, kLamport);
        EXPECT_NEAR(u.initial_balance_sol, kInitial, kLamport);
        if (!u.portfolio_evolution.empty()) {
            EXPECT_NEAR(u.portfolio_evolution.back().portfolio_value, kInitial + t.closed_net, kLamport);
        }
    }

    std::shared_ptr<RealtimeBalanceManager> manager_;
};

class MoneyWalk {
public:
    MoneyWalk(MoneyAgreementTest& t, std::uint64_t seed) : t_(t), rng_(seed) {}

    void run(int operations) {
        for (int i = 0; i < operations && !::testing::Test::HasFailure(); ++i) {
            const std::string op = step();
            SCOPED_TRACE(fmt::format("operation {}: {}", i, op));
            t_.check_agreement();
        }
    }

private:
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    // On a grid of 1e-6, as the figures of a real token.
    double grid_price() { return std::round(uniform(0.0002, 0.004) * 1e6) / 1e6; }

    struct Live {
        std::string id, mint;
        double buy_price = 0.0;
    };
    std::vector<Live> live() {
        std::vector<Live> out;
        SQLite::Statement q(t_.side(), "SELECT id, mint, buy_price FROM trades WHERE status IN ('open', 'partial') "
                                       "ORDER BY id");
        while (q.executeStep()) out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getDouble()});
        return out;
    }
    double price_of(const std::string& mint) {
        auto found = t_.prices_.find(mint);
        if (found == t_.prices_.end()) found = t_.prices_.emplace(mint, grid_price()).first;
        return found->second;
    }

    std::string buy() {
        const std::string id = fmt::format("sim-{}", next_++);
        const std::string mint = kMints[below(3)];
        const double price = price_of(mint);
        const double amount = std::round(uniform(0.05, 2.0) * 1000) / 1000;
        std::vector<model::TradeStep> steps;
        const int n = below(4);
        for (int i = 0; i < n; ++i) {
            steps.push_back({.id = fmt::format("s{}", i), .profit_pct_target = 10.0 * (i + 1),
                             .sell_percentage = std::round(uniform(10.0, 30.0)), .status = model::StepStatus::pending});
        }
        const double tokens = amount / price;
        t_.trade(id, {{"mint", mint},
                      {"amount_sol", amount},
                      {"buy_price", price},
                      {"current_price", price},
                      {"take_profit_mode", std::string(n > 0 ? "partial_steps" : "sell_all")},
                      {"original_token_amount", tokens},
                      {"remaining_token_amount", tokens},
                      {"total_fees_sol", std::round(uniform(0.0001, 0.002) * 1e6) / 1e6},
                      {"steps_json", model::steps_to_json_text(steps)}});
        forget_cached_answers(*t_.pool_);
        return "buy " + id + " of " + mint;
    }

    // The sell engines store each price they see on their trades.
    std::string move_price() {
        const std::string mint = kMints[below(3)];
        const double price = grid_price();
        t_.prices_[mint] = price;
        for (const auto& trade : live()) {
            if (trade.mint != mint) continue;
            const double change = (price - trade.buy_price) / trade.buy_price * 100.0;
            t_.write([&](database::Database& db) { EXPECT_TRUE(database::update_trade_current_price(db, trade.id, price, change)); });
        }
        return fmt::format("price of {} to {}", mint, price);
    }

    std::string sell_step(const Live& trade) {
        const auto steps = [&] {
            SQLite::Statement q(t_.side(), "SELECT COALESCE(steps_json, '[]') FROM trades WHERE id = ?1");
            q.bind(1, trade.id);
            if (!q.executeStep()) return std::vector<model::TradeStep>{};
            auto parsed = model::steps_from_json_text(q.getColumn(0).getString());
            EXPECT_TRUE(parsed.ok()) << trade.id << ": " << (parsed.ok() ? "" : parsed.error());
            return parsed.value_or({});
        }();
        const model::TradeStep* pending = nullptr;
        for (const auto& s : steps) {
            if (s.status == model::StepStatus::pending) {
                pending = &s;
                break;
            }
        }
        if (pending == nullptr) return "no step left on " + trade.id;
        const double price = price_of(trade.mint);
        t_.write([&](database::Database& db) {
            auto tokens = database::calculate_step_sell_amount(db, trade.id, pending->sell_percentage, 1.0);
            ASSERT_TRUE(tokens) << tokens.error();
            if (!(*tokens > 0.0)) return;
            const auto booked = database::execute_trade_step(
                db, {.trade_id = trade.id, .step_id = pending->id, .sell_price = price, .sol_received = *tokens * price,
                     .fees = std::round(uniform(0.00001, 0.0005) * 1e6) / 1e6, .sell_response = std::nullopt});
            EXPECT_TRUE(booked) << booked.error();
        });
        return "step " + pending->id + " of " + trade.id;
    }

    std::string close(const Live& trade) {
        const double price = price_of(trade.mint);
        const int path = below(6);
        t_.write([&](database::Database& db) {
            switch (path) {
                case 0:  // the manual close (close_trade_by_id)
                    EXPECT_TRUE(database::close_trade_by_id_with_reason(db, trade.id, price, test::kNow,
                                                                        "Manual Close (User Action)"));
                    break;
                case 1: {  // the sell engine's exits, with the sale's fees
                    auto holding = database::read_trade_holding(db.connection(), trade.id);
                    ASSERT_TRUE(holding) << holding.error();
                    const double proceeds = database::held_tokens_value(*holding, price);
                    EXPECT_TRUE(database::close_trade_sync_with_fees(
                        db, {.trade_id = trade.id, .close_reason = "Stop Loss", .sell_price = price,
                             .sale_proceeds_sol = proceeds, .sale_fees_sol = std::round(proceeds * 0.006 * 1e9) / 1e9}));
                    break;
                }
                case 2:  // a rug pull: every open trade of the mint
                    EXPECT_TRUE(database::close_open_trade_by_mint_with_snapshot_and_reason(
                        db, trade.mint, price, test::kNow, std::nullopt, "Rug Pull"));
                    break;
                case 3:  // the token gone: written off
                    EXPECT_TRUE(database::force_close_trade_token_removed(db, trade.mint, test::kNow));
                    break;
                case 4:  // the radar stopped following the mint
                    EXPECT_TRUE(database::auto_close_blocked_trades(db, {}));
                    break;
                default:  // the token close of the page (close_trade)
                    EXPECT_TRUE(database::close_open_trade_by_mint_with_snapshot(db, trade.mint, price, test::kNow,
                                                                               std::string("{}")));
                    break;
            }
        });
        return fmt::format("close of {} by path {}", trade.id, path);
    }

    std::string step() {
        const auto trades = live();
        const int choice = trades.empty() ? 0 : below(10);
        if (choice <= 2) return buy();
        if (choice <= 4) return move_price();
        const Live& trade = trades[static_cast<std::size_t>(below(static_cast<int>(trades.size())))];
        if (choice <= 7) return sell_step(trade);
        return close(trade);
    }

    MoneyAgreementTest& t_;
    std::mt19937_64 rng_;
    int next_ = 0;
};

TEST_F(MoneyAgreementTest, RandomSequencesKeepOneMoneyPictureToTheLamport) {
    constexpr std::uint64_t kBaseSeed = 20261216;
    constexpr int kSequences = 25;
    for (int i = 0; i < kSequences && !HasFailure(); ++i) {
        const std::uint64_t seed = kBaseSeed + static_cast<std::uint64_t>(i);
        SCOPED_TRACE(fmt::format("seed {} (replay with this seed to see the sequence)", seed));
        side().exec("DELETE FROM trades");
        forget_cached_answers(*pool_);
        prices_.clear();
        MoneyWalk(*this, seed).run(20);
    }
}

}  // namespace
}  // namespace vexarin::balances
