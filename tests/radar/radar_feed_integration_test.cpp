// From the feed to the radar's listing, with the agent real throughout:
// the loopback feed announces a token and fifty trades of it; the agent stores
// them, fetches the token's metadata from the loopback gateway, and the radar
// announces each rebuilt record and lists the token with its score.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cache/mem_cache.hpp"
#include "core/json.hpp"
#include "radar/cached_tokens.hpp"
#include "radar/radar_initialization.hpp"
#include "radar/radar_initialization_loop.hpp"
#include "radar/transaction_processing.hpp"
#include "runtime/radar_phase.hpp"
#include "radar/radar_integration_fixture.hpp"
#include "support/frog_feed.hpp"

namespace vexarin::radar::test {
namespace {

using core::Json;
using ::testing::Contains;
using vexarin::testing::FakeAnswer;

using vexarin::testing::frog::kMint;
using vexarin::testing::frog::trade_price;
constexpr const char* kCid = "QmFrogWifHatMetadata";
constexpr int kTrades = 50;

// The creation as the feed sends it: the developer's first buy and the URI
// of the metadata document.
std::string creation_message(std::int64_t now_secs) {
    return vexarin::testing::frog::creation(now_secs - kTrades - 10, std::string("ipfs://") + kCid);
}

// A lively first minute: three buys to each sell from seventeen wallets, the
// price climbing, one trade a second up to now.
std::string trade_message(int i, std::int64_t now_secs) {
    return vexarin::testing::frog::trade(i, now_secs - kTrades + i, 17, 0.1 + 0.01 * (i % 7));
}

std::int64_t count_of(const Json& payload) { return payload.value("transaction_count", std::int64_t{-1}); }

TEST_F(RadarFeedIntegrationTest, ACreationAndFiftyTradesReachTheRadarAndItsListing) {
    fakes_.helius().answer(FakeAnswer::json(vexarin::testing::asset_answer("Frog Wif Hat", "FROG")));
    fakes_.gateway(0).answer(
        FakeAnswer::document(R"({"name":"Frog Wif Hat","symbol":"FROG","image":"https://img.example/frog.png"})"));
    ASSERT_TRUE(feed_subscribed());
    const std::int64_t now_secs = core::now_millis() / 1000;

    // The creation: its trade is stored at once; the detached metadata task
    // fetches the document and only then does the feed follow the token.
    feed_.send_text(0, creation_message(now_secs));
    ASSERT_TRUE(drive([] { return followed(kMint); })) << "the token was never followed";
    EXPECT_EQ(fakes_.gateway(0).hits(), 1u);
    EXPECT_THAT(fakes_.journal(), Contains(std::string("gateway0 GET /ipfs/") + kCid));

    std::vector<std::string> trades;
    for (int i = 0; i < kTrades; ++i) trades.push_back(trade_message(i, now_secs));
    feed_.send_texts(0, std::move(trades));
    // The score writes run behind the announcements: they are waited for too.
    // A rebuild that read the window from the store already counts trades the
    // feed has stored but not yet handed to the radar: the newest trade's
    // own score write shows that its step, the last one, is done.
    const auto newest_trade_scored = [this](const std::string& signature) {
        auto db = side();
        SQLite::Statement scored(db, "SELECT comprehensive_score IS NOT NULL FROM raw_transactions WHERE signature = ?1");
        scored.bind(1, signature);
        return scored.executeStep() && scored.getColumn(0).getInt() == 1;
    };
    const std::string newest_signature = "FrogTradeSig" + std::to_string(kTrades - 1);
    ASSERT_TRUE(drive([&] {
        auto updates = token_updates(kMint);
        return !updates.empty() && count_of(updates.back()) == kTrades + 1 && steps_pending() == 0 &&
               newest_trade_scored(newest_signature);
    })) << "updates seen: " << token_updates(kMint).size();

    // One announcement per rebuild, each rebuilt from every stored trade so
    // far (the creation trade counts too; it came before the metadata, so its
    // own rebuild had nothing to announce). Trades that arrive during a
    // rebuild are covered by the next one (or already by the running one when
    // they reach the token's window before it is read), so there may be fewer
    // announcements than trades, but never an older state after a newer one.
    const auto updates = token_updates(kMint);
    ASSERT_FALSE(updates.empty());
    ASSERT_LE(updates.size(), static_cast<std::size_t>(kTrades));
    for (std::size_t i = 1; i < updates.size(); ++i) {
        EXPECT_LE(count_of(updates[i - 1]), count_of(updates[i])) << "update " << i;
    }

    const Json& last = updates.back();
    EXPECT_EQ(last.value("name", ""), "Frog Wif Hat");
    EXPECT_EQ(last.value("symbol", ""), "FROG");
    EXPECT_DOUBLE_EQ(last.value("current_price", 0.0), trade_price(kTrades - 1));
    ASSERT_TRUE(last.contains("comprehensive_score") && last["comprehensive_score"].is_number());
    const double score = last["comprehensive_score"].get<double>();
    EXPECT_TRUE(std::isfinite(score));
    EXPECT_GT(score, 0.0);

    // Stored as the feed stores them, the newest trade carrying the score.
    {
        auto db = side();
        SQLite::Statement trades_of(db, "SELECT COUNT(*) FROM raw_transactions WHERE mint = ?1");
        trades_of.bind(1, kMint);
        ASSERT_TRUE(trades_of.executeStep());
        EXPECT_EQ(trades_of.getColumn(0).getInt64(), kTrades + 1);
        SQLite::Statement scored(db, "SELECT comprehensive_score FROM raw_transactions WHERE signature = ?1");
        scored.bind(1, "FrogTradeSig" + std::to_string(kTrades - 1));
        ASSERT_TRUE(scored.executeStep());
        EXPECT_DOUBLE_EQ(scored.getColumn(0).getDouble(), score);
        SQLite::Statement row(db, "SELECT name, symbol FROM tokens_metadata WHERE mint = ?1");
        row.bind(1, kMint);
        ASSERT_TRUE(row.executeStep());
        EXPECT_EQ(row.getColumn(0).getString(), "Frog Wif Hat");
        EXPECT_EQ(row.getColumn(1).getString(), "FROG");
    }

    // The radar's listing holds the record it announced.
    auto listed = finish(radar::get_cached_tokens(rt_));
    ASSERT_TRUE(listed.has_value()) << "get_cached_tokens never finished";
    ASSERT_TRUE(*listed) << listed->error();
    ASSERT_EQ((*listed)->size(), 1u);
    const auto& token = (*listed)->front();
    EXPECT_EQ(token.mint, kMint);
    EXPECT_EQ(token.symbol, "FROG");
    EXPECT_EQ(token.transaction_count, kTrades + 1);
    EXPECT_DOUBLE_EQ(token.comprehensive_score, score);

    // With the cache emptied, the listing rebuilds the token from the store.
    cache::clear_mem_cache();
    auto reloaded = finish(radar::get_cached_tokens(rt_));
    ASSERT_TRUE(reloaded.has_value()) << "get_cached_tokens never finished";
    ASSERT_TRUE(*reloaded) << reloaded->error();
    ASSERT_EQ((*reloaded)->size(), 1u);
    EXPECT_EQ((*reloaded)->front().mint, kMint);
    EXPECT_EQ((*reloaded)->front().name, "Frog Wif Hat");
    EXPECT_EQ((*reloaded)->front().transaction_count, kTrades + 1);
    EXPECT_GT((*reloaded)->front().comprehensive_score, 0.0);
}

TEST_F(RadarFeedIntegrationTest, TradesArrivingWhileTheRadarInitialisesAreInTheCacheItSends) {
    fakes_.helius().answer(FakeAnswer::json(vexarin::testing::asset_answer("Frog Wif Hat", "FROG")));
    fakes_.gateway(0).answer(
        FakeAnswer::document(R"({"name":"Frog Wif Hat","symbol":"FROG","image":"https://img.example/frog.png"})"));
    ASSERT_TRUE(feed_subscribed());
    const std::int64_t now_secs = core::now_millis() / 1000;
    feed_.send_text(0, creation_message(now_secs));
    ASSERT_TRUE(drive([] { return followed(kMint); })) << "the token was never followed";

    // An initialisation is under way: the trades are stored and announced
    // as trades, and their radar step waits.
    struct RadarPhaseReset {
        ~RadarPhaseReset() {
            runtime::held_radar_trades().end();
            (void)runtime::held_radar_trades().take_leftovers();
            radar_initialization_completed().store(false);
            live_update_loop_started().store(false);
        }
    } reset;
    runtime::radar_initialization_in_progress().store(true);
    constexpr int kHeld = 12;
    std::vector<std::string> trades;
    for (int i = 0; i < kHeld; ++i) trades.push_back(trade_message(i, now_secs));
    feed_.send_texts(0, std::move(trades));
    ASSERT_TRUE(drive([this] { return app_->named("transaction-update").size() == kHeld; }));
    ASSERT_TRUE(drive([] { return runtime::held_radar_trades().size() == kHeld; }));
    EXPECT_TRUE(token_updates(kMint).empty());
    {
        auto db = side();
        SQLite::Statement stored(db, "SELECT COUNT(*) FROM raw_transactions WHERE mint = ?1");
        stored.bind(1, kMint);
        ASSERT_TRUE(stored.executeStep());
        EXPECT_EQ(stored.getColumn(0).getInt64(), kHeld + 1);
    }

    // The radar's own start (its claim taken over from the test's flag) loads
    // the cache, takes the held trades and only then sends the whole cache.
    runtime::radar_initialization_in_progress().store(false);
    auto started = finish(start_radar_live_updates(app_->handle(), production_radar_start_services(rt_)));
    ASSERT_TRUE(started.has_value()) << "the start never finished";
    ASSERT_TRUE(*started) << started->error();
    EXPECT_FALSE(runtime::radar_initialization_in_progress().load());
    EXPECT_EQ(runtime::held_radar_trades().size(), 0u);
    EXPECT_TRUE(token_updates(kMint).empty()) << "held trades are announced with the whole cache";

    const auto syncs = app_->named("cache-radar-sync");
    ASSERT_FALSE(syncs.empty());
    const Json& tokens = syncs.back().payload["tokens"];
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].value("mint", ""), kMint);
    EXPECT_EQ(count_of(tokens[0]), kHeld + 1);
    EXPECT_DOUBLE_EQ(tokens[0].value("current_price", 0.0), trade_price(kHeld - 1));

    // After the start a trade goes straight to the radar again.
    feed_.send_text(0, trade_message(kHeld, now_secs));
    ASSERT_TRUE(drive([this] { return !token_updates(kMint).empty(); }));
    EXPECT_EQ(count_of(token_updates(kMint).back()), kHeld + 2);
}

}  // namespace
}  // namespace vexarin::radar::test
