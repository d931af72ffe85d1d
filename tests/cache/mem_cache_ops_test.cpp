// The token cache without a database: what each operation does to the entry
// and to the list of mints, the listing's ranking (NaN last, ties stable),
// the statistics object, the invalidation line on standard output, and the
// store's view of the cache.

#include "cache/mem_cache.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/wall_clock.hpp"
#include "cache/cache_test_support.hpp"
#include "cache/mem_cache_keys.hpp"
#include "cache/score_order.hpp"
#include "cache/token_cache_view_impl.hpp"
#include "cache/trade_window_registry.hpp"
#include "core/async_test_util.hpp"
#include "core/log.hpp"

namespace vexarin::cache::test {
namespace {

// NaN compares false with every number and with itself, so a plain comparison of scores cannot
// rank it; the listing and ranking tests below feed it in on purpose.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Shared ground for the cache tests. The cache functions are free functions that take no cache
// object, so entries written by one test live outside the fixture; the tests count on starting
// with nothing cached or listed.
class MemCacheOpsTest : public ::testing::Test {
protected:
    // Runs the listing with a null pool, which selects the path without a database. The result
    // exists only after run() has driven the coroutine to its end, so outcome must not be read
    // earlier. Asio leaves a context stopped once its work runs out, until restart(); each test
    // here calls this at most once.
    std::vector<model::LiveTokenData> list_all() {
        auto outcome = core::test::spawn(io_, get_all_cached_tokens_mem(nullptr));
        io_.run();
        // EXPECT and not ASSERT, because gtest's ASSERT macros need a function returning void; a
        // missing value then falls back to an empty vector and the test goes on.
        EXPECT_TRUE(outcome->value.has_value());
        return outcome->value.value_or(std::vector<model::LiveTokenData>{});
    }

    // Looks only at the list of mints, never at the entries, so it stays true for a mint whose
    // entry was invalidated.
    static bool listed(const std::string& mint) {
        for (const auto& m : listed_mints()) {
            if (m == mint) return true;
        }
        return false;
    }

