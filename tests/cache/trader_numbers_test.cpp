// Traders numbered once per rebuild: from their texts, or from a trade
// window's interned texts without reading them. Both must give the same
// numbers (first sight along the newest-first list), and a record built with
// either must equal the record built from the texts alone, bit for bit:
// windows that trim, compact their texts and hold the same wallets under
// other ids, wallets whose text is also a trade kind, equal balances and
// repeated amounts.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cache/rebuild_stages.hpp"
#include "cache/token_metrics.hpp"
#include "cache/trade_window.hpp"
#include "cache/trader_numbers.hpp"

namespace vexarin::cache {
namespace {

constexpr std::int64_t kNow = 1'700'000'600'000;

TraderNumbers by_text(const std::vector<model::RawTransaction>& trades) {
    TraderNumbers n;
    number_traders(trades, n);
    return n;
}

TEST(TraderNumbersTest, FirstSightAlongTheListFromTextsAndFromIds) {
    struct Case {
        const char* name;
        std::vector<std::string> traders;  // newest first
        std::vector<std::uint32_t> ids;    // the same traders as interned ids
        std::uint32_t bound;
        std::vector<std::uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}, 0, {}},
        {"one wallet", {"A", "A", "A"}, {7, 7, 7}, 8, {0, 0, 0}},
        {"numbered by first sight, not by id or text", {"Z", "B", "Z", "A", "B"}, {9, 2, 9, 0, 2}, 10, {0, 1, 0, 2, 1}},
        {"sparse ids far apart", {"x", "y", "x"}, {1'000'000, 3, 1'000'000}, 1'000'001, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<model::RawTransaction> trades(c.traders.size());
        for (std::size_t i = 0; i < trades.size(); ++i) trades[i].trader_public_key = c.traders[i];
        const TraderNumbers texts = by_text(trades);
        EXPECT_EQ(texts.of_trade, c.expected);
        TraderNumbers ids;
        ids.of_trade = c.ids;
        number_traders(ids.of_trade, c.bound, ids);  // in place, as a window does
        EXPECT_EQ(ids.of_trade, c.expected);
        EXPECT_EQ(ids.count, texts.count);
    }
    // Numbers from an earlier, larger list must not leak into the next one.
    TraderNumbers again;
    const std::vector<std::uint32_t> ids{1'000'000, 3};
    number_traders(ids, 1'000'001, again);
    EXPECT_EQ(again.of_trade, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(again.count, 2u);
}

constexpr std::string_view kBase58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

struct Traffic {
    std::mt19937_64 rng;
    std::int64_t clock = 1'700'000'000'000;
    int sequence = 0;

    explicit Traffic(std::uint64_t seed) : rng(seed) {}

    // Few amounts, so that balances tie and amounts repeat; wallets drawn
    // from `wallets`, one of them named like a trade kind.
    model::RawTransaction next(int wallets) {
        std::uniform_int_distribution<int> wallet(0, wallets - 1);
        std::uniform_int_distribution<int> pick(0, 9);
        model::RawTransaction t;
        // Signatures differ in their first four characters, as real ones
        // do: the window orders equal times by those.
        std::string head(4, '1');
        for (int n = sequence++, i = 0; i < 4; ++i, n /= 58) {
            head[static_cast<std::size_t>(i)] = kBase58[static_cast<std::size_t>(n % 58)];
        }
        t.signature = head + "sig";
        t.mint = "MintNumbers1";
        const int w = wallet(rng);
        t.trader_public_key = w == 0 ? std::string("buy") : "Wallet" + std::to_string(w) + std::string(34, 'x');
        const int kind = pick(rng);
        t.tx_type = kind < 6 ? "buy" : kind < 9 ? "sell" : "create";
        t.token_amount = 1000.0 * (1 + pick(rng) % 3);
        t.sol_amount = 0.5 * (1 + pick(rng) % 4);
        t.price = 1e-6 * (1.0 + 0.01 * pick(rng));
        t.v_tokens_in_bonding_curve = 1e9;
        t.v_sol_in_bonding_curve = 30.0;
        t.market_cap_sol = 30.0;
        clock += pick(rng) < 2 ? 0 : 700;  // equal times now and then
        t.timestamp = clock;
        t.timestamp_ms = clock;
        return t;
    }
};

model::TokenMetadata metadata() {
    model::TokenMetadata m;
    m.mint = "MintNumbers1";
    m.name = "Numbers";
    m.total_supply = 1e9;
    return m;
}

// Two windows over overlapping wallets (so one wallet has different ids in
// each), small enough to trim and compact their texts: after every trade the
// window's numbers equal the texts' numbers, and the records agree.
TEST(TraderNumbersTest, WindowNumbersGiveTheRecordOfTheTexts) {
    struct Case {
        std::size_t limit;
        int wallets;
    };
    const std::vector<Case> cases = {{40, 200}, {300, 25}};
    Traffic traffic(5);
    RebuildContext context;
    context.now_ms = kNow;
    context.timeframe_seconds = 5;
    const model::TokenMetadata m = metadata();
    for (const Case& c : cases) {
        TradeWindow first(c.limit), second(c.limit);
        first.finish_load();
        second.finish_load();
        std::vector<model::RawTransaction> listed;
        TraderNumbers numbers;
        TradeRows rows;
        int checked = 0;
        for (int step = 0; step < 600; ++step) {
            TradeWindow& window = step % 3 == 0 ? second : first;
            window.add(traffic.next(c.wallets));
            ASSERT_TRUE(window.valid());
            if (step % 7 != 0) continue;
            window.copy_newest_first(listed, &numbers);
            window.read_rows(rows);
            const TraderNumbers texts = by_text(listed);
            ASSERT_EQ(numbers.of_trade, texts.of_trade) << "step " << step;
            ASSERT_EQ(numbers.count, texts.count) << "step " << step;
            ASSERT_EQ(rows.traders.of_trade, texts.of_trade) << "step " << step;
            ASSERT_EQ(rows.traders.count, texts.count) << "step " << step;
            for (std::size_t i = 0; i < listed.size(); ++i) {
                ASSERT_EQ(rows.trader_text(rows.traders.of_trade[i]), listed[i].trader_public_key) << i;
            }
            EXPECT_EQ(calculate_holder_figures(rows, m.total_supply).top_holders_ratio,
                      calculate_holder_figures(listed, m.total_supply).top_holders_ratio);
            ASSERT_EQ(build_token_record(m.mint, m, rows, context), build_token_record(m.mint, m, listed, context))
                << "step " << step;
            ++checked;
        }
        EXPECT_GT(checked, 80);
    }
}

}  // namespace
}  // namespace vexarin::cache
