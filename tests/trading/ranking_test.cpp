#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "trading/ranking.hpp"
#include "trading/trading_fixture.hpp"

namespace vexarin::trading::test {
namespace {

using core::Result;
using core::Status;

// A cache, a tracker, an open-trade count and a pipeline that record what the
// scan asked of them.
struct ScanWorld {
    std::vector<RankedToken> ranking;
    std::map<std::string, model::LiveTokenData> cache;
    std::set<std::string> tracker_holds;
    std::int32_t open = 0;
    bool count_fails = false;
    std::set<std::string> buys;          // a pipeline run for these opens a trade
    std::set<std::string> failing;       // a pipeline run for these fails
    std::vector<std::string> visited;    // pipeline runs, in order
    std::vector<std::string> diagnosed;  // candle diagnostics
    int ranking_reads = 0;
    int fresh_reads = 0;

    void add(const std::string& mint, double score) {
        ranking.push_back({mint, score});
        cache[mint] = token(mint, score);
    }

    RankingServices services() {
        RankingServices s;
        s.ranked_tokens = [this] {
            ++ranking_reads;
            return ranking;
        };
        s.cached_token = [this](const std::string& mint) -> std::optional<model::LiveTokenData> {
            ++fresh_reads;
            auto it = cache.find(mint);
            if (it == cache.end()) return std::nullopt;
            return it->second;
        };
        s.can_attempt_buy = [this](const std::string& mint) {
            return tracker_holds.contains(mint) ? Status::failure("🚫 Buy cooldown for " + mint) : Status::success();
        };
        s.open_trades_count = [this]() -> core::Task<Result<std::int32_t>> {
            if (count_fails) co_return core::make_error("Get open trades count failed: busy");
            co_return open;
        };
        s.process_buy_signal = [this](model::LiveTokenData t) -> core::Task<Status> {
            visited.push_back(t.mint);
            if (failing.contains(t.mint)) co_return Status::failure("strategy failed");
            if (buys.contains(t.mint)) ++open;
            co_return Status::success();
        };
        s.candle_diagnostic = [this](model::LiveTokenData t) -> core::Task<void> {
            diagnosed.push_back(t.mint);
            co_return;
        };
        return s;
    }
};

class RankingTest : public ::testing::Test {
protected:
    void scan() {
        RankingServices services = world.services();
        EXPECT_TRUE(rt.run(process_all_tokens_by_priority(services)));
    }
    VirtualRuntime rt;
    ScanWorld world;
};

TEST_F(RankingTest, VisitsCandidatesBestFirstAndNeverBelowTheFloor) {
    for (auto [mint, score] : std::vector<std::pair<std::string, double>>{{"s75", 75}, {"s20", 20}, {"s19.9", 19.9}, {"s80", 80}}) {
        world.add(mint, score);
    }
    // The cache's own ranking read (highest first, ties in cache order).
    world.ranking = {{"s80", 80}, {"s75", 75}, {"s20", 20}, {"s19.9", 19.9}};
    scan();
    EXPECT_EQ(world.visited, (std::vector<std::string>{"s80", "s75", "s20"}));
    EXPECT_EQ(world.ranking_reads, 1);  // one read of the whole cache per scan
    EXPECT_EQ(world.fresh_reads, 3);    // and one fresh copy per candidate
}

TEST_F(RankingTest, CandidatesOfTheRankingReadAreFilteredInOrder) {
    std::vector<RankedToken> ranked = {{"a", 50}, {"b", 50}, {"c", 20}, {"d", 19.999}, {"e", std::nan("")}};
    auto candidates = scan_candidates(ranked);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].mint, "a");
    EXPECT_EQ(candidates[1].mint, "b");
    EXPECT_EQ(candidates[2].mint, "c");
    EXPECT_EQ(top_scored_mint(ranked), "b");  // the last of equal highest scores
    EXPECT_EQ(top_scored_mint({}), std::nullopt);
    EXPECT_EQ(top_scored_mint({{"x", std::nan("")}}), std::nullopt);
}

