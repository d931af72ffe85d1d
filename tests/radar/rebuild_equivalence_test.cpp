// The radar's step works from the tokens' in-memory trade windows; what the
// user sees must stay what a rebuild from the store gives. Random feed
// traffic over many tokens (late and equal times, replayed signatures),
// with windows dropped and reloaded (invalidation, removal, clearing) and
// trades deleted behind the radar's back: after every trade the cached
// record, its score in the stored trade and the "individual-token-update"
// payload equal a rebuild read whole from the store as the trade left it
// (before the step writes its score), with the same clock.
//
// Every field is compared bit for bit (the JSON text of the record, which
// writes doubles in shortest round-trip form, and the candle, RSI and
// Bollinger series with ==): the window hands the rebuild the very list the
// store's read gives, so no figure is summed in another order.
#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cache/mem_cache.hpp"
#include "cache/rebuild_indicators.hpp"
#include "cache/rebuild_settings.hpp"
#include "cache/rebuild_stages.hpp"
#include "cache/rebuild_start_record.hpp"
#include "cache/token_rebuild_fixture.hpp"
#include "cache/trade_window_registry.hpp"
#include "database/database.hpp"
#include "database_pool/feed_trade_jobs.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/read_operations.hpp"
#include "database_pool/token_write_operations.hpp"
#include "events/token_update_event.hpp"
#include "model/token_json.hpp"
#include "radar/transaction_processing.hpp"
#include "runtime/radar_phase.hpp"
#include "support/registry_runtime.hpp"

namespace vexarin::radar {
namespace {

using cache::test::kNow;
using model::LiveTokenData;
using Rebuilt = core::Result<LiveTokenData>;

constexpr double kSolUsd = 151.25;

class RebuildEquivalenceTest : public cache::test::TokenRebuildTest {
protected:
    void SetUp() override {
        TokenRebuildTest::SetUp();
        if (HasFatalFailure()) return;
        runtime::radar_initialization_in_progress().store(false);
        cache::clear_mem_cache();
        for (int i = 0; i < kMints; ++i) store_metadata(cache::test::token_row(mint(i)));
        set_timeframe(model::TimeframeMode::timeframe, 5);
    }
    void TearDown() override {
        cache::clear_mem_cache();
        TokenRebuildTest::TearDown();
    }

    static constexpr int kMints = 9;
    static std::string mint(int i) { return "EquivMint" + std::to_string(i); }

    cache::RebuildInputs now_inputs() {
        cache::RebuildInputs in = inputs(kSolUsd);
        in.now_ms = [this] { return now_; };
        return in;
    }

    // Runs the pool writes the steps queued to their end.
    void settle() {
        while (steps_pending() > 0) {
            io_.restart();
            io_.run_one();
        }
    }

    TransactionProcessingServices services() {
        auto s = production_transaction_processing_services(vexarin::testing::registry_runtime());
        s.rebuild = [this](std::string m) { return cache::rebuild_token_from_trade_window(std::move(m), now_inputs()); };
        s.pool = [this] { return pool_; };
        s.update_cache_price = nullptr;
        s.app = [] { return std::shared_ptr<shell::AppHandle>{}; };
        return s;
    }

    // The rebuild as it was before windows: everything read from the store.
    core::Task<Rebuilt> from_store(std::string m) {
        auto metadata_read = database_pool::get_token_metadata(*pool_, m);
        auto metadata = co_await std::move(metadata_read);
        if (!metadata || !*metadata) co_return Rebuilt::failure("no metadata");
        auto trades_read = pool_->request(database_pool::GetTransactionsByMint{m});
        auto trades = co_await std::move(trades_read);
        if (!trades) co_return Rebuilt::failure(trades.error());
        if (trades->empty()) co_return cache::create_default_live_token_data(m, **metadata);
        cache::RebuildContext context;
        context.sol_usd_price = kSolUsd;
        auto timeframe = cache::load_timeframe_config(pool_);
        context.timeframe_seconds = co_await std::move(timeframe);
        if (trades->size() >= cache::kIndicatorMinimumTrades) {
            auto macd = cache::load_macd_config(pool_);
            context.macd = co_await std::move(macd);
        }
        context.now_ms = now_;
        co_return cache::build_token_record(m, **metadata, *trades, context);
    }

    std::optional<double> stored_score(const std::string& signature) {
        SQLite::Statement q(side(), "SELECT comprehensive_score FROM raw_transactions WHERE signature = ?1");
        q.bind(1, signature);
        if (!q.executeStep() || q.getColumn(0).isNull()) return std::nullopt;
        return q.getColumn(0).getDouble();
    }