    CleanCache clean_;
    asio::io_context io_;
};

// ---------------------------------------------------------------- entry and list rules

// Each writer's effect on the entry, on the list of mints and on the token's
// trade window: the set never decides whether a mint is cached, only insert
// lists a mint, and the window goes only where stored trades may have gone.
struct OperationCase {
    // Serves as more than a label: it becomes part of the test's name, and the test compares it
    // with "clear" to decide what should have happened to the second token. Renaming that case
    // changes the expectations.
    const char* name;
    // A plain function pointer, so a case can only use a lambda that captures nothing; the mint
    // arrives as the argument.
    void (*act)(const std::string& mint);
    bool cached;
    bool listed;
    // Whether the window opened for the token before the operation is still registered after it.
    bool window_kept;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OperationCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.name; }

// Takes its setup and helpers from MemCacheOpsTest and adds only the parameter, so every case in
// the table runs on a fixture object of its own.
class MemCacheOperationTest : public MemCacheOpsTest, public ::testing::WithParamInterface<OperationCase> {};

TEST_P(MemCacheOperationTest, LeavesEntryAndListAsTheOperationPromises) {
    // Every case starts from a token that was inserted, so list and entry exist.
    insert_cached_token_mem("MintKeep", token_with_score("MintKeep", 1.0));
    insert_cached_token_mem("MintCase", token_with_score("MintCase", 2.0));
    (void)trade_windows().start("MintCase", nullptr, 0);
    ::testing::internal::CaptureStdout();  // the invalidation line
    // The one step that differs between cases. Output is captured around all of them, though only
    // some print, so that one body serves the whole table.
    GetParam().act("MintCase");
    (void)::testing::internal::GetCapturedStdout();
    // Entry and list are checked apart because they can disagree: after an invalidation the mint
    // has no entry but is still listed.
    EXPECT_EQ(get_cached_token_mem("MintCase").has_value(), GetParam().cached);
    EXPECT_EQ(listed("MintCase"), GetParam().listed);
    // The registry is counted as a whole. Only MintCase had a window started, so 1 means that
    // window survived and 0 means it was dropped; a window left over from elsewhere would break
    // the count.
    EXPECT_EQ(trade_windows().size(), GetParam().window_kept ? 1u : 0u);
    // The other token is never touched, except by a clear.
    const bool cleared = std::string(GetParam().name) == "clear";
    EXPECT_EQ(get_cached_token_mem("MintKeep").has_value(), !cleared);
    EXPECT_EQ(listed("MintKeep"), !cleared);
}

// The two invalidations both drop the entry and leave the mint listed; they differ only in the
// window, which "invalidate record" keeps. Only remove and clear take the mint off the list. "put"
// shows as listed because the earlier insert listed it, not because put does.
INSTANTIATE_TEST_SUITE_P(
    Operations, MemCacheOperationTest,
    ::testing::Values(
        OperationCase{"insert again", [](const std::string& m) { insert_cached_token_mem(m, token_with_score(m, 5)); },
                      true, true, true},
        OperationCase{"put", [](const std::string& m) { put_cached_token_mem(m, token_with_score(m, 5)); }, true,
                      true, true},
        OperationCase{"invalidate", [](const std::string& m) { (void)invalidate_token_cache(m); }, false, true, false},
        OperationCase{"invalidate record", [](const std::string& m) { (void)invalidate_token_record(m); }, false, true,
                      true},
        OperationCase{"remove", [](const std::string& m) { remove_from_mem_cache(m); }, false, false, false},
        OperationCase{"clear", [](const std::string&) { clear_mem_cache(); }, false, false, false}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores in a parameter name, so "insert
        // again" becomes "insert_again". The names must also stay distinct after this replacement.
        std::string name = info.param.name;
        for (auto& c : name) {
            if (c == ' ') c = '_';
        }
        return name;
    });

TEST_F(MemCacheOpsTest, PutCachesWithoutListingAndInsertListsWithoutCheckingTheRecordsMint) {
    put_cached_token_mem("MintPut", token_with_score("MintPut", 3.0));
    EXPECT_TRUE(get_cached_token_mem("MintPut").has_value());
    // The mint was never inserted before, so this separates what put does by itself from the "put"
    // case above, which starts from a listed token.
    EXPECT_FALSE(listed("MintPut"));
    EXPECT_TRUE(list_all().empty()) << "a cached but unlisted token is not in any listing";

    // The record's own mint field is not compared with the key.
    insert_cached_token_mem("KeyMint", token_with_score("OtherMint", 1.0));
    auto stored = get_cached_token_mem("KeyMint");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->mint, "OtherMint");
    // The key passed to insert is the only way to the entry; the name inside the record opens no
    // second one.
    EXPECT_FALSE(get_cached_token_mem("OtherMint"));
}

TEST_F(MemCacheOpsTest, ReadsHandOutCopiesAndWritesReplaceTheWholeRecord) {
    // Name and holder count are set on the first record only. A write that merged fields would
    // carry them over into the second record, which the last two checks would notice.
    auto first = token_with_score("MintA", 1.0);
    first.name = "First";
    first.holder_count = 7;
    insert_cached_token_mem("MintA", first);

    auto copy = get_cached_token_mem("MintA");
    ASSERT_TRUE(copy);
    // Only the local copy is altered here; the fresh read on the next line has to return the
    // stored 1.0.
    copy->comprehensive_score = 99.0;
    EXPECT_EQ(get_cached_token_mem("MintA")->comprehensive_score, 1.0) << "changing a copy changed the cache";

    insert_cached_token_mem("MintA", token_with_score("MintA", 2.0));
    auto replaced = get_cached_token_mem("MintA");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->comprehensive_score, 2.0);
    EXPECT_FALSE(replaced->name) << "a write replaces the record, it does not merge";
    EXPECT_FALSE(replaced->holder_count);
}

