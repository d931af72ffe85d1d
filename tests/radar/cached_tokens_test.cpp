// The radar's cached-token reads: the listing of a filled cache, the reload
// of an empty one from a real pool over a temporary database (seeded_pool.hpp:
// MintA and MintB have live trades, MintZ none) with a fake rebuild, the
// reload's failures, the subscription view's filters, orders and limits, and
// the removal with its event.

#include "radar/cached_tokens.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "core/wall_clock.hpp"
#include "cache/cache_test_support.hpp"
#include "cache/mem_cache.hpp"
#include "core/log.hpp"
#include "database_pool/seeded_pool.hpp"
#include "radar/cached_tokens_services.hpp"
#include "support/registry_runtime.hpp"

namespace vexarin::radar {
namespace {

using cache::test::CleanCache;
using cache::test::mints_of;
using cache::test::RecordingApp;
using cache::test::token_with_score;
using core::Json;
using model::LiveTokenData;
using TokenList = std::vector<LiveTokenData>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// No pool and no handle in the registry, so that only what a test gives is reached.
class CleanRegistry {
public:
    // Resets on entry as well as on exit: the first removes what earlier code left in the globals,
    // the second keeps a pool or handle set by this test from reaching the next one.
    CleanRegistry() { reset(); }
    ~CleanRegistry() { reset(); }
    // A copy would run the reset again when it is destroyed, emptying the registry while the test
    // still relies on it.
    CleanRegistry(const CleanRegistry&) = delete;
    CleanRegistry& operator=(const CleanRegistry&) = delete;

private:
    static void reset() {
        app::state::set_app_handle(nullptr);
        app::state::set_db_pool_global(nullptr);
        app::state::set_app(nullptr);
    }
};

// Answers each mint's rebuild from a table; a mint not in it fails.
class FakeRebuild {
public:
    // A second answer for the same mint replaces the first, which lets one test run two reloads
    // with different scores.
    void answer(const std::string& mint, double score) { answers_[mint] = token_with_score(mint, score); }
    // Mints in the order they were requested, failed ones included, so it shows the read order of
    // the database before any sorting by score.
    std::vector<std::string> asked() const { return asked_; }

    // The callable keeps a raw pointer to this object, so the object must outlive every service
    // set and every task made from it.
    std::function<core::Task<core::Result<LiveTokenData>>(std::string)> function() {
        return [this](std::string mint) { return rebuild(this, std::move(mint)); };
    }

private:
    // A static coroutine that takes its state as parameters: both are stored in the coroutine
    // frame and stay valid while the task is suspended. Were the lambda itself the coroutine, its
    // captures would live in the closure object and could be gone by the time the task resumes.
    static core::Task<core::Result<LiveTokenData>> rebuild(FakeRebuild* self, std::string mint) {
        self->asked_.push_back(mint);
        auto it = self->answers_.find(mint);
        if (it == self->answers_.end()) co_return core::Result<LiveTokenData>::failure("no trades for " + mint);
        co_return it->second;
    }

    std::map<std::string, LiveTokenData> answers_;
    std::vector<std::string> asked_;
};

class CachedTokensTest : public database_pool::test::SeededPoolTest {
protected:
    // Returned by value, so a test can replace one callable without touching the fixture. The
    // lambdas point back to the fixture and must not be called after it is gone.
    CachedTokensServices services() {
        CachedTokensServices s;
        s.pool = [this] {
            ++pool_asks_;
            return pool_;
        };
        s.rebuild = rebuild_.function();
        s.app = [this] { return app_.handle(); };
        return s;
    }

    core::Result<TokenList> get(CachedTokensServices s) { return run(get_cached_tokens(std::move(s))); }

