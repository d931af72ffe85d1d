// A token's trade window against the store it mirrors: after random inserts
// (out of order, equal times, replayed signatures that move), score writes
// and trims, the window lists exactly what the store's newest-first read
// gives, or says it can no longer tell.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache/bounded_token_map.hpp"
#include "cache/trade_window.hpp"
#include "database/database.hpp"
#include "database/raw_transaction_store.hpp"
#include "database/trade_windows.hpp"
#include "support/temp_home.hpp"

namespace vexarin::cache {
namespace {

constexpr char kMint[] = "MintWindow1";

struct Store {
    vexarin::testing::TempHome home;
    database::Database db = [&] {
        auto opened = database::Database::open(home.path() / "vexarin.db");
        EXPECT_TRUE(opened) << opened.error();
        return std::move(*opened);
    }();
};

std::unique_ptr<TradeWindow> load(database::Database& db, std::size_t limit) {
    auto window = std::make_unique<TradeWindow>(limit);
    database::TradeWindowVisitor visitor;
    visitor.row = [&](std::size_t, const database::StoredTradeView& t) { window->add_stored(t); };
    visitor.failed = [](std::size_t, const std::string& error) { ADD_FAILURE() << error; };
    const std::vector<std::string> mints{kMint};
    auto read = database::read_trade_windows(db, mints, limit, visitor);
    EXPECT_TRUE(read) << read.error();
    window->finish_load();
    return window;
}

// The columns the rebuild reads, bit for bit (NaN never reaches the store);
// the bonding curve and market cap of the newest trade.
void expect_same_lists(const std::vector<model::RawTransaction>& window, const std::vector<model::RawTransaction>& store,
                       int step) {
    ASSERT_EQ(window.size(), store.size()) << "step " << step;
    auto bits = [](double d) { return std::bit_cast<std::uint64_t>(d); };
    for (std::size_t i = 0; i < store.size(); ++i) {
        const auto& w = window[i];
        const auto& s = store[i];
        SCOPED_TRACE(::testing::Message() << "step " << step << " row " << i << " " << s.signature);
        EXPECT_EQ(w.trader_public_key, s.trader_public_key);
        EXPECT_EQ(w.tx_type, s.tx_type);
        EXPECT_EQ(w.timestamp, s.timestamp);
        EXPECT_EQ(w.timestamp_ms, s.timestamp_ms);
        EXPECT_EQ(bits(w.token_amount), bits(s.token_amount));
        EXPECT_EQ(bits(w.sol_amount), bits(s.sol_amount));
        EXPECT_EQ(bits(w.price), bits(s.price));
        if (i == 0) {  // the rebuild reads these of the newest trade only
            EXPECT_EQ(bits(w.v_tokens_in_bonding_curve), bits(s.v_tokens_in_bonding_curve));
            EXPECT_EQ(bits(w.v_sol_in_bonding_curve), bits(s.v_sol_in_bonding_curve));
            EXPECT_EQ(bits(w.market_cap_sol), bits(s.market_cap_sol));
        }
        ASSERT_EQ(w.comprehensive_score.has_value(), s.comprehensive_score.has_value());
        if (s.comprehensive_score) {
            EXPECT_EQ(bits(*w.comprehensive_score), bits(*s.comprehensive_score));
        }
    }
}

class RandomTrades {
public:
    explicit RandomTrades(unsigned seed) : rng_(seed) {}