TEST_F(MemCacheOpsTest, AbsentEntriesAreNoFailure) {
    EXPECT_FALSE(get_cached_token_mem("Nowhere"));
    ::testing::internal::CaptureStdout();
    // The return value does not tell whether an entry existed: invalidating an unknown mint also
    // reports true.
    EXPECT_TRUE(invalidate_token_cache("Nowhere"));
    (void)::testing::internal::GetCapturedStdout();
    // Neither call returns anything to check, so the count afterwards stands in: handling an
    // unknown mint must not put it on the list as a side effect.
    remove_from_mem_cache("Nowhere");
    clear_mem_cache();
    EXPECT_EQ(listed_mint_count(), 0u);
}

// ---------------------------------------------------------------- invalidation line

TEST_F(MemCacheOpsTest, InvalidationPrintsTheShortMintOnStandardOutputNotTheLog) {
    // The mint as it is stored, and the text expected between the fixed prefix and the line break.
    struct Case {
        std::string mint;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"Abcde", "Abcde"},                      // five characters: whole
        {"Abcdefgh", "Abcdefgh"},                // eight: whole
        {"AbcdefghXYZ123456", "Abcdefgh"},       // longer: the first eight
        {"ÄbcdéfghXYZ", "Äbcdéfgh"},             // characters, not bytes
        // A mint is outside text: a terminal title escape or a line break in
        // it reaches the console escaped, never as the raw bytes.
        {"\x1b]0;pwn\x07", "\\u{1b}]0;pwn\\u{7}"},
        {"\x1b]0;pwned-title\x07", "\\u{1b}]0;pwne"},
        {"ab\r\ncd", "ab\\r\\ncd"},
    };
    for (const auto& c : cases) {
        // Inserted first so that the invalidation has a real entry to drop. The log capture starts
        // after this, so whatever the insert might log is not counted.
        insert_cached_token_mem(c.mint, token_with_score(c.mint, 1.0));
        core::LogCapture log;
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(invalidate_token_cache(c.mint));
        const std::string out = ::testing::internal::GetCapturedStdout();
        // Compares the whole output, so an extra line, or a raw line break out of the mint, fails
        // here as well.
        EXPECT_EQ(out, "🔄 [CACHE] Invalidated cache for token " + c.shown + "\n") << c.mint;
        // A line feed is missing from this set because the expected line itself ends with one.
        EXPECT_EQ(out.find_first_of("\x1b\x07\r"), std::string::npos) << c.mint;
        EXPECT_TRUE(log.records().empty()) << c.mint;
        EXPECT_FALSE(get_cached_token_mem(c.mint)) << c.mint;
    }
}

// ---------------------------------------------------------------- listing without a pool

TEST_F(MemCacheOpsTest, EmptyListWithoutPoolLogsOnlyTheMissingPool) {
    // The capture has to exist before the listing runs, or the warning would be missed.
    core::LogCapture log;
    EXPECT_TRUE(list_all().empty());
    const auto records = log.records();
    // ASSERT, since records[0] is read next and would be out of range if nothing had been logged.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, core::LogLevel::Warn);
    EXPECT_EQ(records[0].message,
              "⚠️ [CACHE-SYNC] Database pool not available, returning all cached tokens without validation");
}

TEST_F(MemCacheOpsTest, ListingWithoutPoolReturnsEveryCachedListedTokenBestFirst) {
    // Inserted as low, high, middle, so that neither the order of insertion nor its reverse could
    // pass for the ranking.
    insert_cached_token_mem("MintLow", token_with_score("MintLow", 10.0));
    insert_cached_token_mem("MintHigh", token_with_score("MintHigh", 90.0));
    insert_cached_token_mem("MintMid", token_with_score("MintMid", 50.0));
    // At 99 this would lead the result if invalidated tokens were still returned.
    insert_cached_token_mem("MintGone", token_with_score("MintGone", 99.0));
    ::testing::internal::CaptureStdout();
    (void)invalidate_token_cache("MintGone");  // still listed, no entry: skipped
    (void)::testing::internal::GetCapturedStdout();
    // Holds the highest score of all, so it would come first if the listing walked the entries
    // instead of the list of mints.
    put_cached_token_mem("MintUnlisted", token_with_score("MintUnlisted", 100.0));

    EXPECT_EQ(mints_of(list_all()), (std::vector<std::string>{"MintHigh", "MintMid", "MintLow"}));
    EXPECT_TRUE(listed("MintGone")) << "a listing without a pool removes nothing";
}