    CleanRegistry registry_;
    CleanCache clean_;
    FakeRebuild rebuild_;
    int pool_asks_ = 0;
    // Has to be declared before app_, whose initialiser uses it; members are built in declaration
    // order.
    core::VirtualClock time_;
    RecordingApp app_{io_.get_executor(), time_};
};

// Low is inserted first and still comes back second, so the listing is ordered by score and not by
// insertion. The pool counter staying at 0 shows that the reload path was not entered.
TEST_F(CachedTokensTest, AFilledCacheIsListedAsItIsWithoutAskingTheDatabase) {
    cache::insert_cached_token_mem("Low", token_with_score("Low", 5));
    cache::insert_cached_token_mem("High", token_with_score("High", 90));
    core::LogCapture log;

    auto tokens = get(services());

    ASSERT_TRUE(tokens) << tokens.error();
    EXPECT_EQ(mints_of(*tokens), (std::vector<std::string>{"High", "Low"}));
    EXPECT_EQ(pool_asks_, 0);
    EXPECT_TRUE(rebuild_.asked().empty());
    EXPECT_FALSE(log.contains("GET-CACHED"));
}

TEST_F(CachedTokensTest, AnEmptyCacheIsRebuiltFromTheStoredLiveTokens) {
    rebuild_.answer("MintA", 40);
    rebuild_.answer("MintB", 70);
    core::LogCapture log;

    auto tokens = get(services());

    ASSERT_TRUE(tokens) << tokens.error();
    // MintZ has no trade in the last day; the rest are read newest fetch first.
    EXPECT_EQ(rebuild_.asked(), (std::vector<std::string>{"MintB", "MintA"}));
    // Score order, 70 before 40, which here equals the read order; the test with ties and NaN
    // tells the two apart.
    EXPECT_EQ(mints_of(*tokens), (std::vector<std::string>{"MintB", "MintA"}));
    EXPECT_EQ(cache::get_cached_token_mem("MintA"), token_with_score("MintA", 40));
    EXPECT_EQ(cache::get_cached_token_mem("MintB"), token_with_score("MintB", 70));
    EXPECT_TRUE(log.contains("Cache empty, forcing complete reload with recalculation"));
    EXPECT_TRUE(log.contains("🏆 [GET-CACHED] Top token: MintB (Score: 70.00)"));
}

// MintB has no answer, so its rebuild fails while the reload as a whole succeeds. Its stored
// record has score 0 and therefore lands behind MintA with 12.5, although MintB was read first.
TEST_F(CachedTokensTest, AFailedRebuildStandsInWithTheStoredRecordAndIsNotCached) {
    rebuild_.answer("MintA", 12.5);  // MintB fails
    core::LogCapture log;

    auto tokens = get(services());

    ASSERT_TRUE(tokens) << tokens.error();
    ASSERT_EQ(mints_of(*tokens), (std::vector<std::string>{"MintA", "MintB"}));
    EXPECT_EQ((*tokens)[1].name, "Name of MintB") << "the stored record, as the database gave it";
    EXPECT_EQ((*tokens)[1].comprehensive_score, 0.0);
    EXPECT_FALSE(cache::get_cached_token_mem("MintB"));
    EXPECT_TRUE(cache::get_cached_token_mem("MintA"));
    EXPECT_TRUE(log.contains("❌ [RECALC] Failed to recalculate token MintB: no trades for MintB"));
    EXPECT_TRUE(log.contains("Top token: MintA (Score: 12.50)"));
}

// MintB is read before MintA. With NaN it must move behind a score of 1, which proves a sort took
// place; with both at 3 it must stay in front, which proves the sort is stable.
TEST_F(CachedTokensTest, TheReloadKeepsReadOrderForTiesAndPutsNaNLast) {
    rebuild_.answer("MintB", kNaN);
    rebuild_.answer("MintA", 1);
    auto tokens = get(services());
    ASSERT_TRUE(tokens) << tokens.error();
    EXPECT_EQ(mints_of(*tokens), (std::vector<std::string>{"MintA", "MintB"}));

    // Without this the second read would find the tokens of the first one and list them, and the
    // new answers would not be asked for.
    cache::clear_mem_cache();
    rebuild_.answer("MintB", 3);
    rebuild_.answer("MintA", 3);
    tokens = get(services());
    ASSERT_TRUE(tokens) << tokens.error();
    EXPECT_EQ(mints_of(*tokens), (std::vector<std::string>{"MintB", "MintA"}));
}

// Without trades no token counts as live. That is a success with an empty list, not an error, and
// the log must not try to name a first element.
TEST_F(CachedTokensTest, AnEmptyDatabaseGivesAnEmptyListAndNoTopToken) {
    side().exec("DELETE FROM raw_transactions");
    core::LogCapture log;

    auto tokens = get(services());

    ASSERT_TRUE(tokens) << tokens.error();
    EXPECT_TRUE(tokens->empty());
    EXPECT_FALSE(log.contains("Top token"));
}

TEST_F(CachedTokensTest, TheReloadFailsWithoutAPoolAndOnADatabaseError) {
    auto s = services();
    s.pool = [] { return std::shared_ptr<database_pool::DatabasePool>(); };
    auto without = get(s);
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error(), "Database pool not available");

