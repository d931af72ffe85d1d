// The rows every rebuild stage reads, from a trade window and from a list as
// the store reads it: the same rows bit for bit (times, amounts, prices,
// scores present or not, kinds with their texts, traders with their texts,
// the newest trade's curve), hence the same record and score, for lists with
// odd and mixed-case kinds, equal times, unscored trades, wallets named like
// a kind, and windows that trim and compact their texts.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cache/chart_data_processor.hpp"
#include "cache/comprehensive_score_evaluation.hpp"
#include "cache/rebuild_stages.hpp"
#include "cache/trade_rows.hpp"
#include "cache/trade_window.hpp"

namespace vexarin::cache {
namespace {

constexpr std::int64_t kStart = 1'700'000'000'000;
constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

TEST(TradeRowsTest, KindFlagsSayWhatEachStageTests) {
    struct Case {
        std::string_view kind;
        std::uint8_t flags;
    };
    const std::vector<Case> cases = {
        {"buy", kExactBuy | kAnyBuy},
        {"sell", kExactSell | kAnySell},
        {"Buy", kAnyBuy},
        {"SELL", kAnySell},
        {"create", kAnyCreate},
        {"CREATE", kAnyCreate},
        {"buy ", 0},
        {"migrate", 0},
        {"", 0},
        {"bu", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(kind_flags(c.kind), c.flags) << "'" << c.kind << "'";
}

struct Traffic {
    std::mt19937_64 rng;
    std::int64_t clock = kStart;
    int sequence = 0;
    std::vector<std::string> kinds;

    Traffic(std::uint64_t seed, std::vector<std::string> kinds_used) : rng(seed), kinds(std::move(kinds_used)) {}

    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(rng); }

    model::RawTransaction next(int wallets) {
        model::RawTransaction t;
        std::string head(4, '1');  // signatures differ in their first four characters, as real ones do
        for (int n = sequence++, i = 0; i < 4; ++i, n /= 58) {
            head[static_cast<std::size_t>(i)] = kBase58[static_cast<std::size_t>(n % 58)];
        }
        t.signature = head + "rowsig";
        t.mint = "MintRows1";
        const int w = pick(wallets);
        t.trader_public_key = w == 0 ? std::string("sell") : "Wallet" + std::to_string(w) + std::string(30, 'z');
        t.tx_type = kinds[static_cast<std::size_t>(pick(static_cast<int>(kinds.size())))];
        t.token_amount = 1000.0 * (1 + pick(3));
        t.sol_amount = 0.25 * (1 + pick(5));
        t.price = 1e-6 * (1.0 + 0.003 * pick(40));
        t.v_tokens_in_bonding_curve = 1e9 - 1e3 * sequence;
        t.v_sol_in_bonding_curve = 30.0 + 0.01 * sequence;
        t.market_cap_sol = sequence % 5 == 0 ? 0.0 : 28.0 + 0.1 * sequence;  // now and then none
        clock += pick(3) == 0 ? 0 : 900;  // equal times now and then
        t.timestamp = clock;
        t.timestamp_ms = clock;
        if (pick(3) == 0) t.comprehensive_score = 0.5 * pick(100);
        return t;
    }
};

void expect_same_rows(const TradeRows& got, const TradeRows& want) {
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got.traders.of_trade, want.traders.of_trade);
    EXPECT_EQ(got.traders.count, want.traders.count);
    EXPECT_EQ(bits(got.newest_v_tokens_in_bonding_curve), bits(want.newest_v_tokens_in_bonding_curve));
    EXPECT_EQ(bits(got.newest_v_sol_in_bonding_curve), bits(want.newest_v_sol_in_bonding_curve));
    EXPECT_EQ(bits(got.newest_market_cap_sol), bits(want.newest_market_cap_sol));
    for (std::size_t i = 0; i < want.size(); ++i) {
        const TradeRow& g = got.rows[i];
        const TradeRow& w = want.rows[i];
        EXPECT_EQ(g.timestamp_ms, w.timestamp_ms) << i;
        EXPECT_EQ(bits(g.token_amount), bits(w.token_amount)) << i;
        EXPECT_EQ(bits(g.sol_amount), bits(w.sol_amount)) << i;
        EXPECT_EQ(bits(g.price), bits(w.price)) << i;
        EXPECT_EQ(g.has_score, w.has_score) << i;
        if (w.has_score) {
            EXPECT_EQ(bits(g.score), bits(w.score)) << i;
        }
        EXPECT_EQ(g.flags, w.flags) << i;
        EXPECT_EQ(got.kind_text(g), want.kind_text(w)) << i;
        EXPECT_EQ(got.trader_text(got.traders.of_trade[i]), want.trader_text(want.traders.of_trade[i])) << i;
    }
}

// Rows read from the window equal the rows of its list as the store reads it
// (trade_window_test holds that list to the store), and every stage gives
// the same from either: the record in transaction mode and with candles, and
// the score's steps.
TEST(TradeRowsTest, WindowRowsAreTheRowsOfTheStoredList) {
    struct Case {
        const char* name;
        std::size_t limit;
        int wallets;
        int trades;
        std::vector<std::string> kinds;
    };
    const std::vector<Case> cases = {
        {"plain buys and sells", 500, 30, 300, {"buy", "buy", "sell"}},
        {"mixed-case and odd kinds", 500, 12, 300, {"buy", "sell", "Buy", "SELL", "create", "migrate", "buy "}},
        {"trimmed window, texts compacted", 60, 400, 700, {"buy", "sell", "create"}},
        {"one trader", 100, 1, 80, {"buy", "sell"}},
        {"a single trade", 10, 3, 1, {"buy"}},
    };
    model::TokenMetadata metadata;
    metadata.mint = "MintRows1";
    metadata.total_supply = 1e9;
    metadata.dev_initial_buy = 2e7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Traffic traffic(17, c.kinds);
        TradeWindow window(c.limit);
        window.finish_load();
        std::vector<model::RawTransaction> listed;
        TradeRows from_window, from_list;
        int checked = 0;
        for (int step = 0; step < c.trades; ++step) {
            model::RawTransaction trade = traffic.next(c.wallets);
            window.add(trade);
            if (traffic.pick(4) == 0) window.set_score(trade.signature, 0.125 * step);
            ASSERT_TRUE(window.valid());
            if (step % 9 != 0 && step + 1 != c.trades) continue;
            window.copy_newest_first(listed);
            window.read_rows(from_window);
            fill_trade_rows(listed, from_list);
            ASSERT_NO_FATAL_FAILURE(expect_same_rows(from_window, from_list)) << "step " << step;
            for (const std::uint64_t timeframe : {0, 5}) {
                RebuildContext context;
                context.now_ms = traffic.clock + 20'000;
                context.timeframe_seconds = timeframe;
                ASSERT_EQ(build_token_record(metadata.mint, metadata, from_window, context),
                          build_token_record(metadata.mint, metadata, listed, context))
                    << "step " << step << " timeframe " << timeframe;
            }
            model::LiveTokenData record;
            const auto a = scoring::evaluate_score(metadata.mint, record, from_window, traffic.clock);
            const auto b = scoring::evaluate_score(metadata.mint, record, listed, traffic.clock);
            EXPECT_EQ(bits(a.score), bits(b.score));
            EXPECT_EQ(bits(a.scam_part), bits(b.scam_part));
            EXPECT_EQ(a.measured.unique_traders, b.measured.unique_traders);
            EXPECT_EQ(a.measured.repeated_trades, b.measured.repeated_trades);
            ++checked;
        }
        EXPECT_GT(checked, 0);
    }
}

// A window that was emptied or never held a trade gives no rows and no
// curve, even after rows of an earlier, larger list.
TEST(TradeRowsTest, EmptyWindowGivesNoRows) {
    TradeWindow window(10);
    window.finish_load();
    TradeRows rows;
    Traffic traffic(3, {"buy"});
    std::vector<model::RawTransaction> some;
    for (int i = 0; i < 5; ++i) some.push_back(traffic.next(3));
    fill_trade_rows(some, rows);
    window.read_rows(rows);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(rows.traders.count, 0u);
    EXPECT_EQ(rows.newest_market_cap_sol, 0.0);
    model::TokenMetadata metadata;
    metadata.mint = "MintRows1";
    RebuildContext context;
    context.now_ms = kStart;
    EXPECT_EQ(build_token_record(metadata.mint, metadata, rows, context),
              build_token_record(metadata.mint, metadata, std::vector<model::RawTransaction>{}, context));
}

// A stored score is carried as it is: none stays none, a NaN stays a NaN
// (candles take the score of their last trade).
TEST(TradeRowsTest, ScoresKeepTheirPresence) {
    struct Case {
        const char* name;
        std::optional<double> score;
    };
    const std::vector<Case> cases = {{"none", std::nullopt},
                                     {"zero", 0.0},
                                     {"a value", 42.5},
                                     {"not a number", std::numeric_limits<double>::quiet_NaN()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::RawTransaction t;
        t.tx_type = "buy";
        t.trader_public_key = "WalletScore";
        t.price = 1e-6;
        t.sol_amount = 1.0;
        t.timestamp = t.timestamp_ms = kStart;
        t.comprehensive_score = c.score;
        const std::vector<model::RawTransaction> list{t};
        TradeRows rows;
        fill_trade_rows(list, rows);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.rows[0].has_score, c.score.has_value());
        const auto candles = charts::ChartDataProcessor::calculate_ohlcv_dynamic(list, 5);
        ASSERT_EQ(candles.size(), 1u);
        ASSERT_EQ(candles[0].comprehensive_score.has_value(), c.score.has_value());
        if (c.score) {
            EXPECT_EQ(bits(*candles[0].comprehensive_score), bits(*c.score));
        }
    }
}

}  // namespace
}  // namespace vexarin::cache
