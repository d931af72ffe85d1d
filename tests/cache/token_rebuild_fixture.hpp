// A pool on a temporary database file with one token's metadata row and
// trades put in by the test, a fixed clock and a SOL/USD price source the
// test controls: what the rebuild suites run against.
#pragma once

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/rebuild_test_trades.hpp"
#include "cache/token_rebuild_inputs.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/token_metadata_store.hpp"
#include "database_pool/config_jobs.hpp"
#include "database_pool/config_operations.hpp"
#include "database_pool/pool.hpp"
#include "database_pool/pool_fixture.hpp"
#include "model/trading_config.hpp"

namespace vexarin::cache::test {

// In milliseconds. The running one-minute candle began 40 s earlier, so a trade from 40 s ago
// still belongs to it and one from 41 s ago belongs to a closed candle.
inline constexpr std::int64_t kNow = 1'700'000'020'000;  // 40 s into a minute
inline constexpr std::int64_t kSecond = 1'000;
inline constexpr std::int64_t kMinute = 60 * kSecond;
inline constexpr std::int64_t kHour = 60 * kMinute;
inline constexpr char kMint[] = "MintRebuild1";

// Answers with the same value each time. An empty optional models a source that has no price yet,
// which is a different case from having no source at all.
class FixedSolPrice final : public SolUsdPriceSource {
public:
    explicit FixedSolPrice(std::optional<double> price) : price_(price) {}
    core::Task<std::optional<double>> current_sol_usd_price() override { co_return price_; }

private:
    std::optional<double> price_;
};

// Dev buy and supply are chosen for an easy share: 50 million of 1 billion is 5 percent.
inline model::TokenMetadata token_row(std::string mint = kMint) {
    model::TokenMetadata m;
    m.mint = std::move(mint);
    m.name = "Rebuild Cat";
    m.symbol = "RCAT";
    m.image = "https://img.example/rcat.png";
    m.telegram = "https://t.me/rcat";
    m.uri = "https://example.invalid/rcat.json";
    m.fetched_at = 1'700'000;
    m.total_supply = 1'000'000'000.0;
    m.dev_initial_buy = 50'000'000.0;
    return m;
}

class TokenRebuildTest : public database_pool::test::PoolTest {
protected:
    // May be called again for the same mint to change the row between two rebuilds.
    void store_metadata(const model::TokenMetadata& m = token_row()) {
        auto db = database::Database::open(file());
        ASSERT_TRUE(db) << db.error();
        auto st = database::insert_token_metadata(*db, m);
        ASSERT_TRUE(st) << st.error();
        // Written behind the pool's back: its cached metadata must go.
        database_pool::test::forget_cached_answers(*pool_);
    }

    // Trades placed before kNow: each at_ms says how long ago.
    void store_trades(const std::vector<TradeSpec>& ago) {
        std::vector<model::RawTransaction> trades;
        // The names start again at sig0 on each call, so a test that needs several batches for
        // this mint should use store() with names of its own.
        for (std::size_t i = 0; i < ago.size(); ++i) {
            TradeSpec s = ago[i];
            // An age of 10 minutes becomes kNow minus 600000 ms; a smaller age is therefore a
            // newer trade.
            s.at_ms = kNow - s.at_ms;
            trades.push_back(make_trade(s, kMint, "sig" + std::to_string(i)));
        }
        store(trades);
    }
    void store(const std::vector<model::RawTransaction>& trades) {
        auto db = database::Database::open(file());
        ASSERT_TRUE(db) << db.error();
        auto stored = database::insert_raw_transactions_batch(*db, trades);
        ASSERT_TRUE(stored) << stored.error();
        // A trade left out by the insert would quietly shift every count and sum checked later, so
        // it fails here.
        ASSERT_EQ(*stored, trades.size());
    }

    // The text is stored as given, without any check, so a test can also put in settings that are
    // not JSON.
    void set_custom(const std::string& key, const std::string& text) {
        SQLite::Statement q(side(), "INSERT OR REPLACE INTO custom_configs (key, config, updated_at) VALUES (?1, ?2, 0)");
        q.bind(1, key);
        q.bind(2, text);
        q.exec();
    }
    void set_timeframe(model::TimeframeMode mode, std::uint64_t seconds) {
        model::GlobalTradingConfig config;
        config.timeframe_mode = mode;
        config.timeframe_seconds = seconds;
        auto saved = run(pool_->request(database_pool::SaveGlobalTradingConfig{config}));
        ASSERT_TRUE(saved) << saved.error();
    }

    RebuildInputs inputs(std::optional<double> sol_price = std::nullopt) {
        RebuildInputs in;
        in.pool = pool_;
        // Without a price the inputs carry no source, which leaves the rebuild to its own default.
        if (sol_price) in.sol_price = std::make_shared<FixedSolPrice>(sol_price);
        in.now_ms = [] { return kNow; };
        return in;
    }

    core::Result<model::LiveTokenData> rebuild(RebuildInputs in, std::string mint = kMint) {
        return run(rebuild_token_from_trade_window(std::move(mint), std::move(in)));
    }
    // For tests that expect success. ASSERT cannot be used in a function that returns a value, so
    // a failure is recorded and an empty record lets the test run on without touching a missing
    // result.
    model::LiveTokenData rebuilt(RebuildInputs in) {
        auto r = rebuild(std::move(in));
        EXPECT_TRUE(r) << r.error();
        return r ? *r : model::LiveTokenData{};
    }
};

}  // namespace vexarin::cache::test