    // The failed call above left the cache empty, so the next read goes to the database again and
    // meets the missing table.
    side().exec("DROP TABLE tokens_metadata");
    core::LogCapture log;
    auto broken = get(services());
    ASSERT_FALSE(broken);
    // Only the prefix is compared, since the rest of the message comes from the database library.
    EXPECT_EQ(broken.error().rfind("Database error: Get live tokens data failed: ", 0), 0u) << broken.error();
    EXPECT_TRUE(log.contains("❌ [GET-CACHED] " + broken.error()));
    EXPECT_TRUE(rebuild_.asked().empty());
}

// The production entry point: the runtime's (here the registry's) pool and
// the real rebuild.
TEST_F(CachedTokensTest, TheDefaultServicesRebuildFromTheRegistryPool) {
    app::state::set_db_pool_global(pool_);

    auto tokens = run(get_cached_tokens(vexarin::testing::registry_runtime()));

    ASSERT_TRUE(tokens) << tokens.error();
    auto mints = mints_of(*tokens);
    // Sorted by name because the scores of the real rebuild are not fixed by this test, and so
    // neither is the order of the list.
    std::sort(mints.begin(), mints.end());
    EXPECT_EQ(mints, (std::vector<std::string>{"MintA", "MintB"}));
    for (const auto& t : *tokens) {
        auto cached = cache::get_cached_token_mem(t.mint);
        ASSERT_TRUE(cached) << t.mint;
        EXPECT_EQ(*cached, t);
    }
    // MintA's three stored trades were read by the rebuild.
    auto a = cache::get_cached_token_mem("MintA");
    EXPECT_EQ(a->transaction_count, 3);
}

// ---- removal -----------------------------------------------------------------

TEST_F(CachedTokensTest, RemovalDropsTheMintsAndAnnouncesAllOfThem) {
    // M2 is left out of the cache on purpose: the result is still 3 and the event still names it,
    // so the count is of the mints asked for, not of those found.
    cache::insert_cached_token_mem("M1", token_with_score("M1", 1));
    cache::insert_cached_token_mem("M3", token_with_score("M3", 3));
    cache::insert_cached_token_mem("Keep", token_with_score("Keep", 4));
    // The event carries the real time, which cannot be predicted, so it is bracketed by two clock
    // readings. The field is then erased to let the rest of the payload be compared exactly.
    const auto before = core::now_millis();

    auto removed = run(remove_tokens_from_cache({"M1", "M2", "M3"}, services()));

    const auto after = core::now_millis();
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 3u);
    EXPECT_FALSE(cache::get_cached_token_mem("M1"));
    EXPECT_FALSE(cache::get_cached_token_mem("M3"));
    EXPECT_TRUE(cache::get_cached_token_mem("Keep"));
    auto listed = run(cache::get_all_cached_tokens_mem(nullptr));
    EXPECT_EQ(mints_of(listed), (std::vector<std::string>{"Keep"})) << "the mints left the active list too";