TEST_F(MemCacheOpsTest, ListingPutsNaNScoresLastAndKeepsTheRestInDescendingOrder) {
    // The NaNs stand at the front, in the middle and at the end, with both infinities between
    // them, so the expected order cannot arise by leaving things where they are.
    const std::vector<std::pair<std::string, double>> tokens = {
        {"N1", kNaN}, {"A", 3.0}, {"N2", kNaN}, {"B", -kInf}, {"C", kInf}, {"D", 0.0}, {"E", -2.5}, {"N3", kNaN},
    };
    for (const auto& [mint, score] : tokens) insert_cached_token_mem(mint, token_with_score(mint, score));

    const auto listed_tokens = list_all();
    ASSERT_EQ(listed_tokens.size(), tokens.size());
    const auto order = mints_of(listed_tokens);
    // Minus infinity is a real score and still ranks ahead of every NaN, hence B in fifth place.
    EXPECT_EQ((std::vector<std::string>(order.begin(), order.begin() + 5)),
              (std::vector<std::string>{"C", "A", "D", "E", "B"}));
    // Checks that the other three are NaN but not their order among themselves. isnan is needed
    // because NaN never equals NaN.
    for (std::size_t i = 5; i < listed_tokens.size(); ++i) {
        EXPECT_TRUE(std::isnan(listed_tokens[i].comprehensive_score)) << listed_tokens[i].mint;
    }
}

// ---------------------------------------------------------------- ranking

TEST(ScoreOrderTest, RanksIsAStrictWeakOrderWithNaNLast) {
    // The standard sorts have undefined behaviour when their comparison is not a strict weak
    // order. The repeated NaN and 1.0 and the pair 0.0 and -0.0 supply the ties; nine values make
    // 729 triples.
    const std::vector<double> values = {kNaN, 1.0, -1.0, kInf, -kInf, 0.0, -0.0, kNaN, 1.0};
    for (double a : values) {
        EXPECT_FALSE(ranks_before(a, a)) << "irreflexive: " << a;
        for (double b : values) {
            if (ranks_before(a, b)) {
                EXPECT_FALSE(ranks_before(b, a)) << "asymmetric: " << a << " " << b;
            }
            // Equivalent means that neither ranks before the other. This is where a plain a > b
            // would fail: 1.0 would be equivalent to NaN and NaN to -1.0, yet 1.0 ranks before
            // -1.0.
            const bool a_equiv_b = !ranks_before(a, b) && !ranks_before(b, a);
            for (double c : values) {
                if (ranks_before(a, b) && ranks_before(b, c)) {
                    EXPECT_TRUE(ranks_before(a, c)) << "transitive: " << a << " " << b << " " << c;
                }
                const bool b_equiv_c = !ranks_before(b, c) && !ranks_before(c, b);
                if (a_equiv_b && b_equiv_c) {
                    EXPECT_TRUE(!ranks_before(a, c) && !ranks_before(c, a))
                        << "equivalence is transitive: " << a << " " << b << " " << c;
                }
            }
        }
    }
    EXPECT_TRUE(ranks_before(-kInf, kNaN));
    EXPECT_FALSE(ranks_before(kNaN, -kInf));
}

TEST(ScoreOrderTest, SortIsStableForEqualScoresAndNaNs) {
    // The digit in each name is the input order within its score. 7.0 leads, the three 5.0 keep
    // a1, a2, a3, then 0.0 and -0.0 count as equal and keep z1, z2, and the NaNs close in their
    // old order.
    std::vector<model::LiveTokenData> records = {
        token_with_score("n1", kNaN), token_with_score("a1", 5.0), token_with_score("b1", 7.0),
        token_with_score("a2", 5.0),  token_with_score("n2", kNaN), token_with_score("a3", 5.0),
        token_with_score("z1", 0.0),  token_with_score("z2", -0.0),
    };
    sort_by_score(records);
    EXPECT_EQ(mints_of(records), (std::vector<std::string>{"b1", "a1", "a2", "a3", "z1", "z2", "n1", "n2"}));
}

