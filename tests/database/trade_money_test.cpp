// The money of trades across every writer: the faults once found in partial
// sales, closes and statistics (one table row each), and random sequences of
// opens, price moves, steps, closes by every path and re-closes, with the
// money invariants checked after every operation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/wall_clock.hpp"
#include "database/live_trade_money.hpp"
#include "database/sql.hpp"
#include "database/step_rules.hpp"
#include "database/take_profit_steps.hpp"
#include "database/token_gone_closes.hpp"
#include "database/trade_closing.hpp"
#include "database/trade_settlement.hpp"
#include "database/trade_stats.hpp"
#include "database/trade_updates.hpp"
#include "database/unified_stats_reads.hpp"
#include "support/row_bytes.hpp"
#include "trade_write_fixtures.hpp"

namespace vexarin::database::test::trade_writes {
namespace {

// Every byte of a trade row: reals as hexadecimal floats, so a change in the
// last bit shows.
std::string row_bytes(SQLite::Database& db, const std::string& id) {
    SQLite::Statement q(db, "SELECT * FROM trades WHERE id = ?1");
    q.bind(1, id);
    if (!q.executeStep()) return "missing";
    return vexarin::testing::row_bytes(q);
}

model::TradeStep tp(std::string id, double share, std::string status = "pending") {
    model::TradeStep s = step(std::move(id), 10.0, std::move(status));
    s.sell_percentage = share;
    return s;
}

model::TradeStep sold(std::string id, double tokens, double sol) {
    model::TradeStep s = tp(std::move(id), 50.0, "executed");
    s.sell_token_amount = tokens;
    s.sell_amount_sol = sol;
    s.sell_price = sol / tokens;
    return s;
}

// A trade bought for 1 SOL at 0.001: 1000 tokens, all still held unless the
// steps say otherwise.
Columns bought(std::vector<model::TradeStep> steps = {}, Columns more = {}) {
    double sold_tokens = 0.0, sold_sol = 0.0;
    for (const auto& s : steps) {
        if (s.status == model::StepStatus::executed) {
            sold_tokens += *s.sell_token_amount;
            sold_sol += *s.sell_amount_sol;
        }
    }
    Columns c = {{"take_profit_mode", std::string("partial_steps")},
                 {"original_token_amount", 1000.0},
                 {"remaining_token_amount", 1000.0 - sold_tokens},
                 {"total_sold_sol", sold_sol},
                 {"status", std::string(sold_tokens > 0.0 ? "partial" : "open")},
                 {"steps_json", model::steps_to_json_text(steps)}};
    for (auto& m : more) c.push_back(std::move(m));
    return c;
}

class MoneySequence;

class TradeMoneyTest : public TradeStoreTest {
protected:
    friend class MoneySequence;