    auto events = app_.named("cache-tokens-removed");
    ASSERT_EQ(events.size(), 1u);
    Json payload = events[0].payload;
    ASSERT_TRUE(payload["timestamp"].is_number_integer());
    EXPECT_GE(payload["timestamp"].get<std::int64_t>(), before);
    EXPECT_LE(payload["timestamp"].get<std::int64_t>(), after);
    payload.erase("timestamp");
    EXPECT_EQ(payload, Json::parse(R"({"action":"tokens_removed","count":3,"mints":["M1","M2","M3"],
                                       "source":"mem_cache_removal"})"));
    EXPECT_EQ(app_.names().size(), 1u);
}

// An empty request returns 0 and sends no event. A missing handle silences the event alone: M1 is
// still dropped from the cache and counted.
TEST_F(CachedTokensTest, RemovingNothingSendsNothingAndNoHandleSendsNothing) {
    auto none = run(remove_tokens_from_cache({}, services()));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    EXPECT_TRUE(app_.events().empty());

    cache::insert_cached_token_mem("M1", token_with_score("M1", 1));
    auto s = services();
    s.app = [] { return std::shared_ptr<shell::AppHandle>(); };
    auto quiet = run(remove_tokens_from_cache({"M1"}, s));
    ASSERT_TRUE(quiet);
    EXPECT_EQ(*quiet, 1u);
    EXPECT_FALSE(cache::get_cached_token_mem("M1"));
    EXPECT_TRUE(app_.events().empty());
}

// X was not cached, and the removal is announced all the same.
TEST_F(CachedTokensTest, TheDefaultRemovalAnnouncesThroughTheRegistryHandle) {
    app::state::set_app_handle(app_.handle());
    auto removed = run(remove_tokens_from_cache({"X"}, vexarin::testing::registry_runtime()));
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 1u);
    EXPECT_EQ(app_.names(), (std::vector<std::string>{"cache-tokens-removed"}));
}

// ---- filters, orders and limits -------------------------------------------------

constexpr std::int64_t kNow = 1'700'000'000'000;
// Times are in milliseconds, so a limit of 5 minutes reaches back 300,000 from kNow.
constexpr std::int64_t kMinute = 60'000;

// By default a token is of age zero with no volume, so a test states just the values it depends
// on.
LiveTokenData token(std::string mint, double score, double volume = 0, std::int64_t last = kNow) {
    auto t = token_with_score(std::move(mint), score);
    t.total_volume = volume;
    t.last_transaction = last;
    return t;
}

// Four tokens that qualify (score above 0) and three that never do.
TokenList sample() {
    // By score the order is B 80, C 50.5, A 50, D 49.99. Ages in minutes are A 2, B 10, D 5 and C
    // -5, that is, in the future. C and D tie on volume, and B has none that can be compared. The
    // three that drop out have good volume and a current time, so their score alone can be the
    // reason.
    return {
        token("A", 50, 10, kNow - 2 * kMinute),
        token("Zero", 0, 99, kNow),
        token("B", 80, kNaN, kNow - 10 * kMinute),
        token("Neg", -5, 99, kNow),
        token("C", 50.5, 300, kNow + 5 * kMinute),
        token("NaN", kNaN, 99, kNow),
        token("D", 49.99, 300, kNow - 5 * kMinute),
    };
}

// Unset filters leave the request field empty, which is a different input from the text of an
// empty object; both must give the same list.
struct FilterCase {
    const char* name;
    std::optional<const char*> filters;  // JSON text
    std::optional<std::string> sort_by;
    std::vector<std::string> expected;
};

