// The figures a window keeps one trade at a time against the same figures
// summed at once from the store's list: equal bit for bit after every step of
// random feed traffic (late and equal times, replayed signatures, creations,
// oddly cased kinds, zeros, infinities, amounts beyond what a sum holds
// exactly), for windows so small that nearly every trade pushes the oldest
// out, and for the rebuild's whole record built from either. The candles a
// window keeps equal those built from the store's list.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cache/chart_data_processor.hpp"
#include "cache/exact_sum.hpp"
#include "cache/rebuild_stages.hpp"
#include "cache/trade_rows.hpp"
#include "cache/trade_tally.hpp"
#include "cache/token_metrics.hpp"
#include "cache/trade_window.hpp"
#include "indicators/scam_detection.hpp"
#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/trade_windows.hpp"
#include "model/token_json.hpp"
#include "support/temp_home.hpp"

namespace vexarin::cache {
namespace {

constexpr char kMint[] = "MintTally1";
constexpr double kInf = std::numeric_limits<double>::infinity();

// Comparing bit patterns is stricter than comparing values: 0.0 and -0.0 differ here, and a
// difference in the last place is not forgiven.
std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

double sum_of(std::initializer_list<double> values) {
    ExactSum s;
    for (double v : values) s.add(v);
    return s.value();
}

// Each sum against its exact value rounded once (worked out by hand).
TEST(ExactSumTest, RoundsTheExactTotalOnce) {
    // A NaN in expected asks for any NaN as the result; every other expected value is compared bit
    // for bit.
    struct Case {
        const char* name;
        std::initializer_list<double> values;
        double expected;
    };
    // Near 1.0 doubles are 2^-52 apart, so 1.0 + 2^-53 is a tie and goes to the even 1.0, while a
    // further 2^-58 tips it up to 1.0 + 2^-52. In the first cancelling case a plain double would
    // lose the 1.0 in 1e16 + 1.0 and end at 0. The bound at 2^68 applies to a single value, not to
    // the total: 2^68 - 2^15 and 2^15 are both held, and their sum is a finite 2^68.
    const Case cases[] = {
        {"nothing", {}, 0.0},
        {"a large value cancelled keeps the small one", {1e16, 1.0, -1e16}, 1.0},
        {"exactly half way rounds to even (down)", {1.0, 0x1p-53}, 1.0},
        {"exactly half way rounds to even (up)", {1.0 + 0x1p-52, 0x1p-53}, 1.0 + 0x1p-51},
        {"just above half way rounds up", {1.0, 0x1p-53, 0x1p-58}, 1.0 + 0x1p-52},
        {"0.1 + 0.2 is a tie too", {0.1, 0.2}, 0.1 + 0.2},
        {"negative totals", {-2.5, 0.25, -0.125}, -2.375},
        {"the smallest value held exactly", {0x1p-58, 0x1p-58}, 0x1p-57},
        {"below half a step counts nothing", {1.0, 0x1p-112}, 1.0},
        {"from 2^68 on a value is infinite", {0x1p68, -1.0}, kInf},
        {"the largest value held", {0x1p68 - 0x1p15, 0x1p15}, 0x1p68},
        {"an infinity of each sign", {kInf, -kInf}, std::nan("")},
        {"a NaN", {1.0, std::nan("")}, std::nan("")},
        {"minus infinity", {-kInf, 5.0}, -kInf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double got = sum_of(c.values);
        // A NaN may come back with another sign or payload than std::nan("") has, so its bits
        // can't be compared.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << got;
        } else {
            EXPECT_EQ(bits(got), bits(c.expected)) << got << " vs " << c.expected;
        }
    }
}

// Whatever was added and taken out before, the total is that of what is left.
TEST(ExactSumTest, TakingValuesOutLeavesTheSumOfTheRest) {
    // The seed is fixed, so a failing step comes back at the same place on the next run.
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> held;
    ExactSum running;
    for (int step = 0; step < 4000; ++step) {
        // About one step in three takes a value out. The check for an empty list must come first,
        // since the index below is a remainder by held.size().
        if (!held.empty() && rng() % 3 == 0) {
            const std::size_t at = rng() % held.size();
            // What is taken out is exactly a value that was added before, and held drops the same
            // one, so held stays the list of what running should contain.
            running.remove(held[at]);
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            // Exponents run from -60 to 59, so values some 36 decimal orders apart meet in one
            // sum, where a running total in a plain double would lose the small ones. All stay
            // below 2^68, so none counts as infinite.
            const double v = std::ldexp(uniform(rng), static_cast<int>(rng() % 120) - 60);
            running.add(v);
            held.push_back(v);
        }
        // The comparison sum is built from nothing, newest value first, so the check covers the
        // order of adding as well as the taking out.
        ExactSum fresh;
        for (auto it = held.rbegin(); it != held.rend(); ++it) fresh.add(*it);
        ASSERT_EQ(bits(running.value()), bits(fresh.value())) << "step " << step;
    }
}

// The order of the members matters: home is made first because opening db needs its path, and it
// is destroyed last, after the database in that directory is closed.
struct Store {
    vexarin::testing::TempHome home;
    database::Database db = [&] {
        auto opened = database::Database::open(home.path() / "vexarin.db");
        EXPECT_TRUE(opened) << opened.error();
        return std::move(*opened);
    }();
};

// Builds a window the way a restart would: stored rows go in through add_stored, and finish_load
// follows once the read is over, also when the store holds no trade yet. A read that fails is
// recorded as a test failure, but a window is still returned.
std::unique_ptr<TradeWindow> load(database::Database& db, std::size_t limit) {
    auto window = std::make_unique<TradeWindow>(limit);
    database::TradeWindowVisitor visitor;
    visitor.row = [&](std::size_t, const database::StoredTradeView& t) { window->add_stored(t); };
    visitor.failed = [](std::size_t, const std::string& error) { ADD_FAILURE() << error; };
    const std::vector<std::string> mints{kMint};
    EXPECT_TRUE(database::read_trade_windows(db, mints, limit, visitor));
    window->finish_load();
    return window;
}

void expect_same_figures(const TradeRows& from_window, const TradeRows& from_store) {
    const TallyFigures& w = from_window.figures();
    const TallyFigures& s = from_store.figures();
    EXPECT_EQ(w.trades, s.trades);
    // The names travel with the values so that a failure tells which figure differs. Sums are
    // compared by bits because a kept sum must round to the same double as one made at once.
    for (auto [name, a, b] : {std::tuple{"sol_total", w.sol_total, s.sol_total},
                              std::tuple{"sol_any_buy", w.sol_any_buy, s.sol_any_buy},
                              std::tuple{"sol_not_any_buy", w.sol_not_any_buy, s.sol_not_any_buy},
                              std::tuple{"sol_exact_buy", w.sol_exact_buy, s.sol_exact_buy},
                              std::tuple{"sol_exact_sell", w.sol_exact_sell, s.sol_exact_sell},
                              std::tuple{"price_sum", w.price_sum, s.price_sum},
                              std::tuple{"largest_trader_volume", w.largest_trader_volume, s.largest_trader_volume}}) {
        EXPECT_EQ(bits(a), bits(b)) << name << ": " << a << " vs " << b;
    }
    EXPECT_EQ(w.any_buy_count, s.any_buy_count);
    EXPECT_EQ(w.any_sell_count, s.any_sell_count);
    EXPECT_EQ(w.unique_traders, s.unique_traders);
    EXPECT_EQ(w.active_traders, s.active_traders);
    EXPECT_EQ(w.heavy_traders, s.heavy_traders);
    EXPECT_EQ(w.repeated_trades, s.repeated_trades);
    // The order in which balances are listed is not compared, just which values occur and how
    // often. The copy taken by value is what gets sorted.
    auto sorted = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(from_window.positive_balances()), sorted(from_store.positive_balances()));
    EXPECT_EQ(w.scam_counts_hold, s.scam_counts_hold);
    EXPECT_EQ(w.scam.wash_pairs, s.scam.wash_pairs);
    EXPECT_EQ(w.scam.wash_pairs_in_busiest_wallet, s.scam.wash_pairs_in_busiest_wallet);
    EXPECT_EQ(w.scam.spikes, s.scam.spikes);
    // The largest spike is compared just when there are spikes; with none, the two sides need not
    // agree on what the field holds.
    if (s.scam.spikes > 0) {
        EXPECT_EQ(bits(w.scam.largest_spike), bits(s.scam.largest_spike));
    }
    EXPECT_EQ(w.scam.identical_patterns, s.scam.identical_patterns);
    EXPECT_EQ(w.scam.identical_highest, s.scam.identical_highest);
}

// The analysis's own scores of the list, against those of the counts.
void expect_counts_score_as_the_analysis(const TradeRows& rows) {
    const TallyFigures& f = rows.figures();
    // Where the counts don't hold there is nothing to compare. The callers' counters make sure
    // that this way out isn't taken at nearly all steps.
    if (!f.scam_counts_hold) return;
    const std::span<const TradeRow> list(rows.rows);
    using indicators::StridedColumn;
    // The kind column is the flag byte of the row, tested against the exact bits: a trade of kind
    // "Buy" carries kAnyBuy alone, so it matches neither buy_bits nor sell_bits.
    const indicators::TradeColumns columns{.size = list.size(),
                                           .timestamp = StridedColumn<std::int64_t>::of(list, &TradeRow::timestamp_ms),
                                           .token_amount = StridedColumn<double>::of(list, &TradeRow::token_amount),
                                           .sol_amount = StridedColumn<double>::of(list, &TradeRow::sol_amount),
                                           .kind = StridedColumn<std::uint8_t>::of(list, &TradeRow::flags),
                                           .buy_bits = kExactBuy,
                                           .sell_bits = kExactSell};
    const auto detector = score_scam_detector();
    const auto ids = std::span<const std::uint32_t>(rows.traders.of_trade);
    const auto counted = detector.score_counts(f.scam, columns, ids, rows.traders.count);
    const auto analysed = detector.score_trades(columns, ids, rows.traders.count);
    EXPECT_EQ(bits(counted.wash_trading_score), bits(analysed.wash_trading_score));
    EXPECT_EQ(bits(counted.volume_spike_score), bits(analysed.volume_spike_score));
    EXPECT_EQ(bits(counted.coordinated_score), bits(analysed.coordinated_score));
    EXPECT_EQ(bits(counted.identical_amount_score), bits(analysed.identical_amount_score));
    EXPECT_EQ(counted.is_scam, analysed.is_scam);
}

// Makes random but repeatable trades from one seeded generator. Any added or removed draw shifts
// all later ones, and with them the counts that the test below expects.
class Traffic {
public:
    explicit Traffic(unsigned seed) : rng_(seed) {}
    // Both ends are included, so pick(0, 19) has twenty outcomes.
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // Amounts that repeat (so trader groups reach three and more), and the
    // values at the edges of an exact sum.
    double amount() {
        // Five outcomes in twenty are edge values, one each. Of the others a quarter are multiples
        // of 0.25 from 0.25 to 2.0, which repeat often, and the rest are spread over 1e-6 to 5.0.
        switch (pick(0, 19)) {
            case 0: return 0.0;
            case 1: return kInf;
            case 2: return 1e-30;  // below what a sum holds exactly
            case 3: return 1e25;   // counted as infinite
            case 4: return -static_cast<double>(pick(1, 50));
            default: return pick(0, 3) == 0 ? 0.25 * pick(1, 8) : std::uniform_real_distribution<double>(1e-6, 5.0)(rng_);
        }
    }