// ---------------------------------------------------------------- statistics

TEST_F(MemCacheOpsTest, StatisticsOfAnEmptyAndAFilledCache) {
    // The clock is read before and after the call, so the timestamp can be bounded without knowing
    // it exactly.
    const std::int64_t before = core::now_millis();
    core::Json empty = get_cache_stats_mem();
    const std::int64_t after = core::now_millis();
    EXPECT_EQ(empty["cache_type"], "mem");
    for (const char* key : {"entry_count", "weighted_size", "hit_count", "miss_count", "eviction_count"}) {
        // The type is checked as well as the value, because JSON compares numbers across types and
        // a signed or floating zero would also equal 0.
        EXPECT_TRUE(empty[key].is_number_unsigned()) << key;
        EXPECT_EQ(empty[key], 0) << key;
    }
    ASSERT_TRUE(empty["timestamp"].is_number_integer());
    EXPECT_GE(empty["timestamp"].get<std::int64_t>(), before);
    EXPECT_LE(empty["timestamp"].get<std::int64_t>(), after);
    // The cache type, five counters and the timestamp; a field added to the statistics has to be
    // counted here too.
    EXPECT_EQ(empty.size(), 7u);

    // Four writes but three keys: A is written twice and replaces itself. C is cached without
    // being listed, so the count follows the entries and not the list of mints. The weight equals
    // the count, one per entry.
    insert_cached_token_mem("A", token_with_score("A", 1));
    insert_cached_token_mem("B", token_with_score("B", 1));
    put_cached_token_mem("C", token_with_score("C", 1));
    insert_cached_token_mem("A", token_with_score("A", 2));
    core::Json filled = get_cache_stats_mem();
    EXPECT_EQ(filled["entry_count"], 3);
    EXPECT_EQ(filled["weighted_size"], 3);
    EXPECT_EQ(filled["hit_count"], 0);
    // Position 1 is just behind the opening brace, so cache_type has to be the first key, with
    // entry_count right after it and no spaces between.
    EXPECT_EQ(core::dump_json(filled).find("\"cache_type\":\"mem\",\"entry_count\":3"), 1u)
        << "keys in ascending order: " << core::dump_json(filled);
}

// ---------------------------------------------------------------- the sell engine's memo

TEST_F(MemCacheOpsTest, TradeMaxChangeStoresAndReplacesByKey) {
    // The memo survives clear_mem_cache, as the end of this test shows, so the keys are ones no
    // other test in this file uses.
    EXPECT_FALSE(get_trade_max_change("max_change_never"));
    set_trade_max_change("max_change_t1", 12.5);
    set_trade_max_change("max_change_t2", -3.0);
    // The second value for a key takes the place of the first: 20.0 is read back, not the sum
    // 32.5, and the other key keeps its -3.0.
    set_trade_max_change("max_change_t1", 20.0);
    EXPECT_EQ(get_trade_max_change("max_change_t1"), 20.0);
    EXPECT_EQ(get_trade_max_change("max_change_t2"), -3.0);
    clear_mem_cache();
    EXPECT_EQ(get_trade_max_change("max_change_t1"), 20.0) << "the memo is not part of the token cache";
}

// ---------------------------------------------------------------- the store's view

TEST_F(MemCacheOpsTest, StoreViewAnswersFromTheProcessWideCache) {
    // The view is made while the token is still absent, then has to see it appear and vanish. A
    // view that took a snapshot when created would fail.
    auto view = make_token_cache_view();
    EXPECT_FALSE(view->get_cached_token_mem("MintV"));
    auto record = token_with_score("MintV", 42.0);
    record.macd_signal = "bullish";
    put_cached_token_mem("MintV", record);
    auto seen = view->get_cached_token_mem("MintV");
    ASSERT_TRUE(seen);
    // The whole record is compared; the signal text was set so that more than the score has to
    // come through.
    EXPECT_EQ(*seen, record);
    remove_from_mem_cache("MintV");
    EXPECT_FALSE(view->get_cached_token_mem("MintV"));
}

}  // namespace
}  // namespace vexarin::cache::test