    model::RawTransaction next(std::int64_t& clock) {
        model::RawTransaction t;
        // Mostly forward in time; equal times and late arrivals on purpose.
        const int move = pick(0, 9);
        if (move < 6) clock += pick(1, 3000);
        const std::int64_t at = move == 9 ? clock - pick(1, 20'000) : clock;
        t.signature = signature();
        t.mint = kMint;
        t.trader_public_key = "Trader" + std::to_string(pick(0, 7)) + std::string(36, 'x');
        static const char* kinds[] = {"buy", "sell", "buy", "sell", "create", "BUY"};
        t.tx_type = kinds[pick(0, 5)];
        t.token_amount = number();
        t.sol_amount = number();
        t.v_tokens_in_bonding_curve = number();
        t.v_sol_in_bonding_curve = number();
        t.price = number();
        t.market_cap_sol = number();
        t.pool = "pump";
        t.timestamp = at;
        t.timestamp_ms = at + 7;  // not what the store keeps: readers copy `timestamp`
        if (pick(0, 4) == 0) t.comprehensive_score = pick(0, 3) == 0 ? std::nan("") : number();
        signatures_.push_back(t.signature);
        return t;
    }
    const std::string& some_signature() { return signatures_[static_cast<std::size_t>(pick(0, static_cast<int>(signatures_.size()) - 1))]; }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    double number() {
        switch (pick(0, 6)) {
            case 0: return -0.0;  // the store gives it back as 0.0
            case 1: return static_cast<double>(pick(0, 1000));
            case 2: return std::numeric_limits<double>::infinity();
            default: return std::uniform_real_distribution<double>(-1e6, 1e9)(rng_);
        }
    }

private:
    std::string signature() {
        // Some signatures share their first eight characters: ties the window
        // cannot order by itself. The others differ in their first four, as
        // real ones mostly do (base58 text of random bytes).
        static constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
        std::string head = "SAMEHEAD";
        if (pick(0, 9) != 0) {
            // Distinct numbers, distinct first four characters (58^4 > 10^7).
            int n = pick(1000000, 9999999);
            for (std::size_t i = 4; i-- > 0; n /= 58) head[i] = kAlphabet[static_cast<std::size_t>(n % 58)];
        }
        return head + std::to_string(counter_++) + std::string(60, 'q');
    }
    std::mt19937 rng_;
    std::vector<std::string> signatures_;
    int counter_ = 0;
};

// Random feed traffic for one token against the store, for several window
// sizes (the smallest ones trim on nearly every trade).
TEST(TradeWindowTest, MirrorsTheStoresNewestFirstReadThroughRandomTraffic) {
    for (std::size_t limit : {std::size_t{1}, std::size_t{4}, std::size_t{25}, std::size_t{5000}}) {
        SCOPED_TRACE(::testing::Message() << "limit " << limit);
        Store store;
        RandomTrades random(static_cast<unsigned>(limit * 7919));
        std::int64_t clock = 1'700'000'000'000;
        auto window = load(store.db, limit);
        int compared = 0;
        int reloads = 0;
        std::vector<model::RawTransaction> listed;
        for (int step = 0; step < 400; ++step) {
            const int action = random.pick(0, 9);
            if (action == 0 && step > 0) {
                // The score the radar writes into a stored trade.
                const std::string signature = random.some_signature();
                const double score = random.number();
                ASSERT_TRUE(database::update_transaction_score(store.db, signature, score));
                window->set_score(signature, score);
            } else {
                model::RawTransaction trade = random.next(clock);
                if (action == 1 && step > 0) {
                    // A replayed signature: the store replaces the row, which may move.
                    trade.signature = random.some_signature();
                }
                if (!database::insert_raw_transaction(store.db, trade)) continue;
                window->add(trade);
            }
            if (!window->valid()) {
                ++reloads;
                window = load(store.db, limit);
                if (!window->valid()) continue;
            }
            auto stored = database::get_recent_transactions_by_mint(store.db, kMint, limit, true);
            ASSERT_TRUE(stored) << stored.error();
            window->copy_newest_first(listed);
            expect_same_lists(listed, *stored, step);
            if (HasFailure()) return;
            ++compared;
        }
        EXPECT_GT(compared, 300);
        EXPECT_LT(reloads, 80);
    }
}

// A record holds a trade's time, trader and kind in one word, its signature
// as a head and a hash, and a missing score as a NaN. Each case, fed trade by
// trade and read whole from the store, lists what the store lists, or the
// window says it cannot (beyond what a record can name, or a tie it cannot
// order).
TEST(TradeWindowTest, CompactRecordsListWhatTheStoreListsOrSaySo) {
    constexpr std::int64_t kEdge = std::int64_t{1} << 43;
    constexpr std::int64_t kAt = 1'700'000'000'000;
    struct Spec {
        std::string signature;
        std::int64_t time;
        std::string kind = "buy";
        std::optional<double> score = std::nullopt;
        std::string trader = "TraderA";
    };
    struct Case {
        const char* name;
        std::vector<Spec> trades;
        bool valid;
    };
    std::vector<Spec> sixteen_kinds, seventeen_kinds;
    for (int k = 0; k < 17; ++k) {
        Spec spec{"Kind" + std::to_string(k), kAt + k, "kind" + std::to_string(k)};
        if (k < 16) sixteen_kinds.push_back(spec);
        seventeen_kinds.push_back(spec);
    }
    const Case cases[] = {
        {"no score, a score of 0 and of -0",
         {{"SigNone", kAt}, {"SigZero", kAt + 1, "sell", 0.0}, {"SigMinusZero", kAt + 2, "buy", -0.0}, {"SigNaN", kAt + 3, "buy", std::nan("")}},
         true},
        {"the earliest and latest times a record holds", {{"SigLow", -kEdge}, {"SigHigh", kEdge - 1}, {"SigZero", 0}}, true},
        {"a time past the latest", {{"SigHigh", kEdge}}, false},
        {"a time before the earliest", {{"SigLow", -kEdge - 1}}, false},
        {"sixteen kinds", sixteen_kinds, true},
        {"a seventeenth kind", seventeen_kinds, false},
        {"equal times told apart by the signature's first bytes", {{"SigB", kAt}, {"SigA", kAt}, {"SigC", kAt}}, true},
        {"equal times, equal first four bytes", {{"SigAx", kAt}, {"SigAy", kAt}}, false},
        {"equal first four bytes at other times", {{"SigAx", kAt}, {"SigAy", kAt + 1}}, true},
        {"a replayed signature replaces its trade, not its look-alike",
         {{"SigAx", kAt, "buy", 1.0, "TraderA"}, {"SigAy", kAt + 1, "sell", 2.0, "TraderB"},
          {"SigAx", kAt + 2, "sell", 3.0, "TraderC"}},
         true},
        {"a replayed signature moves back in time",
         {{"SigAx", kAt + 5}, {"SigB", kAt + 3, "sell"}, {"SigAx", kAt + 1, "sell", 0.0, "TraderC"}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store store;
        auto fed = load(store.db, 100);
        for (const Spec& spec : c.trades) {
            model::RawTransaction t;
            t.signature = spec.signature;
            t.mint = kMint;
            t.trader_public_key = spec.trader;
            t.tx_type = spec.kind;
            t.pool = "pump";
            t.price = 1e-8;
            t.timestamp = spec.time;
            t.comprehensive_score = spec.score;
            ASSERT_TRUE(database::insert_raw_transaction(store.db, t));
            fed->add(t);
        }
        const auto read = load(store.db, 100);
        EXPECT_EQ(fed->valid(), c.valid);
        EXPECT_EQ(read->valid(), c.valid);
        if (!c.valid) continue;
        auto stored = database::get_recent_transactions_by_mint(store.db, kMint, 100, true);
        ASSERT_TRUE(stored) << stored.error();
        ASSERT_EQ(stored->size(), fed->size());
        for (const TradeWindow* window : {fed.get(), read.get()}) {
            std::vector<model::RawTransaction> listed;
            window->copy_newest_first(listed);
            expect_same_lists(listed, *stored, 0);
        }
    }
}

// Lists handed from window to window of other sizes (as the rebuild's
// scratch lists are) come out as a fresh copy would: every record of the
// window, the trader texts of the window and nothing left of an earlier copy.
TEST(TradeWindowTest, ListsReusedAcrossWindowsOfOtherSizesEqualFreshCopies) {
    auto filled = [](int trades, const std::string& trader_prefix) {
        auto window = std::make_unique<TradeWindow>(5000);
        window->finish_load();
        for (int i = 0; i < trades; ++i) {
            model::RawTransaction t;
            t.signature = trader_prefix + "Sig" + std::to_string(i);
            t.mint = kMint;
            t.trader_public_key = trader_prefix + "Trader" + std::to_string(i % 7) + std::string(40, 'x');
            t.tx_type = i % 2 ? "sell" : "buy";
            t.price = 1e-8 * (i + 1);
            t.timestamp = 1'700'000'000'000 + i;
            window->add(t);
        }
        return window;
    };
    const auto big = filled(300, "Big");
    const auto small = filled(40, "Small");
    std::vector<model::RawTransaction> one, other;
    for (const TradeWindow* window : {big.get(), small.get(), big.get(), small.get(), small.get(), big.get()}) {
        window->copy_newest_first(one);
        std::swap(one, other);  // the next copy goes into the other list
        std::vector<model::RawTransaction> fresh;
        window->copy_newest_first(fresh);
        expect_same_lists(other, fresh, static_cast<int>(window->size()));
        for (const auto& r : other) {
            ASSERT_TRUE(r.signature.empty() && r.mint.empty()) << "a field no copy writes was left set";
        }
    }
}

// Trades stored while the window is read are neither lost nor counted twice.
TEST(TradeWindowTest, TradesStoredDuringTheReadJoinOnceItEnds) {
    Store store;
    RandomTrades random(11);
    std::int64_t clock = 1'700'000'000'000;
    auto early = random.next(clock);
    ASSERT_TRUE(database::insert_raw_transaction(store.db, early));
    TradeWindow window(10);
    auto late = random.next(clock);
    ASSERT_TRUE(database::insert_raw_transaction(store.db, late));
    window.add(late);  // handed over before the read finished, and read too
    window.set_score(late.signature, 42.0);
    ASSERT_TRUE(database::update_transaction_score(store.db, late.signature, 42.0));
    database::TradeWindowVisitor visitor;
    visitor.row = [&](std::size_t, const database::StoredTradeView& t) { window.add_stored(t); };
    const std::vector<std::string> mints{kMint};
    ASSERT_TRUE(database::read_trade_windows(store.db, mints, 10, visitor));
    EXPECT_FALSE(window.loaded());
    window.finish_load();

    std::vector<model::RawTransaction> listed;
    window.copy_newest_first(listed);
    auto stored = database::get_recent_transactions_by_mint(store.db, kMint, 10, true);
    ASSERT_TRUE(stored);
    expect_same_lists(listed, *stored, 0);
}

// The bulk read visits each mint in turn, and a mint without trades too.
TEST(TradeWindowTest, BulkReadVisitsEveryMintNewestFirst) {
    Store store;
    for (int i = 0; i < 6; ++i) {
        model::RawTransaction t;
        t.signature = "sig" + std::to_string(i);
        t.mint = i % 2 ? "MintOdd" : "MintEven";
        t.trader_public_key = "T";
        t.tx_type = "buy";
        t.pool = "pump";
        t.timestamp = 1000 + i;
        ASSERT_TRUE(database::insert_raw_transaction(store.db, t));
    }
    std::vector<std::pair<std::size_t, std::int64_t>> seen;
    std::vector<std::size_t> begun;
    database::TradeWindowVisitor visitor;
    visitor.begin = [&](std::size_t i) { begun.push_back(i); };
    visitor.row = [&](std::size_t i, const database::StoredTradeView& t) { seen.emplace_back(i, t.timestamp); };
    const std::vector<std::string> mints{"MintOdd", "MintNone", "MintEven"};
    ASSERT_TRUE(database::read_trade_windows(store.db, mints, 2, visitor));
    EXPECT_EQ(begun, (std::vector<std::size_t>{0, 1, 2}));
    const std::vector<std::pair<std::size_t, std::int64_t>> expected{{0, 1005}, {0, 1003}, {2, 1004}, {2, 1002}};
    EXPECT_EQ(seen, expected);
}

// An entry pushed out of the bounded map is told to its listener, so that
// what hangs off the entry leaves with it.
TEST(TradeWindowTest, EvictionFromTheTokenMapIsTold) {
    std::vector<std::string> evicted;
    BoundedTokenMap map(2, 1, [&](const std::string& key) { evicted.push_back(key); });
    map.put("a", {});
    map.put("b", {});
    map.put("a", {});  // rewritten: "b" is now the oldest
    EXPECT_TRUE(evicted.empty());
    map.put("c", {});
    EXPECT_EQ(evicted, (std::vector<std::string>{"b"}));
    map.erase("a");  // removals are the caller's own: not told
    map.clear();
    EXPECT_EQ(evicted.size(), 1u);
}

}  // namespace
}  // namespace vexarin::cache