// CTest lists a case by its name, not its bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterAndSortTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterAndSortTest, KeepsAndOrders) {
    const auto& c = GetParam();
    RadarSubscriptionRequest request;
    // Parsed from text so that the number keeps the JSON type a request would have: 5 is an
    // integer, 5.5 a float, and the filter treats them differently.
    if (c.filters) request.filters = Json::parse(*c.filters);
    request.sort_by = c.sort_by;
    EXPECT_EQ(mints_of(apply_filters_and_sorting(sample(), request, kNow)), c.expected);
}

// Limits are inclusive: an age of 5 keeps D, exactly 5 minutes old, and drops B at 10. An age of
// -5 moves the cutoff to 5 minutes after kNow, where only C sits. The largest 64-bit age times
// 60,000 does not fit in 64 bits, and must act as no limit; the most negative one must exclude
// everything. A value of the wrong type switches off that one filter instead of failing the
// request. In the combined case the score drops D, and both volume and age drop B.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterAndSortTest,
    ::testing::Values(
        FilterCase{"no_filters_drops_non_positive_scores", std::nullopt, std::nullopt, {"B", "C", "A", "D"}},
        FilterCase{"empty_filters", "{}", std::nullopt, {"B", "C", "A", "D"}},
        FilterCase{"min_score_keeps_equal", R"({"min_score":50})", std::nullopt, {"B", "C", "A"}},
        FilterCase{"min_score_fraction", R"({"min_score":50.2})", std::nullopt, {"B", "C"}},
        FilterCase{"min_score_text_is_ignored", R"({"min_score":"50"})", std::nullopt, {"B", "C", "A", "D"}},
        FilterCase{"min_score_null_is_ignored", R"({"min_score":null})", std::nullopt, {"B", "C", "A", "D"}},
        FilterCase{"min_volume_drops_nan_volume", R"({"min_volume":10})", std::nullopt, {"C", "A", "D"}},
        FilterCase{"min_volume_bool_is_ignored", R"({"min_volume":true})", std::nullopt, {"B", "C", "A", "D"}},
        FilterCase{"max_age_inclusive", R"({"max_age_minutes":5})", std::nullopt, {"C", "A", "D"}},
        FilterCase{"max_age_fraction_is_ignored", R"({"max_age_minutes":5.5})", std::nullopt, {"B", "C", "A", "D"}},
        FilterCase{"max_age_beyond_i64_is_ignored", R"({"max_age_minutes":18446744073709551615})", std::nullopt,
                   {"B", "C", "A", "D"}},
        FilterCase{"max_age_negative_keeps_the_future", R"({"max_age_minutes":-5})", std::nullopt, {"C"}},
        FilterCase{"max_age_huge_does_not_overflow", R"({"max_age_minutes":9223372036854775807})", std::nullopt,
                   {"B", "C", "A", "D"}},
        FilterCase{"max_age_most_negative_does_not_overflow", R"({"max_age_minutes":-9223372036854775808})",
                   std::nullopt, {}},
        FilterCase{"filters_not_an_object", R"([{"min_score":90}])", std::nullopt, {"B", "C", "A", "D"}},
        FilterCase{"filters_combined", R"({"min_score":50,"min_volume":10,"max_age_minutes":3})", std::nullopt,
                   {"C", "A"}},
        FilterCase{"unknown_filter_keys_are_ignored", R"({"min_holders":5})", std::nullopt, {"B", "C", "A", "D"}},
        FilterCase{"sort_by_score", std::nullopt, "comprehensive_score", {"B", "C", "A", "D"}},
        FilterCase{"sort_by_last_transaction", std::nullopt, "last_transaction", {"C", "A", "D", "B"}},
        FilterCase{"sort_by_volume_nan_last_ties_stable", std::nullopt, "total_volume", {"C", "D", "A", "B"}},
        FilterCase{"sort_by_unknown_is_score", std::nullopt, "name", {"B", "C", "A", "D"}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// Forty tokens, since an unstable sort can leave ties in order by luck on a short list. Scores
// repeat every three and volumes every four, so equal values are spread through the input. NaN
// needs explicit handling in the comparison: a plain greater-than would make it equivalent to
// every number, which breaks the ordering a sort requires.
TEST(ApplyFiltersAndSorting, TiesKeepTheirOrderAndNaNNeverRanksAbove) {
    TokenList tokens;
    for (int i = 0; i < 40; ++i) {
        tokens.push_back(token("T" + std::to_string(i), i % 3 == 0 ? 7.0 : 3.0, i % 4 == 0 ? kNaN : 1.0,
                               kNow - (i % 2)));
    }
    RadarSubscriptionRequest by_score;
    auto scored = apply_filters_and_sorting(tokens, by_score, kNow);
    ASSERT_EQ(scored.size(), 40u);
    for (std::size_t i = 1; i < scored.size(); ++i) {
        const auto& a = scored[i - 1];
        const auto& b = scored[i];
        ASSERT_GE(a.comprehensive_score, b.comprehensive_score);
        if (a.comprehensive_score == b.comprehensive_score) {
            // The number in the name is the input position, so it must rise within a run of equal
            // scores.
            EXPECT_LT(std::stoi(a.mint.substr(1)), std::stoi(b.mint.substr(1))) << "stable";
        }
    }
    RadarSubscriptionRequest by_volume;
    by_volume.sort_by = "total_volume";
    auto by_vol = apply_filters_and_sorting(tokens, by_volume, kNow);
    ASSERT_EQ(by_vol.size(), 40u);
    // Every fourth of the 40 tokens has a NaN volume, which makes 10; the 30 real volumes must
    // fill the front.
    for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(by_vol[i].total_volume, 1.0) << i;
    for (std::size_t i = 30; i < 40; ++i) EXPECT_TRUE(std::isnan(by_vol[i].total_volume)) << i;
}

TEST(ApplyFiltersAndSorting, LimitsTheList) {
    TokenList many;
    // Scores run from 600 down to 1, all above zero and already in order, so nothing but the limit
    // can shorten the list.
    for (int i = 0; i < 600; ++i) many.push_back(token("T" + std::to_string(i), 600 - i));
    RadarSubscriptionRequest request;
    auto capped = apply_filters_and_sorting(many, request, kNow);
    ASSERT_EQ(capped.size(), 500u);
    EXPECT_EQ(capped.front().mint, "T0");
    EXPECT_EQ(capped.back().mint, "T499");

    // Zero is a limit like any other and gives an empty list; it does not mean unset. The 10,000
    // below returns all 600, so 500 is the default for a request without a limit and not a
    // ceiling.
    request.limit = 0;
    EXPECT_TRUE(apply_filters_and_sorting(many, request, kNow).empty());
    request.limit = 3;
    EXPECT_EQ(mints_of(apply_filters_and_sorting(many, request, kNow)), (std::vector<std::string>{"T0", "T1", "T2"}));
    request.limit = 10'000;
    EXPECT_EQ(apply_filters_and_sorting(many, request, kNow).size(), 600u);
    // The largest unsigned value would turn negative as a signed offset, so it has to be bounded
    // by the list size first. Four of the seven sample tokens pass the score check.
    request.limit = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(apply_filters_and_sorting(sample(), request, kNow).size(), 4u);
}

// Leaves out the time argument, so the current clock decides. Old is 5 minutes past the limit, a
// margin that the moment between the two clock readings cannot close, and its higher score would
// put it first if it were kept.
TEST(ApplyFiltersAndSorting, TheAgeFilterDefaultsToTheClock) {
    const auto now = core::now_millis();
    TokenList tokens{token("Fresh", 1, 0, now), token("Old", 2, 0, now - 10 * kMinute)};
    RadarSubscriptionRequest request;
    request.filters = Json{{"max_age_minutes", 5}};
    EXPECT_EQ(mints_of(apply_filters_and_sorting(tokens, request)), (std::vector<std::string>{"Fresh"}));
}

}  // namespace
}  // namespace vexarin::radar