    model::RawTransaction next(std::int64_t& clock) {
        model::RawTransaction t;
        // Seven moves in ten advance the clock, two leave it so that the trade shares its time,
        // and one dates the trade up to 30 seconds back without moving the clock. With the clock
        // at 50,000 and a draw of 4,000, the late trade gets 46,000 and the next one still starts
        // from 50,000.
        const int move = pick(0, 9);
        if (move < 7) clock += pick(1, 2500);  // and equal times
        t.timestamp = move == 9 ? clock - pick(1, 30'000) : clock;  // late
        t.timestamp_ms = t.timestamp;
        // The counter keeps signatures unique even when the random four digits repeat, as in
        // "4821sig0" and "4821sig7".
        t.signature = std::to_string(pick(1000, 9999)) + "sig" + std::to_string(counter_++);
        t.mint = kMint;
        t.trader_public_key = "Trader" + std::to_string(pick(0, 9));
        static const char* kinds[] = {"buy", "sell", "buy", "sell", "buy", "create", "Buy", "SELL", "transfer"};
        t.tx_type = kinds[pick(0, 8)];
        t.token_amount = pick(0, 2) == 0 ? 1e6 * pick(1, 4) : amount() * 1e6;
        t.sol_amount = amount();
        // About one price in 31 is infinite; the others take one of 101 steps between 2.8e-8 and
        // 8.4e-8.
        t.price = pick(0, 30) == 0 ? kInf : 2.8e-8 * (1.0 + pick(0, 100) / 50.0);
        t.market_cap_sol = 30.0;
        t.v_tokens_in_bonding_curve = 1e9;
        t.v_sol_in_bonding_curve = 30.0;
        t.pool = "pump";
        // Remembered before the caller may replace it with an older signature, so some_signature
        // can later return one that no stored trade has, or one whose trade has left the window.
        sent_.push_back(t.signature);
        return t;
    }
    // Needs at least one trade made before, as the upper bound would otherwise be -1. The test
    // keeps to this by asking from step 1 on, since step 0 always makes a trade.
    const std::string& some_signature() { return sent_[static_cast<std::size_t>(pick(0, static_cast<int>(sent_.size()) - 1))]; }

private:
    std::mt19937 rng_;
    std::vector<std::string> sent_;
    int counter_ = 0;
};

TEST(TradeTallyTest, WindowKeptOneTradeAtATimeEqualsTheStoresListSummedAtOnce) {
    for (std::size_t limit : {std::size_t{1}, std::size_t{3}, std::size_t{40}, std::size_t{200}}) {
        SCOPED_TRACE(::testing::Message() << "limit " << limit);
        Store store;
        Traffic traffic(static_cast<unsigned>(limit * 31 + 5));
        std::int64_t clock = 1'700'000'000'000;
        auto window = load(store.db, limit);
        model::TokenMetadata metadata;
        metadata.mint = kMint;
        metadata.total_supply = 1e9;
        RebuildContext context;
        context.sol_usd_price = 150.0;
        context.timeframe_seconds = 60;
        TradeRows from_window, from_store;
        // These counters guard against a test that passes because its comparisons were skipped;
        // their lower bounds are checked after the steps.
        int compared = 0;
        int scored_by_counts = 0;
        int candles_kept = 0;
        for (int step = 0; step < 600; ++step) {
            // Of twenty outcomes, 0 sets a score, 1 reloads the window, 2 replays an old
            // signature, and the rest add a new trade.
            const int action = traffic.pick(0, 19);
            if (action == 0 && step > 0) {
                const std::string signature = traffic.some_signature();
                // The score goes to the store and to the window alike; given to one alone, the two
                // lists would differ from here on.
                ASSERT_TRUE(database::update_transaction_score(store.db, signature, 12.5));
                window->set_score(signature, 12.5);
            } else if (action == 1 && step > 0) {
                window = load(store.db, limit);  // dropped and read again
            } else {
                model::RawTransaction trade = traffic.next(clock);
                if (action == 2 && step > 0) trade.signature = traffic.some_signature();  // replayed
                // A trade the store doesn't take must not reach the window either, or the window
                // would hold a trade its list lacks.
                if (!database::insert_raw_transaction(store.db, trade)) continue;
                window->add(trade);
            }
            // A window may stop being valid after a change; its figures are then not read, and it
            // is loaded again from the store. If that doesn't help, the step goes uncompared.
            if (!window->valid()) window = load(store.db, limit);
            if (!window->valid()) continue;
            auto stored = database::get_recent_transactions_by_mint(store.db, kMint, limit, true);
            ASSERT_TRUE(stored) << stored.error();
            // Both row objects are reused from step to step, so anything left over from an earlier
            // list would show up as a difference.
            window->read_rows(from_window, context.timeframe_seconds);
            fill_trade_rows(*stored, from_store);
            SCOPED_TRACE(::testing::Message() << "step " << step);
            expect_same_figures(from_window, from_store);
            expect_counts_score_as_the_analysis(from_window);
            // The explosion score walked in place, against the list put in time order first.
            const std::span<const TradeRow> listed(from_store.rows);
            const std::optional<double> in_place = calculate_explosion_score_newest_first(listed);
            ASSERT_TRUE(in_place.has_value());
            EXPECT_EQ(bits(*in_place), bits(calculate_explosion_score_ordered(charts::oldest_first(listed))));
            // The window doesn't have its candles ready at every step; candles_known tells whether
            // they may be compared.
            if (from_window.candles_known) {
                ++candles_kept;
                EXPECT_EQ(from_window.candles,
                          charts::ChartDataProcessor::calculate_ohlcv_dynamic(*stored, context.timeframe_seconds));
            }
            // Adds 1 when the counts hold and there is a wash pair, so steps where both sides
            // merely score nothing don't count.
            scored_by_counts += from_window.figures().scam_counts_hold && from_window.figures().scam.wash_pairs > 0;
            // No trade is dated after clock, so now is at least a second later than the newest
            // one.
            context.now_ms = clock + 1000;
            EXPECT_EQ(model::to_json_text(build_token_record(kMint, metadata, from_window, context)),
                      model::to_json_text(build_token_record(kMint, metadata, from_store, context)));
            // The helpers use checks that don't stop the test, so it ends here at the first
            // differing step instead of repeating the same mismatch for hundreds more.
            if (HasFailure()) return;
            ++compared;
        }
        EXPECT_GT(compared, 470);
        // Larger windows of this traffic mostly hold a wallet's two trades at
        // one time, which the counts leave to the analysis.
        if (limit >= 40) {
            EXPECT_GT(candles_kept, 300);
        }
        if (limit == 40) {
            EXPECT_GT(scored_by_counts, 50);
        }
    }
}

// Many wallets inside one second, equal times among them: the counts' scores
// walk the coordination windows as the analysis does, whether the list
// comes newest first or in another order.
TEST(TradeTallyTest, CoordinationWindowsScoreAsTheAnalysis) {
    for (const bool shuffled : {false, true}) {
        SCOPED_TRACE(shuffled ? "shuffled" : "newest first");
        std::vector<model::RawTransaction> trades;
        // Trades go in pairs 90 ms apart, so one second spans 12 times and 24 trades, all of
        // different wallets because a wallet returns after 25. The last pair is at 29 * 90 = 2610
        // ms.
        for (int i = 0; i < 60; ++i) {
            model::RawTransaction t;
            t.signature = "coord" + std::to_string(i);
            t.trader_public_key = "Wallet" + std::to_string(i % 25);
            t.tx_type = i % 3 == 0 ? "sell" : "buy";
            t.token_amount = 1000.0 + i;
            t.sol_amount = 0.5;
            t.price = 1e-8;
            t.timestamp = t.timestamp_ms = 1'700'000'000'000 + (i / 2) * 90;  // pairs at one time
            trades.push_back(t);
        }
        std::reverse(trades.begin(), trades.end());
        // After the reversal, position 3 holds trade 56 at 2520 ms and position 40 holds trade 19
        // at 810 ms; swapping them breaks the newest-first order.
        if (shuffled) std::swap(trades[3], trades[40]);
        TradeRows rows;
        fill_trade_rows(trades, rows);
        const std::span<const TradeRow> list(rows.rows);
        using indicators::StridedColumn;
        const indicators::TradeColumns columns{.size = list.size(),
                                               .timestamp = StridedColumn<std::int64_t>::of(list, &TradeRow::timestamp_ms),
                                               .token_amount = StridedColumn<double>::of(list, &TradeRow::token_amount),
                                               .sol_amount = StridedColumn<double>::of(list, &TradeRow::sol_amount),
                                               .kind = StridedColumn<std::uint8_t>::of(list, &TradeRow::flags),
                                               .buy_bits = kExactBuy,
                                               .sell_bits = kExactSell};
        const auto detector = score_scam_detector();
        const auto ids = std::span<const std::uint32_t>(rows.traders.of_trade);
        const auto counted = detector.score_counts(rows.figures().scam, columns, ids, rows.traders.count);
        const auto analysed = detector.score_trades(columns, ids, rows.traders.count);
        // Without this, two scores of zero would agree and prove nothing.
        EXPECT_GT(analysed.coordinated_score, 0.0);
        EXPECT_EQ(bits(counted.coordinated_score), bits(analysed.coordinated_score));
    }
}

// A trader's balance starts again at its creation; once the creation leaves
// the window, the trades after it are all that count.
TEST(TradeTallyTest, BalanceFollowsTheNewestCreationInTheWindow) {
    TradeTally tally;
    // All trades belong to one trader, so the balance and the trader count below follow from the
    // kinds, the amounts and their order alone.
    auto trade = [](std::uint8_t flags, double tokens) {
        return TallyTrade{.trader = 3, .flags = flags, .token_amount = tokens, .sol_amount = 1.0, .price = 1.0};
    };
    const TallyTrade buy = trade(kAnyBuy | kExactBuy, 5.0);
    const TallyTrade create = trade(kAnyCreate, 100.0);
    const TallyTrade sell = trade(kAnySell | kExactSell, 30.0);
    std::vector<double> balances;
    // The buy brings 5, the creation starts again at 100 and the sell takes 30, which leaves 70
    // and not 75.
    tally.append(buy);
    tally.append(create);
    tally.append(sell);
    tally.positive_balances(balances);
    EXPECT_EQ(balances, std::vector<double>{70.0});
    // The caller hands back the trade that leaves, and it must be the oldest one still held, so
    // trades are popped in the order they were appended.
    tally.pop_oldest(buy);  // before the creation: no change
    tally.positive_balances(balances);
    EXPECT_EQ(balances, std::vector<double>{70.0});
    tally.pop_oldest(create);  // the sell alone is left
    tally.positive_balances(balances);
    // The sell alone makes -30, which is not a positive balance, so nothing is listed; the trader
    // is still counted, because a trade of theirs remains.
    EXPECT_TRUE(balances.empty());
    EXPECT_EQ(tally.figures().unique_traders, 1u);
    tally.pop_oldest(sell);
    EXPECT_EQ(tally.figures().unique_traders, 0u);
}

}  // namespace
}  // namespace vexarin::cache