    core::Status step_sale(const std::string& trade, const std::string& step_id, double price, double sol,
                           std::optional<double> fees = std::nullopt) {
        return execute_trade_step(db(), StepSale{.trade_id = trade,
                                                 .step_id = step_id,
                                                 .sell_price = price,
                                                 .sol_received = sol,
                                                 .fees = fees,
                                                 .sell_response = std::nullopt});
    }
    model::TradeStats stats() {
        auto s = get_trade_stats_filtered(db(), std::nullopt);
        EXPECT_TRUE(s.ok()) << s.error();
        return s ? *s : model::TradeStats{};
    }
};

// ---------------------------------------------------------------- the faults once found

TEST_F(TradeMoneyTest, ProbesOfPartialSalesClosesAndStatistics) {
    struct Probe {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Probe> probes = {
        {"a step after the token was removed does not reopen the trade",
         [this] {
             put_trade(side(), "T", bought({tp("s1", 50.0), tp("s2", 50.0)}));
             ASSERT_TRUE(force_close_trade_token_removed(db(), "MintA", kOpenDate));
             const std::string closed = row_bytes(side(), "T");
             auto st = step_sale("T", "s1", 0.002, 1.0);  // its step was cancelled by the close
             ASSERT_FALSE(st.ok());
             EXPECT_EQ(st.error(), "Trade T is already closed");
             EXPECT_EQ(row_bytes(side(), "T"), closed);
             EXPECT_EQ(stats().open_count, 0);
             EXPECT_DOUBLE_EQ(stats().realized_pnl, -1.0);
         }},
        {"a step report on a closed trade is refused, whatever became of its step",
         [this] {
             struct Report {
                 const char* closed_by;
                 const char* step;
             };
             const Report reports[] = {
                 {"close by id", "s1"},        // the close cancelled it
                 {"last step", "s2"},          // the same sale reported again
                 {"last step", "s1"},          // an earlier step reported again
             };
             for (const auto& r : reports) {
                 SCOPED_TRACE(fmt::format("{} / {}", r.closed_by, r.step));
                 side().exec("DELETE FROM trades");
                 put_trade(side(), "T", bought({tp("s1", 50.0), tp("s2", 50.0)}));
                 if (std::string(r.closed_by) == "close by id") {
                     ASSERT_TRUE(close_trade_by_id_with_reason(db(), "T", 0.002, kOpenDate, "Manual Close (User Action)"));
                 } else {
                     ASSERT_TRUE(step_sale("T", "s1", 0.0015, 0.75).ok());
                     ASSERT_TRUE(step_sale("T", "s2", 0.002, 1.0).ok());
                 }
                 ASSERT_EQ(text_cell(side(), "T", "status"), "closed");
                 const std::string closed = row_bytes(side(), "T");
                 auto st = step_sale("T", r.step, 0.002, 1.0, 0.001);
                 ASSERT_FALSE(st.ok());
                 EXPECT_EQ(st.error(), "Trade T is already closed");
                 EXPECT_EQ(row_bytes(side(), "T"), closed);
             }
         }},
        {"late real buy data leaves a closed trade as it was",
         [this] {
             put_trade(side(), "T", bought({sold("s1", 500.0, 0.6), tp("s2", 50.0)}));
             ASSERT_TRUE(close_trade_by_id_with_reason(db(), "T", 0.001, kOpenDate, "Manual Close (User Action)"));
             const std::string closed = row_bytes(side(), "T");
             auto st = record_real_buy(db(), "T", "buy-sig", 0.0005, 2000.0, 1.0);
             ASSERT_FALSE(st.ok());
             EXPECT_EQ(st.error(), "Trade T is already closed");
             EXPECT_EQ(row_bytes(side(), "T"), closed);
         }},
        {"real buy data on a partial trade keeps what its steps sold",
         [this] {
             put_trade(side(), "T", bought({sold("s1", 500.0, 0.6), tp("s2", 50.0)}));
             auto st = record_real_buy(db(), "T", "buy-sig", 0.00099, 1010.0, 1.0);
             ASSERT_TRUE(st.ok()) << st.error();
             EXPECT_EQ(real_cell(side(), "T", "original_token_amount"), 1010.0);
             EXPECT_EQ(real_cell(side(), "T", "remaining_token_amount"), 510.0);
             EXPECT_EQ(text_cell(side(), "T", "signature"), "buy-sig");
             // Fewer tokens than the steps have already sold cannot be true of this trade.
             const std::string before = row_bytes(side(), "T");
             auto fewer = record_real_buy(db(), "T", "buy-sig-2", 0.002, 400.0, 1.0);
             ASSERT_FALSE(fewer.ok());
             EXPECT_EQ(fewer.error(), "Trade T has already sold 500 tokens, more than the 400 of its real buy");
             EXPECT_EQ(row_bytes(side(), "T"), before);
         }},
        {"a plan that sells 20 % keeps the trade partial until its tokens are sold",
         [this] {
             // 1000 tokens for 1 SOL; the only step sells 200 of them for 0.6 SOL.
             put_trade(side(), "T", bought({tp("s1", 20.0)}));
             ASSERT_TRUE(step_sale("T", "s1", 0.003, 0.6).ok());
             EXPECT_EQ(text_cell(side(), "T", "status"), "partial");
             EXPECT_EQ(real_cell(side(), "T", "remaining_token_amount"), 800.0);
             EXPECT_TRUE(is_null(side(), "T", "close_date"));
             EXPECT_EQ(stats().open_count, 1);
             EXPECT_EQ(stats().closed_count, 0);
             auto asked = calculate_step_sell_amount(db(), "T", 100.0, 1.0);
             ASSERT_TRUE(asked.ok());
             EXPECT_EQ(*asked, 800.0);
             // The other exit rules sell the 800 left at 0.001: +0.4 made in all.
             ASSERT_TRUE(close_trade_by_id_with_reason(db(), "T", 0.001, kOpenDate, "Stop Loss"));
             EXPECT_EQ(text_cell(side(), "T", "status"), "closed");
             EXPECT_DOUBLE_EQ(real_cell(side(), "T", "realized_pnl"), 0.4);
             EXPECT_DOUBLE_EQ(real_cell(side(), "T", "total_sold_sol"), 1.4);
             EXPECT_DOUBLE_EQ(stats().realized_pnl, 0.4);
         }},
        {"a step left pending on a closed trade of an older file is refused",
         [this] {
             put_trade(side(), "T", bought({tp("s1", 50.0)}, {{"status", std::string("closed")}}));
             const std::string closed = row_bytes(side(), "T");
             auto st = step_sale("T", "s1", 0.002, 1.0);
             ASSERT_FALSE(st.ok());
             EXPECT_EQ(st.error(), "Trade T is already closed");
             EXPECT_EQ(row_bytes(side(), "T"), closed);
         }},
        {"real sale data settles the money, cancels steps and keeps the buy signature",
         [this] {
             put_trade(side(), "T",
                       bought({sold("s1", 500.0, 0.6), tp("s2", 50.0)},
                              {{"signature", std::string("buy-sig")}, {"total_fees_sol", 0.01}}));
             ASSERT_TRUE(record_real_sell(db(), "T", "sell-sig", 0.0011, 0.55, 10.0, kOpenDate));
             EXPECT_EQ(text_cell(side(), "T", "status"), "closed");
             EXPECT_DOUBLE_EQ(real_cell(side(), "T", "realized_pnl"), 0.15);  // 0.6 + 0.55 − 1
             EXPECT_DOUBLE_EQ(real_cell(side(), "T", "net_pnl"), 0.14);
             EXPECT_EQ(real_cell(side(), "T", "remaining_token_amount"), 0.0);
             EXPECT_EQ(text_cell(side(), "T", "signature"), "buy-sig");
             EXPECT_EQ(text_cell(side(), "T", "sell_signature"), "sell-sig");
             EXPECT_EQ(stored_steps(side(), "T")[1].status, model::StepStatus::cancelled);
             const std::string closed = row_bytes(side(), "T");
             auto again = record_real_sell(db(), "T", "other-sig", 0.002, 2.0, 100.0, kOpenDate + 1);
             ASSERT_FALSE(again.ok());
             EXPECT_EQ(again.error(), "Trade T is already closed");
             EXPECT_EQ(row_bytes(side(), "T"), closed);
         }},
        {"a +1 SOL close by id counts as a win of 1",
         [this] {
             put_trade(side(), "T");
             ASSERT_TRUE(close_trade_by_id_with_reason(db(), "T", 0.002, kOpenDate, "Manual Close (User Action)"));
             const model::TradeStats s = stats();
             EXPECT_EQ(s.wins, 1);
             EXPECT_DOUBLE_EQ(s.realized_pnl, 1.0);
             EXPECT_DOUBLE_EQ(real_cell(side(), "T", "net_pnl"), 1.0);
         }},
        {"a trade closed by its last step adds its realised 0.6875",
         [this] {
             put_trade(side(), "T", bought({tp("s1", 50.0), tp("s2", 50.0)}));
             ASSERT_TRUE(step_sale("T", "s1", 0.0015, 0.75).ok());
             ASSERT_TRUE(step_sale("T", "s2", 0.001875, 0.9375).ok());
             EXPECT_EQ(text_cell(side(), "T", "status"), "closed");
             EXPECT_DOUBLE_EQ(real_cell(side(), "T", "realized_pnl"), 0.6875);
             const model::TradeStats s = stats();
             EXPECT_EQ(s.wins, 1);
             EXPECT_DOUBLE_EQ(s.realized_pnl, 0.6875);
         }},
        {"a manual close of a partial trade keeps what its step realised",
         [this] {
             put_trade(side(), "T", bought({tp("s1", 50.0), tp("s2", 50.0)}));
             ASSERT_TRUE(step_sale("T", "s1", 0.002, 1.0).ok());  // +0.5 on 500 tokens
             EXPECT_DOUBLE_EQ(real_cell(side(), "T", "realized_pnl"), 0.5);
             ASSERT_TRUE(close_trade_by_id_with_reason(db(), "T", 0.001, kOpenDate, "Manual Close (User Action)"));
             EXPECT_DOUBLE_EQ(real_cell(side(), "T", "realized_pnl"), 0.5);  // 1.0 + 500 × 0.001 − 1
             EXPECT_DOUBLE_EQ(real_cell(side(), "T", "total_sold_sol"), 1.5);
             EXPECT_EQ(stored_steps(side(), "T")[1].status, model::StepStatus::cancelled);
         }},
        {"a partly sold trade counts its sold tokens once in every statistic",
         [this] {
             // 1000 tokens for 1 SOL; a step sells 500 for 0.75, then the price is 0.0012.
             put_trade(side(), "T", bought({tp("s1", 50.0), tp("s2", 50.0)}));
             ASSERT_TRUE(step_sale("T", "s1", 0.0015, 0.75).ok());
             const auto made = [this] {
                 auto f = read_unified_stats_figures(db());
                 EXPECT_TRUE(f.ok()) << f.error();
                 double realized = 0.0, unrealized = 0.0;
                 for (const auto& line : f ? f->strategies : std::vector<StrategyFigures>{}) {
                     realized += line.closed_pnl + line.partial_realized_pnl;
                     unrealized += line.open_pnl;
                 }
                 return realized + unrealized;
             };
             EXPECT_NEAR(made(), 0.75 + 500 * 0.0015 - 1.0, 1e-12);
             // The sell engine stores the next price it sees.
             ASSERT_TRUE(update_trade_current_price(db(), "T", 0.0012, 20.0).ok());
             EXPECT_NEAR(real_cell(side(), "T", "pnl"), 0.35, 1e-12);
             EXPECT_NEAR(made(), 0.75 + 500 * 0.0012 - 1.0, 1e-12);
             EXPECT_NEAR(stats().total_pnl, 0.35, 1e-12);
         }},
        {"a step sells no more than is held",
         [this] {
             put_trade(side(), "T", bought({sold("s1", 900.0, 1.8), tp("s2", 25.0)}));
             auto asked = calculate_step_sell_amount(db(), "T", 25.0, 1.0);
             ASSERT_TRUE(asked.ok());
             EXPECT_EQ(*asked, 100.0);  // 250 asked, 100 left
             const std::string before = row_bytes(side(), "T");
             auto st = step_sale("T", "s2", 0.002, 0.5);  // 250 tokens
             ASSERT_FALSE(st.ok());
             EXPECT_EQ(st.error(), "Step s2 of trade T sold 250 tokens but the trade holds only 100");
             EXPECT_EQ(row_bytes(side(), "T"), before);
             ASSERT_TRUE(step_sale("T", "s2", 0.002, 0.2).ok());  // the 100 held
             EXPECT_DOUBLE_EQ(real_cell(side(), "T", "realized_pnl"), 1.0);  // 1.8 + 0.2 − 1
         }},
        {"clear_trades keeps the open and partial real trades",
         [this] {
             put_trade(side(), "real-open", {{"mode", std::string("real")}});
             put_trade(side(), "real-partial", {{"mode", std::string("real")}, {"status", std::string("partial")}});
             put_trade(side(), "real-closed", {{"mode", std::string("real")}, {"status", std::string("closed")}});
             put_trade(side(), "sim-open");
             auto cleared = clear_trades(db());
             ASSERT_TRUE(cleared.ok()) << cleared.error();
             EXPECT_EQ(cleared->deleted, 2u);
             EXPECT_EQ(cleared->kept_open_real, 2u);
             EXPECT_EQ(count("SELECT COUNT(*) FROM trades WHERE id IN ('real-open', 'real-partial')"), 2);
             EXPECT_EQ(count("SELECT COUNT(*) FROM trades"), 2);
         }},
        {"the fee-aware close leaves no tokens and counts every fee",
         [this] {
             put_trade(side(), "T", bought({sold("s1", 300.0, 0.6), tp("s2", 50.0)}, {{"total_fees_sol", 0.01}}));
             ASSERT_TRUE(close_trade_sync_with_fees(db(), SaleClose{.trade_id = "T",
                                                                      .close_reason = "Stop Loss",
                                                                      .sell_price = 0.0005,
                                                                      .change_pct = -50.0,
                                                                      .sale_proceeds_sol = 0.35,
                                                                      .sale_fees_sol = 0.005}));
             EXPECT_EQ(real_cell(side(), "T", "remaining_token_amount"), 0.0);
             EXPECT_DOUBLE_EQ(real_cell(side(), "T", "realized_pnl"), -0.05);  // 0.6 + 0.35 − 1
             EXPECT_DOUBLE_EQ(real_cell(side(), "T", "total_fees_sol"), 0.015);
             EXPECT_DOUBLE_EQ(real_cell(side(), "T", "net_pnl"), -0.065);
         }},
        {"opening finalises older closes in exact decimal, once",
         [this] {
             // Closed before the final and net columns were written by every close.
             put_trade(side(), "old-by-id",
                       {{"status", std::string("closed")}, {"amount_sol", 0.3}, {"buy_price", 0.1},
                        {"sell_price", 0.3}, {"pnl", 0.6}, {"total_fees_sol", 0.02}, {"net_pnl", 0.0}});
             put_trade(side(), "old-removed",
                       bought({sold("s1", 500.0, 0.6), tp("s2", 50.0)},
                              {{"status", std::string("closed")}, {"sell_price", 0.0}, {"pnl", -1.0}}));
             put_trade(side(), "old-auto",
                       {{"status", std::string("closed")}, {"pnl", 0.3}, {"net_pnl", nullptr}});
             side().exec("UPDATE trades SET final_change_pct = NULL, final_pnl = NULL; PRAGMA user_version = 0");
             forget_schema_setups_for_testing();
             db_.reset();
             db_.emplace(open_ok());

             EXPECT_EQ(real_cell(side(), "old-by-id", "final_pnl"), 0.6);  // not 0.5999999999999999
             EXPECT_EQ(real_cell(side(), "old-by-id", "realized_pnl"), 0.6);
             EXPECT_DOUBLE_EQ(real_cell(side(), "old-by-id", "net_pnl"), 0.58);
             EXPECT_DOUBLE_EQ(real_cell(side(), "old-removed", "realized_pnl"), -0.4);
             EXPECT_DOUBLE_EQ(real_cell(side(), "old-removed", "net_pnl"), -0.4);
             EXPECT_DOUBLE_EQ(real_cell(side(), "old-auto", "net_pnl"), 0.3);
             const model::TradeStats s = stats();
             EXPECT_EQ(s.wins, 2);
             EXPECT_EQ(s.losses, 1);
             EXPECT_NEAR(s.realized_pnl, 0.58 - 0.4 + 0.3, 1e-12);

             // Once: a later opening changes nothing.
             const auto settled = snapshot(file());
             forget_schema_setups_for_testing();
             db_.reset();
             db_.emplace(open_ok());
             EXPECT_EQ(snapshot(file()), settled);
         }},
    };
    for (const auto& p : probes) {
        SCOPED_TRACE(p.name);
        side().exec("DELETE FROM trades");
        p.run();
    }
}

// ---------------------------------------------------------------- random sequences

// Drives one random sequence of operations over a handful of trades and
// checks the money invariants after each.
class MoneySequence {
public:
    MoneySequence(TradeMoneyTest& t, std::uint64_t seed) : t_(t), rng_(seed) {}

    void run(int operations) {
        for (int i = 0; i < operations && !::testing::Test::HasFailure(); ++i) {
            const std::string op = step();
            SCOPED_TRACE(fmt::format("operation {}: {}", i, op));
            check();
        }
    }

private:
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    // Prices on a grid of 1e-6 keep the figures realistic.
    double price() { return std::round(uniform(0.0002, 0.004) * 1e6) / 1e6; }

    std::vector<std::string> ids_with(bool closed) {
        std::vector<std::string> out;
        SQLite::Statement q(t_.side(), closed ? "SELECT id FROM trades WHERE status = 'closed' ORDER BY id"
                                              : "SELECT id FROM trades WHERE status != 'closed' ORDER BY id");
        while (q.executeStep()) out.push_back(q.getColumn(0).getString());
        return out;
    }
    std::string mint_of(const std::string& id) { return text_cell(t_.side(), id, "mint").value_or(""); }

    void open() {
        const std::string id = fmt::format("T{}", next_++);
        const double amount = std::round(uniform(0.05, 2.0) * 1000) / 1000;
        const double buy = price();
        std::vector<model::TradeStep> steps;
        const int n = below(4);
        double left = 100.0;
        for (int i = 0; i < n; ++i) {
            const double share = (i == n - 1 && below(2) == 0) ? left : std::round(uniform(5.0, left / 2) * 10) / 10;
            left -= share;
            steps.push_back(tp(fmt::format("s{}", i), share));
        }
        const double tokens = below(4) == 0 ? 0.0 : amount / buy;  // sometimes no recorded amount
        put_trade(t_.side(), id,
                  {{"mint", std::string(below(2) ? "MintA" : "MintB")},
                   {"mode", std::string(below(3) == 0 ? "real" : "simulation")},
                   {"amount_sol", amount},
                   {"buy_price", buy},
                   {"current_price", buy},
                   {"take_profit_mode", std::string(n > 0 ? "partial_steps" : "sell_all")},
                   {"original_token_amount", tokens},
                   {"remaining_token_amount", tokens},
                   {"total_fees_sol", std::round(uniform(0.0, 0.002) * 1e6) / 1e6},
                   {"steps_json", model::steps_to_json_text(steps)}});
    }

    // A step sale: usually what the store says the step may sell, sometimes
    // more than is held.
    void sell_step(const std::string& id) {
        const auto steps = stored_steps(t_.side(), id);
        std::vector<const model::TradeStep*> pending;
        for (const auto& s : steps) {
            if (s.status == model::StepStatus::pending) pending.push_back(&s);
        }
        if (pending.empty()) return;
        const model::TradeStep& s = *pending[static_cast<std::size_t>(below(static_cast<int>(pending.size())))];
        auto amount = calculate_step_sell_amount(t_.db(), id, s.sell_percentage, 1.0);
        ASSERT_TRUE(amount.ok()) << amount.error();
        double tokens = *amount;
        if (below(6) == 0) tokens = tokens * 3.0 + 10.0;
        if (tokens <= 0.0) return;
        const double p = price();
        const auto st = t_.step_sale(id, s.id, p, tokens * p, below(2) ? std::optional<double>(0.0001) : std::nullopt);
        if (!st.ok()) {
            EXPECT_NE(st.error().find("the trade holds only"), std::string::npos) << st.error();
        }
    }

    // What the chain says the buy brought, close to what was estimated; it
    // may come after steps have sold, but never to a closed trade.
    void real_buy(const std::string& id) {
        auto holding = read_trade_holding(t_.side(), id);
        ASSERT_TRUE(holding.ok()) << holding.error();
        const double estimate = bought_tokens(*holding, tokens_already_sold(holding->steps));
        const double tokens = std::round(estimate * uniform(0.97, 1.03) * 1000) / 1000;
        const auto st = record_real_buy(t_.db(), id, "buy-sig", holding->buy_price, tokens, holding->amount_sol);
        if (!st.ok()) {
            EXPECT_NE(st.error().find("more than the"), std::string::npos) << st.error();
        }
    }

    // Closes `id` by one of the close paths; returns whether it reported
    // success.
    bool close(const std::string& id, int path) {
        const double p = price();
        switch (path) {
            case 0: return close_trade_by_id_with_reason(t_.db(), id, p, kOpenDate, "Manual Close (User Action)").ok();
            case 1: {
                auto holding = read_trade_holding(t_.side(), id);
                const double proceeds = holding ? held_tokens_value(*holding, p) * 0.99 : 0.0;
                ::testing::internal::CaptureStdout();
                const bool ok = close_trade_sync_with_fees(t_.db(), SaleClose{.trade_id = id,
                                                                              .close_reason = "Stop Loss",
                                                                              .sell_price = p,
                                                                              .change_pct = 0.0,
                                                                              .sale_proceeds_sol = proceeds,
                                                                              .sale_fees_sol = 0.0002})
                                    .ok();
                (void)::testing::internal::GetCapturedStdout();
                return ok;
            }
            case 2: return close_open_trade_by_mint_with_snapshot_and_reason(t_.db(), mint_of(id), p, kOpenDate,
                                                                             std::nullopt, "Rug Pull")
                               .ok();
            case 3: return close_open_trade_by_mint_with_snapshot(t_.db(), mint_of(id), p, kOpenDate, "{}").ok();
            case 4: return force_close_trade_token_removed(t_.db(), mint_of(id), kOpenDate).ok();
            case 5: return check_and_cleanup_token_trades(t_.db(), mint_of(id)).ok();
            case 6: return auto_close_blocked_trades(t_.db(), {below(2) ? "MintA" : "MintB"}).ok();
            default: {
                auto holding = read_trade_holding(t_.side(), id);
                const double proceeds = holding ? held_tokens_value(*holding, p) : 0.0;
                return record_real_sell(t_.db(), id, "sell-sig", p, proceeds, 0.0, kOpenDate).ok();
            }
        }
    }

    std::string step() {
        closed_rows_.clear();
        for (const auto& id : ids_with(true)) closed_rows_[id] = row_bytes(t_.side(), id);
        const auto live = ids_with(false);
        const int choice = live.empty() ? 0 : below(10);
        if (choice <= 1) {
            open();
            return "open";
        }
        const std::string id = live[static_cast<std::size_t>(below(static_cast<int>(live.size())))];
        if (choice <= 3) {
            const double p = price();
            EXPECT_TRUE(update_trade_current_price(t_.db(), id, p, 0.0).ok());
            return "price move of " + id;
        }
        if (choice <= 6) {
            if (below(8) == 0) {
                real_buy(id);
                return "real buy data of " + id;
            }
            sell_step(id);
            return "step of " + id;
        }
        if (choice <= 8 || ids_with(true).empty()) {
            const int path = below(8);
            close(id, path);
            return fmt::format("close of {} by path {}", id, path);
        }
        // A second close of a closed trade, by any path.
        const auto closed = ids_with(true);
        const std::string again = closed[static_cast<std::size_t>(below(static_cast<int>(closed.size())))];
        const int path = below(8);
        if (path <= 1 || path == 7) EXPECT_FALSE(close(again, path)) << "a second close of " << again;
        else close(again, path);
        return fmt::format("second close of {} by path {}", again, path);
    }

    void check() {
        // No closed trade reopens, and a closed trade changes no byte.
        for (const auto& [id, bytes] : closed_rows_) {
            EXPECT_EQ(row_bytes(t_.side(), id), bytes) << id << " changed after its close";
        }
        double closed_net = 0.0;
        double live_realized = 0.0;
        SQLite::Statement q(t_.side(),
                            "SELECT id, status, amount_sol, original_token_amount, remaining_token_amount, "
                            "total_sold_sol, realized_pnl, total_fees_sol, net_pnl, steps_json, close_reason "
                            "FROM trades");
        while (q.executeStep()) {
            const std::string id = q.getColumn(0).getString();
            const bool closed = q.getColumn(1).getString() == "closed";
            const double amount = q.getColumn(2).getDouble();
            const double original = q.getColumn(3).getDouble();
            const std::string steps_text = q.getColumn(9).getText("");
            const auto parsed = model::steps_from_json_text(steps_text.empty() ? "[]" : steps_text);
            EXPECT_TRUE(parsed.ok()) << id << ": " << (parsed.ok() ? "" : parsed.error());
            const auto steps = parsed.value_or({});
            // Tokens sold never exceed tokens bought.
            if (original > 0.0) {
                EXPECT_LE(tokens_already_sold(steps), original * (1.0 + 1e-9) + 1e-9) << id;
            }
            EXPECT_GE(q.getColumn(4).getDouble(), 0.0) << id;
            if (!closed) {
                // A live trade's sold part is realised money too.
                auto holding = read_trade_holding(t_.side(), id);
                EXPECT_TRUE(holding.ok()) << id;
                if (holding.ok()) live_realized += live_trade_money(*holding, 0.0).realized_pnl_sol;
                continue;
            }
            const double sold_sol = q.getColumn(5).getDouble();
            const double realized = q.getColumn(6).getDouble();
            const double fees = q.getColumn(7).getDouble();
            const double net = q.getColumn(8).getDouble();
            EXPECT_NEAR(realized, sold_sol - amount, 1e-12) << id << ": realised ≠ proceeds − invested";
            EXPECT_NEAR(net, realized - fees, 1e-12) << id << ": net ≠ realised − fees";
            EXPECT_EQ(q.getColumn(4).getDouble(), 0.0) << id << " closed with tokens left";
            for (const auto& s : steps)
                EXPECT_NE(s.status, model::StepStatus::pending) << id << " closed with a pending step";
            // A trade closed by its steps was sold out by them: nothing held
            // is written off at 0.
            if (q.getColumn(10).getText("") == std::string(TAKE_PROFIT_CLOSE_REASON)) {
                EXPECT_LE(original - tokens_already_sold(steps), 0.001 + original * 1e-9)
                    << id << " closed by its steps with tokens still held";
            }
            closed_net += net;
        }
        auto stats = get_trade_stats_filtered(t_.db(), std::nullopt);
        ASSERT_TRUE(stats.ok()) << stats.error();
        EXPECT_NEAR(stats->realized_pnl, closed_net + live_realized, 1e-9);
    }

    TradeMoneyTest& t_;
    std::mt19937_64 rng_;
    int next_ = 0;
    std::map<std::string, std::string> closed_rows_;
};

TEST_F(TradeMoneyTest, RandomSequencesKeepTheMoneyRules) {
    constexpr std::uint64_t kBaseSeed = 20261214;
    constexpr int kSequences = 200;
    // Durability is not what is tested here: no waiting on the disk.
    side().exec("PRAGMA synchronous = OFF");
    db().connection().exec("PRAGMA synchronous = OFF");
    for (int i = 0; i < kSequences && !HasFailure(); ++i) {
        const std::uint64_t seed = kBaseSeed + static_cast<std::uint64_t>(i);
        SCOPED_TRACE(fmt::format("seed {} (replay with this seed to see the sequence)", seed));
        side().exec("DELETE FROM trades");
        MoneySequence(*this, seed).run(14);
    }
}

}  // namespace
}  // namespace vexarin::database::test::trade_writes