TEST_F(RankingTest, TheOpenTradeCapStopsTheScan) {
    struct Case {
        const char* name;
        std::int32_t open_before;
        std::set<std::string> buys;
        std::vector<std::string> visited;
        int fresh_reads;
    };
    const std::vector<Case> cases = {
        // The first token still reaches the fresh read, then the cap skips it and ends the scan.
        {"ten open before the scan", 10, {}, {}, 1},
        {"nine open, the first buy makes ten", 9, {"a"}, {"a"}, 1},
        {"nine open, refusals go on", 9, {}, {"a", "b", "c"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world = ScanWorld{};
        world.add("a", 90);
        world.add("b", 80);
        world.add("c", 70);
        world.open = c.open_before;
        world.buys = c.buys;
        scan();
        EXPECT_EQ(world.visited, c.visited);
        EXPECT_EQ(world.fresh_reads, c.fresh_reads);
    }
}

TEST_F(RankingTest, SkippedTokensAreSkippedSilentlyAndFailuresDoNotStopTheScan) {
    world.add("held", 90);
    world.add("gone", 80);
    world.add("fails", 70);
    world.add("last", 60);
    world.tracker_holds = {"held"};
    world.cache.erase("gone");
    world.failing = {"fails"};
    world.count_fails = true;  // a failed count is below the cap
    core::LogCapture log;
    scan();
    EXPECT_EQ(world.visited, (std::vector<std::string>{"fails", "last"}));
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "[PRIORITY] Failed to process token fails: strategy failed");
}

TEST_F(RankingTest, TheDiagnosticLooksAtTheTopScoredTokenOnlyWhenItsFreshScoreIsHighEnough) {
    struct Case {
        const char* name;
        double fresh_score;
        std::vector<std::string> diagnosed;
    };
    const std::vector<Case> cases = {{"fresh 60", 60.0, {"top"}}, {"fresh 59.9", 59.9, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world = ScanWorld{};
        world.add("top", 95);
        world.add("second", 90);
        world.cache["top"].comprehensive_score = c.fresh_score;
        scan();
        EXPECT_EQ(world.diagnosed, c.diagnosed);
        // A fresh score that fell still reaches the pipeline, which has a floor of its own.
        EXPECT_EQ(world.visited, (std::vector<std::string>{"top", "second"}));
    }
}

TEST_F(RankingTest, AnEmptyOrLowCacheEndsAtOnce) {
    scan();
    world.add("low", 19.0);
    scan();
    EXPECT_TRUE(world.visited.empty());
    EXPECT_EQ(world.fresh_reads, 0);
}

// Candidates whose figures the pipeline refuses anyway: no copy, no pipeline
// run, the pipeline's line printed below the cap. The top-scored token keeps
// its copy for the diagnostic, and a tracker refusal comes first.
TEST_F(RankingTest, EarlyRefusalsCostNoCopyAndPrintThePipelinesLineBelowTheCap) {
    struct Scenario {
        const char* what;
        std::vector<std::pair<std::string, double>> ranking;
        std::map<std::string, EarlyRefusal> refused;
        std::set<std::string> tracker_holds;
        std::int32_t open = 0;
        std::vector<std::string> visited;
        int fresh_reads = 0;
        std::vector<std::string> lines;
    };
    const EarlyRefusal silent{};
    const EarlyRefusal old_line{"🚫 old - Data too old (11.0m > 10.0m)"};
    const std::vector<Scenario> scenarios = {
        {"refused ones are passed over",
         {{"top", 90}, {"old", 80}, {"low", 70}, {"good", 60}},
         {{"old", old_line}, {"low", silent}},
         {},
         0,
         {"top", "good"},
         2,
         {old_line.line.value()}},
        {"the top-scored token is never refused early",
         {{"top", 90}, {"good", 60}},
         {{"top", silent}},
         {},
         0,
         {"top", "good"},
         2,
         {}},
        {"the tracker is asked first",
         {{"top", 90}, {"old", 80}},
         {{"old", old_line}},
         {"old"},
         0,
         {"top"},
         1,
         {}},
        // Two equal best scores: the first is not the top-scored one and comes
        // before any count; at the cap it prints nothing and ends the scan.
        {"at the cap nothing is printed",
         {{"old", 90}, {"top", 90}},
         {{"old", old_line}},
         {},
         SCAN_OPEN_TRADE_CAP,
         {},
         0,
         {}},
    };
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.what);
        world = ScanWorld{};
        for (const auto& [mint, score] : sc.ranking) world.add(mint, score);
        world.tracker_holds = sc.tracker_holds;
        world.open = sc.open;
        RankingServices services = world.services();
        services.early_refusal = [&sc](const RankedToken& candidate) -> std::optional<EarlyRefusal> {
            auto it = sc.refused.find(candidate.mint);
            if (it == sc.refused.end()) return std::nullopt;
            return it->second;
        };
        ConsoleCapture console;
        EXPECT_TRUE(rt.run(process_all_tokens_by_priority(services)));
        EXPECT_EQ(world.visited, sc.visited);
        EXPECT_EQ(world.fresh_reads, sc.fresh_reads);
        EXPECT_EQ(console.lines(), sc.lines);
    }
}

}  // namespace
}  // namespace vexarin::trading::test
