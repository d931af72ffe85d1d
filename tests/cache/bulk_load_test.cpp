// The cache load with the real rebuilds: windows read in bulk over several
// connections and records computed on several threads give, token for
// token, the record of the one-token rebuild read from the store (busy and
// quiet tokens, a token without trades, one whose window was dropped with the
// token, one whose stored trade the bulk read refuses, one without metadata).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "cache/cache_load.hpp"
#include "cache/mem_cache.hpp"
#include "cache/token_rebuild_fixture.hpp"
#include "cache/trade_window_registry.hpp"
#include "model/token_json.hpp"

namespace vexarin::cache::test {
namespace {

using Rebuilt = core::Result<model::LiveTokenData>;

constexpr double kSolUsd = 148.5;

// `n` trades of `mint` one `step` apart, the newest `newest_ago` before now.
std::vector<model::RawTransaction> trades_of(const std::string& mint, int n, std::int64_t step,
                                             std::int64_t newest_ago = 0) {
    std::vector<model::RawTransaction> out;
    for (int i = 0; i < n; ++i) {
        const double price = 1e-6 * (10.0 + std::sin(i / 3.0));
        TradeSpec spec{kNow - newest_ago - i * step, price, i % 3 == 2 ? "sell" : "buy", 0.1 + 0.03 * (i % 5),
                       "W" + std::to_string(i % 7), 1000.0 + i};
        out.push_back(make_trade(spec, mint, mint + "-sig" + std::to_string(i)));
    }
    return out;
}

class BulkLoadTest : public TokenRebuildTest {
protected:
    void SetUp() override {
        TokenRebuildTest::SetUp();
        if (HasFatalFailure()) return;
        clear_mem_cache();
        mem_scan_in_progress().store(false);
        set_timeframe(model::TimeframeMode::timeframe, 5);
        set_custom("macd_parameters", R"({"fast_period": 5, "slow_period": 13, "signal_period": 4})");
        database_pool::test::forget_cached_answers(*pool_);
    }
    void TearDown() override {
        clear_mem_cache();
        TokenRebuildTest::TearDown();
    }

    RebuildInputs fixed_inputs() { return inputs(kSolUsd); }

    CacheLoadServices real_services() {
        CacheLoadServices s;
        s.pool = [this] { return pool_; };
        s.rebuild = [this](std::string mint) {
            return rebuild_token_from_trade_window(std::move(mint), fixed_inputs());
        };
        s.rebuild_batch = [this](std::vector<model::TokenMetadata> tokens) {
            return recalculate_tokens_in_bulk(std::move(tokens), fixed_inputs());
        };
        s.preload_windows = [this](std::vector<std::string> mints) {
            return preload_trade_windows(std::move(mints), pool_);
        };
        return s;
    }
};

TEST_F(BulkLoadTest, EveryLoadedRecordIsTheOneTokenRebuildFromTheStore) {
    struct Token {
        std::string mint;
        int trades;
        bool metadata;
    };
    const std::vector<Token> tokens{
        {"BulkBusy", 80, true},      // MACD periods read, many candles
        {"BulkQuiet", 6, true},      // below the indicator minimum
        {"BulkSilent", 0, true},     // the start record
        {"BulkEvicted", 40, true},   // its window left with the token before the load
        {"BulkOdd", 12, true},       // a stored cell the bulk read refuses
        {"BulkOrphan", 20, false},   // trades without metadata: never loaded
        {"BulkLate", 35, true},
    };
    for (const auto& t : tokens) {
        if (t.metadata) store_metadata(token_row(t.mint));
        if (t.trades > 0) store(trades_of(t.mint, t.trades, 3 * kSecond, t.trades % 4 * kSecond));
    }
    side().exec("UPDATE raw_transactions SET v_sol_in_bonding_curve = 'n/a' WHERE signature = 'BulkOdd-sig3'");
    // A window read and then dropped with its token.
    ASSERT_TRUE(rebuild(fixed_inputs(), "BulkEvicted"));
    ASSERT_TRUE(trade_windows().usable("BulkEvicted", pool_));
    remove_from_mem_cache("BulkEvicted");
    ASSERT_FALSE(trade_windows().usable("BulkEvicted", pool_));

    ASSERT_TRUE(run(initialize_mem_cache_from_db(real_services())));
    std::map<std::string, std::optional<model::LiveTokenData>> loaded;
    for (const auto& t : tokens) loaded[t.mint] = get_cached_token_mem(t.mint);
    EXPECT_TRUE(trade_windows().usable("BulkBusy", pool_)) << "the load keeps the windows it read";

    // One token at a time, each window read afresh from the store.
    clear_mem_cache();
    for (const auto& t : tokens) {
        SCOPED_TRACE(t.mint);
        const Rebuilt expected = rebuild(fixed_inputs(), t.mint);
        const auto& got = loaded[t.mint];
        if (!expected) {
            EXPECT_FALSE(got.has_value()) << "a token the rebuild refuses (" << expected.error() << ") is not loaded";
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(model::to_json_text(*got), model::to_json_text(*expected));
        EXPECT_EQ(got->ohlcv_history, expected->ohlcv_history);
        EXPECT_EQ(got->rsi_history, expected->rsi_history);
        EXPECT_EQ(got->bollinger_history, expected->bollinger_history);
    }
    EXPECT_FALSE(loaded["BulkOrphan"].has_value());
    ASSERT_TRUE(loaded["BulkBusy"].has_value());
    EXPECT_TRUE(loaded["BulkBusy"]->macd_dif.has_value()) << "the table exercises the MACD periods";
    ASSERT_TRUE(loaded["BulkSilent"].has_value());
    EXPECT_EQ(loaded["BulkSilent"]->transaction_count, 0);
}

TEST_F(BulkLoadTest, BulkRebuildWithoutPoolFailsEveryToken) {
    RebuildInputs none = fixed_inputs();
    none.pool = nullptr;
    const auto results = run(recalculate_tokens_in_bulk({token_row("A"), token_row("B")}, none));
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Database pool not available");
    }
}

}  // namespace
}  // namespace vexarin::cache::test
