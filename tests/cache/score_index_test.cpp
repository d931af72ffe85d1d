// The token cache's score index follows the cache: every way a record is
// written or dropped, and every change of the list of mints, shows in the
// scan's ranked read at once.

#include "cache/score_index.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cache/bounded_token_map.hpp"
#include "cache/cache_test_support.hpp"
#include "cache/mem_cache.hpp"

namespace vexarin::cache::test {
namespace {

// Checks that the score index agrees with the token cache after writes, invalidations, removals,
// clears and evictions. The first tests go through the cache's free functions and compare the
// index with the cached record; the last two drive a TokenScoreIndex directly, one of them
// attached to a BoundedTokenMap. Two facts about a mint are tracked separately, whether it is
// listed and whether it has a record, and the ranked read names it only when both hold.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<std::string> ranked_mints(std::optional<double> floor = std::nullopt) {
    std::vector<std::string> mints;
    // The choice depends on whether a floor was passed and not on its value, so a floor of 0.0
    // still uses the floored read.
    for (auto& entry : floor ? ranked_cached_scores_from(*floor) : ranked_cached_scores()) mints.push_back(entry.mint);
    return mints;
}

struct IndexCase {
    const char* name;
    // A plain function pointer, so the lambdas in the cases cannot capture anything and work on
    // the shared cache.
    void (*act)();
    std::optional<double> score;  // what the index holds for "MintCase" afterwards
    bool ranked;                  // whether the scan's read names it
};

// GoogleTest finds this overload by argument lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

class ScoreIndexFollowsTheCache : public ::testing::TestWithParam<IndexCase> {
protected:
    CleanCache clean_;
};

TEST_P(ScoreIndexFollowsTheCache, AfterEachWriteTheReadAgreesWithTheCache) {
    // A neighbour with a score of 40 stays untouched in each case but "clear", which shows that a
    // change to one mint leaves the other's entry and rank alone.
    insert_cached_token_mem("MintKeep", token_with_score("MintKeep", 40.0));
    insert_cached_token_mem("MintCase", token_with_score("MintCase", 50.0));
    ::testing::internal::CaptureStdout();  // the invalidation line
    GetParam().act();
    (void)::testing::internal::GetCapturedStdout();

    EXPECT_EQ(indexed_score("MintCase"), GetParam().score);
    // The index never holds a score for a record the cache does not have.
    const auto cached = get_cached_token_mem("MintCase");
    EXPECT_EQ(cached.has_value(), GetParam().score.has_value());
    if (cached && GetParam().score) {
        EXPECT_EQ(cached->comprehensive_score, *GetParam().score);
    }
    // The figures a scan checks before it copies a record are the record's.
    const auto figures = indexed_figures("MintCase");
    EXPECT_EQ(figures.has_value(), cached.has_value());
    if (cached && figures) {
        EXPECT_EQ(figures->score, cached->comprehensive_score);
        EXPECT_EQ(figures->market_cap, cached->current_market_cap);
        EXPECT_EQ(figures->last_transaction, cached->last_transaction);
    }

    // The expected order is built around MintKeep's 40: a ranked MintCase goes before it when its
    // score is higher and after it otherwise. A score of 90 gives MintCase, MintKeep; a score of
    // 10 gives the reverse.
    std::vector<std::string> expected;
    const double case_score = GetParam().score.value_or(0.0);
    if (GetParam().ranked && case_score > 40.0) expected.push_back("MintCase");
    // The check compares the case's name, so renaming "clear" in the list below means changing it
    // here too.
    if (std::string(GetParam().name) != "clear") expected.push_back("MintKeep");
    if (GetParam().ranked && case_score <= 40.0) expected.push_back("MintCase");
    EXPECT_EQ(ranked_mints(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, ScoreIndexFollowsTheCache,
    ::testing::Values(
        IndexCase{"insert keeps", [] {}, 50.0, true},
        IndexCase{"update raises", [] { insert_cached_token_mem("MintCase", token_with_score("MintCase", 90.0)); },
                  90.0, true},
        IndexCase{"update moves the figures",
                  [] {
                      // Score, market cap and last transaction all change in one write, so an
                      // index that refreshed only the score would fail the figure checks.
                      auto record = token_with_score("MintCase", 60.0);
                      record.current_market_cap = 12'345.0;
                      record.last_transaction = 1'700'000'000'777;
                      put_cached_token_mem("MintCase", record);
                  },
                  60.0, true},
        IndexCase{"update lowers", [] { put_cached_token_mem("MintCase", token_with_score("MintCase", 10.0)); }, 10.0,
                  true},
        IndexCase{"invalidation drops the record, the mint stays listed",
                  [] { (void)invalidate_token_cache("MintCase"); }, std::nullopt, false},
        IndexCase{"invalidation of the record only", [] { (void)invalidate_token_record("MintCase"); }, std::nullopt,
                  false},
        IndexCase{"a record written again after invalidation is ranked again",
                  [] {
                      (void)invalidate_token_cache("MintCase");
                      // Writing the record is enough to rank it again, because the invalidation
                      // left the mint listed.
                      put_cached_token_mem("MintCase", token_with_score("MintCase", 70.0));
                  },
                  70.0, true},
        IndexCase{"removal", [] { remove_from_mem_cache("MintCase"); }, std::nullopt, false},
        IndexCase{"clear", [] { clear_mem_cache(); }, std::nullopt, false}),
    [](const ::testing::TestParamInfo<IndexCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so spaces and
        // commas are replaced. Names must still differ after that, since duplicates are rejected.
        std::string name = info.param.name;
        for (char& c : name) {
            // The cast is needed because std::isalnum is undefined for negative char values other
            // than EOF.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST(ScoreIndexTest, ARecordCachedWithoutBeingListedIsIndexedButNotRanked) {
    CleanCache clean;
    // This call stores the record without listing the mint, whereas insert_cached_token_mem does
    // both.
    put_cached_token_mem("MintOnDemand", token_with_score("MintOnDemand", 80.0));
    EXPECT_EQ(indexed_score("MintOnDemand"), 80.0);
    EXPECT_TRUE(ranked_mints().empty());
    // Listing it later ranks the record already cached.
    insert_cached_token_mem("MintOther", token_with_score("MintOther", 30.0));
    insert_cached_token_mem("MintOnDemand", token_with_score("MintOnDemand", 80.0));
    EXPECT_EQ(ranked_mints(), (std::vector<std::string>{"MintOnDemand", "MintOther"}));
}

TEST(ScoreIndexTest, TheScansReadKeepsScoresAtTheFloorAndAboveBestFirstAndNeverANaN) {
    CleanCache clean;
    for (auto [mint, score] : std::vector<std::pair<std::string, double>>{
             {"s19.9", 19.9}, {"s20", 20.0}, {"nan", kNaN}, {"s75", 75.0}, {"s80", 80.0}}) {
        insert_cached_token_mem(mint, token_with_score(mint, score));
    }
    // The floor is inclusive: 20.0 stays and 19.9 goes. The NaN fails the comparison and is left
    // out.
    EXPECT_EQ(ranked_mints(20.0), (std::vector<std::string>{"s80", "s75", "s20"}));
    // Without a floor the NaN is kept but sorted last, so it cannot disturb the order of the real
    // scores.
    EXPECT_EQ(ranked_mints(), (std::vector<std::string>{"s80", "s75", "s20", "s19.9", "nan"}));
}

// A hint only speeds up the lookup; figures_of must give the right answer for a correct, outdated
// or out-of-range slot alike.
TEST(ScoreIndexTest, TheFiguresAreFoundWhereverTheRankedReadsHintPoints) {
    TokenScoreIndex index;
    model::LiveTokenData record = token_with_score("b", 50.0);
    record.current_market_cap = 9000.0;
    record.last_transaction = 42;
    for (const char* mint : {"a", "b", "c"}) {
        index.listed(mint);
        // Only "b" gets the distinctive figures, so reading a neighbour's slot by mistake would
        // show up as a score of 30.
        index.written(mint, std::string(mint) == "b" ? record : token_with_score(mint, 30.0));
    }
    std::size_t hint = 0;
    for (const auto& entry : index.ranked_from(20.0)) {
        if (entry.mint == "b") hint = entry.slot;
    }
    const auto expect_b = [&](std::optional<IndexedFigures> seen) {
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->score, 50.0);
        EXPECT_EQ(seen->market_cap, 9000.0);
        EXPECT_EQ(seen->last_transaction, 42);
    };
    expect_b(index.figures_of("b", hint));
    // "a" leaves and the last slot takes its place: the hint is stale.
    index.unlisted("a");
    // The entry goes away only now that "a" has neither a listing nor a record.
    index.erased("a");
    expect_b(index.figures_of("b", hint));
    expect_b(index.figures_of("b", 0));
    // Slot 1000 lies far beyond the three entries ever made, so the hint has to be checked against
    // the size before use.
    expect_b(index.figures_of("b", 1'000));
    // Slot 0 is occupied by another mint by now, so the name must be compared before the slot's
    // figures are returned.
    EXPECT_FALSE(index.figures_of("a", 0));
    index.erased("b");  // still listed, no record
    EXPECT_FALSE(index.figures_of("b", hint));
    EXPECT_FALSE(index.figures_of("b"));
}

TEST(ScoreIndexTest, AnEvictedEntryLeavesTheIndex) {
    // The map keeps a pointer to the index, so the index is declared first and destroyed last.
    TokenScoreIndex index;
    BoundedTokenMap map(BoundedTokenMap::Limits{.max_entries = 2}, {}, 1, {}, &index);
    for (const char* mint : {"a", "b", "c"}) {
        // The test lists each mint itself; the map reports only what happens to records.
        index.listed(mint);
        map.put(mint, token_with_score(mint, 30.0));
    }
    // "a" was written least recently and made room for "c".
    EXPECT_FALSE(map.get("a"));
    EXPECT_EQ(index.score_of("a"), std::nullopt);
    std::vector<std::string> ranked;
    for (auto& entry : index.ranked_from(20.0)) ranked.push_back(entry.mint);
    EXPECT_EQ(ranked, (std::vector<std::string>{"b", "c"}));
    // Unlisted and uncached, it is forgotten; the others stay packed.
    index.unlisted("a");
    // Eviction took the record of "a" and unlisting took the rest, which leaves "b" and "c".
    EXPECT_EQ(index.size(), 2u);
    map.clear();
    // Clearing the map removes the records but not the listings, so nothing is ranked while the
    // entries remain. Only list_cleared then brings the size to zero.
    EXPECT_TRUE(index.ranked_from().empty());
    index.list_cleared();
    EXPECT_EQ(index.size(), 0u);
}

}  // namespace
}  // namespace vexarin::cache::test