    void expect_equivalent(const std::string& m, const std::string& signature, const Rebuilt& expected, int step) {
        SCOPED_TRACE(::testing::Message() << "step " << step << " " << m);
        ASSERT_TRUE(expected) << expected.error();
        auto cached = cache::get_cached_token_mem(m);
        ASSERT_TRUE(cached.has_value());
        EXPECT_EQ(model::to_json_text(*cached), model::to_json_text(*expected));
        EXPECT_EQ(cached->ohlcv_history, expected->ohlcv_history);
        EXPECT_EQ(cached->rsi_history, expected->rsi_history);
        EXPECT_EQ(cached->bollinger_history, expected->bollinger_history);
        EXPECT_EQ(events::individual_token_update_payload(*cached, now_).dump(),
                  events::individual_token_update_payload(*expected, now_).dump());
        EXPECT_EQ(stored_score(signature), std::optional<double>(expected->comprehensive_score));
    }

    std::int64_t now_ = kNow;
};

TEST_F(RebuildEquivalenceTest, EveryStepEqualsTheRebuildFromTheStore) {
    std::mt19937 rng(20'261'214);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto amount = [&] { return std::uniform_real_distribution<double>(0.001, 5.0)(rng); };
    std::vector<model::RawTransaction> sent;
    std::int64_t feed_time = kNow - 2 * cache::test::kHour;
    auto services_used = services();
    int steps = 0;
    int deletions = 0;
    for (int step = 0; step < 900; ++step) {
        const int action = pick(0, 99);
        const std::string m = mint(pick(0, kMints - 1));
        if (action < 4) {
            (void)cache::invalidate_token_cache(m);
            continue;
        }
        if (action < 6) {
            cache::remove_from_mem_cache(m);
            continue;
        }
        if (action < 7) {
            cache::clear_mem_cache();
            continue;
        }
        if (action < 9 && !sent.empty()) {
            // A cleanup behind the radar's back.
            auto db = database::Database::open(file());
            ASSERT_TRUE(db) << db.error();
            const std::string& victim = sent[static_cast<std::size_t>(pick(0, static_cast<int>(sent.size()) - 1))].signature;
            ASSERT_TRUE(db->execute_query("DELETE FROM raw_transactions WHERE signature = ?1",
                                          std::vector<database::SqlValue>{victim}));
            ++deletions;
            continue;
        }
        model::RawTransaction trade;
        if (action < 13 && !sent.empty()) {
            trade = sent[static_cast<std::size_t>(pick(0, static_cast<int>(sent.size()) - 1))];  // replayed
            trade.timestamp += pick(-2, 2) * 1000;
            trade.price *= 1.01;
        } else {
            const int move = pick(0, 9);
            if (move < 7) feed_time += pick(0, 4) * 700;  // equal times too
            trade.signature = "sig" + std::to_string(step) + "x" + std::to_string(pick(0, 1'000'000));
            trade.mint = m;
            trade.trader_public_key = "Trader" + std::to_string(pick(0, 12));
            trade.tx_type = pick(0, 2) == 0 ? "sell" : "buy";
            trade.token_amount = amount() * 1e6;
            trade.sol_amount = amount();
            trade.v_tokens_in_bonding_curve = 1e9 - step * 1e5;
            trade.v_sol_in_bonding_curve = 30.0 + step * 0.01;
            trade.price = 2.8e-8 * (1.0 + amount() / 10.0);
            trade.market_cap_sol = pick(0, 20) == 0 ? 0.0 : 28.0 + amount();
            trade.pool = "pump";
            trade.timestamp = move == 9 ? feed_time - pick(1, 90) * 1000 : feed_time;  // late
            trade.timestamp_ms = trade.timestamp;
            sent.push_back(trade);
        }
        now_ = std::max(now_, trade.timestamp) + pick(0, 6000);
        auto stored = run(database_pool::insert_raw_transaction(*pool_, trade));
        ASSERT_TRUE(stored) << stored.error();
        const Rebuilt expected = run(from_store(trade.mint));
        auto step_done = run(process_token_transaction(trade, services_used));
        settle();
        ASSERT_TRUE(step_done) << step_done.error();
        expect_equivalent(trade.mint, trade.signature, expected, step);
        if (HasFailure()) return;
        ++steps;
    }
    EXPECT_GT(steps, 700);
    EXPECT_GT(deletions, 5);
    // The steps really read windows: every token that traded has one.
    EXPECT_GT(cache::trade_windows().size(), 0u);
}

// A hot token whose window is full: every trade pushes the oldest out (or a
// late one lands inside, or a replayed one moves), its window is dropped and
// read again now and then, and its traders cross the counts the score looks
// at (4 and 8 trades, three equal amounts); each step still equals a rebuild
// read whole from the store.
TEST_F(RebuildEquivalenceTest, AFullWindowPushingOutItsOldestEqualsTheStore) {
    const std::string m = mint(1);
    std::mt19937 rng(4'600);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const std::int64_t window = 5'000;
    std::int64_t feed_time = kNow - window * 700 - cache::test::kHour;
    auto make = [&](const std::string& signature) {
        model::RawTransaction t;
        t.signature = signature;
        t.mint = m;
        t.trader_public_key = "HotTrader" + std::to_string(pick(0, 150));
        const int kind = pick(0, 9);
        t.tx_type = kind < 6 ? "buy" : kind < 9 ? "sell" : "Buy";
        t.token_amount = 1e6 * pick(1, 40);
        t.sol_amount = pick(0, 3) == 0 ? 0.25 * pick(1, 4) : std::uniform_real_distribution<double>(0.001, 3.0)(rng);
        t.price = 2.8e-8 * (1.0 + pick(0, 400) / 100.0);
        t.market_cap_sol = 28.0 + pick(0, 10);
        t.v_tokens_in_bonding_curve = 1e9;
        t.v_sol_in_bonding_curve = 30.0;
        t.pool = "pump";
        t.timestamp = feed_time;
        t.timestamp_ms = feed_time;
        return t;
    };
    std::vector<model::RawTransaction> seeded;
    for (std::int64_t i = 0; i < window - 3; ++i) {
        feed_time += pick(1, 1200);
        seeded.push_back(make(std::to_string(pick(100'000, 999'999)) + "seed" + std::to_string(i)));
    }
    store(seeded);
    std::vector<std::string> sent;
    auto services_used = services();
    int steps = 0;
    for (int step = 0; step < 120; ++step) {
        const int action = pick(0, 99);
        if (action < 3) {
            (void)cache::invalidate_token_cache(m);  // the window is read again
            continue;
        }
        const int move = pick(0, 9);
        if (move < 8) feed_time += pick(0, 3) * 400;  // equal times too
        // Signatures told apart by their first bytes, as real ones mostly are.
        model::RawTransaction trade = make(std::to_string(pick(100'000, 999'999)) + "hot" + std::to_string(step));
        if (move == 9) trade.timestamp = trade.timestamp_ms = feed_time - pick(1, 60) * 1000;  // late
        if (action < 8 && !sent.empty()) trade.signature = sent[static_cast<std::size_t>(pick(0, static_cast<int>(sent.size()) - 1))];
        sent.push_back(trade.signature);
        now_ = std::max(now_, trade.timestamp) + pick(0, 3000);
        ASSERT_TRUE(run(database_pool::insert_raw_transaction(*pool_, trade)));
        const Rebuilt expected = run(from_store(m));
        auto step_done = run(process_token_transaction(trade, services_used));
        settle();
        ASSERT_TRUE(step_done) << step_done.error();
        expect_equivalent(m, trade.signature, expected, step);
        if (HasFailure()) return;
        ++steps;
    }
    EXPECT_GT(steps, 100);
    auto cached = cache::get_cached_token_mem(m);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->transaction_count, window);
}

// A trade that arrives while its token's step runs is covered by one more
// rebuild: every trade's stored score is the score of a rebuild that saw it,
// and the last rebuild saw them all.
TEST_F(RebuildEquivalenceTest, TradesDuringAStepAreCoveredByTheNextRebuild) {
    const std::string m = mint(0);
    auto make = [&](int i) {
        model::RawTransaction t = cache::test::make_trade({kNow - 10'000 + i * 1000, 3e-8 * (1 + i), i % 2 ? "sell" : "buy"},
                                                    m, "coalesce" + std::to_string(i));
        return t;
    };
    std::vector<model::RawTransaction> trades{make(0), make(1), make(2)};
    auto s = services();
    int rebuilds = 0;
    auto plain = s.rebuild;
    s.rebuild = [&, plain](std::string mint_arg) -> core::Task<Rebuilt> {
        ++rebuilds;
        if (rebuilds == 1) {
            // Two more trades are stored and handed over while the first rebuild runs.
            for (int i = 1; i < 3; ++i) {
                const model::RawTransaction& trade = trades[static_cast<std::size_t>(i)];
                auto store = database_pool::insert_raw_transaction(*pool_, trade);
                auto stored = co_await std::move(store);
                EXPECT_TRUE(stored);
                auto step = process_token_transaction(trade, s);
                auto queued = co_await std::move(step);
                EXPECT_TRUE(queued);
            }
            EXPECT_EQ(rebuilds, 1) << "a second rebuild ran while the first was under way";
        }
        auto rebuild = plain(std::move(mint_arg));
        co_return co_await std::move(rebuild);
    };
    ASSERT_TRUE(run(database_pool::insert_raw_transaction(*pool_, trades[0])));
    ASSERT_TRUE(run(process_token_transaction(trades[0], s)));
    settle();
    EXPECT_EQ(rebuilds, 2);
    auto expected = run(from_store(m));
    ASSERT_TRUE(expected);
    EXPECT_EQ(model::to_json_text(*cache::get_cached_token_mem(m)), model::to_json_text(*expected));
    EXPECT_EQ(expected->transaction_count, 3);
    EXPECT_EQ(stored_score(trades[1].signature), expected->comprehensive_score);
    EXPECT_EQ(stored_score(trades[2].signature), expected->comprehensive_score);
    EXPECT_TRUE(stored_score(trades[0].signature).has_value());
}

}  // namespace
}  // namespace vexarin::radar
