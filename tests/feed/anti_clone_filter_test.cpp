// The clone filter's decisions: the two-hour window measured from the first
// sighting of a name and symbol, the blacklist of rejected clones, the
// whitelist, and the counts it reports.
#include "feed/anti_clone_filter.hpp"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/async_test_util.hpp"
#include "core/json.hpp"
#include "core/log.hpp"

namespace vexarin::feed {
namespace {

constexpr std::int64_t T0 = 1'700'000'000;

template <typename T>
T run(core::Task<T> task) {
    asio::io_context io;
    auto outcome = core::test::spawn(io, std::move(task));
    io.run();
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

class AntiCloneFilterTest : public testing::Test {
protected:
    bool check(std::string mint, std::string name, std::string symbol, std::int64_t at,
               std::optional<std::string> image = std::nullopt) {
        auto task = filter_.is_token_safe(std::move(mint), std::move(name), std::move(symbol), std::move(image), at);
        core::Result<bool> safe = run(std::move(task));
        EXPECT_TRUE(safe.ok());
        return safe.ok() && *safe;
    }
    std::optional<CloneDetection> blacklisted(std::string mint) { return run(filter_.blacklist_entry(std::move(mint))); }
    std::optional<TokenRegistration> registration(std::string name, std::string symbol) {
        return run(filter_.registration_for(std::move(name), std::move(symbol)));
    }
    AntiCloneStats stats() { return run(filter_.get_stats()); }
    bool whitelist(std::string mint) { return run(filter_.whitelist_token(std::move(mint))); }

    AntiCloneFilter filter_;
};

struct WindowCase {
    const char* label;
    std::string mint;          // the second token's mint
    std::int64_t offset_secs;  // its check time relative to the first check
    bool accepted;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.label; }

class AntiCloneWindow : public AntiCloneFilterTest, public testing::WithParamInterface<WindowCase> {};

// The first token (MintA, "Pepe"/"PEPE") is checked at T0; a look-alike with
// another spelling of the same name and symbol follows.
TEST_P(AntiCloneWindow, SecondLookAlikeIsJudgedByTimeSinceTheFirst) {
    const WindowCase& c = GetParam();
    ASSERT_TRUE(check("MintA", "Pepe", "PEPE", T0, "https://img/a.png"));

    EXPECT_EQ(check(c.mint, "pepe ", "Pepe", T0 + c.offset_secs), c.accepted);

    // The first registration is the reference, unchanged except for its count.
    const auto reg = registration("PEPE", "pepe");
    ASSERT_TRUE(reg);
    const bool rejected = !c.accepted;
    EXPECT_EQ(*reg, (TokenRegistration{"MintA", "Pepe", "PEPE", "https://img/a.png", T0, rejected ? 1u : 0u}));

    const auto entry = blacklisted(c.mint);
    if (rejected) {
        ASSERT_TRUE(entry);
        EXPECT_EQ(*entry, (CloneDetection{c.mint, "MintA",
                                          "Same name/symbol as MintA launched " + std::to_string(c.offset_secs) +
                                              "s earlier",
                                          T0 + c.offset_secs, c.offset_secs}));
    } else {
        EXPECT_FALSE(entry);
    }
    // An accepted look-alike is never registered in its own right.
    EXPECT_EQ(stats(), (AntiCloneStats{2, true, rejected ? 1u : 0u, rejected ? 1u : 0u, 1u}));
}

INSTANTIATE_TEST_SUITE_P(
    AntiClone, AntiCloneWindow,
    testing::Values(WindowCase{"same_second", "MintB", 0, false},
                    WindowCase{"after_100s", "MintB", 100, false},
                    WindowCase{"last_second_inside", "MintB", 7199, false},
                    WindowCase{"exactly_two_hours", "MintB", 7200, true},
                    WindowCase{"past_two_hours", "MintB", 7201, true},
                    WindowCase{"a_day_later", "MintB", 86'400, true},
                    WindowCase{"one_second_earlier", "MintB", -1, false},
                    WindowCase{"long_before", "MintB", -100'000, false},
                    WindowCase{"self_inside_window", "MintA", 100, true},
                    WindowCase{"self_before", "MintA", -50, true},
                    WindowCase{"self_after_window", "MintA", 10'000, true}),
    [](const testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.label); });

TEST_F(AntiCloneFilterTest, OnlyTheFirstSightingIsEverTheReference) {
    ASSERT_TRUE(check("MintA", "Pepe", "PEPE", T0));
    // Accepted after the window, not registered...
    EXPECT_TRUE(check("MintB", "Pepe", "PEPE", T0 + 7250));
    // ...so a third one 50 s after it is measured against MintA, and passes.
    EXPECT_TRUE(check("MintC", "PEPE", "pepe", T0 + 7300));
    // Inside the window, every further look-alike is rejected against MintA.
    EXPECT_FALSE(check("MintD", "Pepe", "PEPE", T0 + 10));
    EXPECT_FALSE(check("MintE", "Pepe", "PEPE", T0 + 20));
    const auto e = blacklisted("MintE");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->reference_mint, "MintA");
    EXPECT_EQ(e->time_diff_secs, 20);
    EXPECT_EQ(registration("Pepe", "PEPE")->clone_count, 2u);
    EXPECT_EQ(stats(), (AntiCloneStats{2, true, 2, 2, 1}));
}

TEST_F(AntiCloneFilterTest, IdentityIsTheNameAndTheSymbolTogether) {
    ASSERT_TRUE(check("MintA", "Pepe", "PEPE", T0));
    EXPECT_TRUE(check("MintB", "Pepe", "PEPE2", T0 + 1));     // same name, other symbol
    EXPECT_TRUE(check("MintC", "Pepe Two", "PEPE", T0 + 2));  // same symbol, other name
    EXPECT_FALSE(check("MintD", "PEPE!", "$pepe", T0 + 3));
    EXPECT_FALSE(check("MintE", "Pepe", "PEPE 2", T0 + 4));   // MintB's identity
    EXPECT_EQ(blacklisted("MintE")->reference_mint, "MintB");
    EXPECT_EQ(stats().total_original_tokens, 3u);
}

TEST_F(AntiCloneFilterTest, NamelessTokensSharingASymbolAreClonesOfEachOther) {
    // Callers pass "Unknown" and "???" for what a token lacks.
    ASSERT_TRUE(check("MintA", "Unknown", "CAT", T0));
    EXPECT_FALSE(check("MintB", "Unknown", "CAT", T0 + 5));
    EXPECT_TRUE(check("MintC", "Unknown", "DOG", T0 + 6));
    // Names and symbols made only of emoji share the empty identity.
    ASSERT_TRUE(check("MintD", "🚀🚀", "🐸", T0));
    EXPECT_FALSE(check("MintE", "🌕", "???", T0 + 1));
    EXPECT_EQ(blacklisted("MintE")->reference_mint, "MintD");
}

TEST_F(AntiCloneFilterTest, SameMintTwiceIsRegisteredOnce) {
    ASSERT_TRUE(check("MintA", "Pepe", "PEPE", T0));
    EXPECT_TRUE(check("MintA", "Pepe", "PEPE", T0 + 1));
    EXPECT_EQ(stats(), (AntiCloneStats{2, true, 0, 0, 1}));
    EXPECT_FALSE(blacklisted("MintA"));
}

TEST_F(AntiCloneFilterTest, BlacklistedMintIsRejectedWhateverItCarriesAndNotCountedAgain) {
    ASSERT_TRUE(check("MintA", "Pepe", "PEPE", T0));
    ASSERT_FALSE(check("MintB", "Pepe", "PEPE", T0 + 1));
    // A fresh identity, far outside any window: still rejected, not registered.
    EXPECT_FALSE(check("MintB", "Totally New", "NEW", T0 + 1'000'000));
    EXPECT_FALSE(registration("Totally New", "NEW"));
    EXPECT_EQ(stats(), (AntiCloneStats{2, true, 1, 1, 1}));
    // The blacklist entry still describes the first rejection.
    EXPECT_EQ(blacklisted("MintB")->time_diff_secs, 1);
}

TEST_F(AntiCloneFilterTest, WhitelistShortensOnlyTheBlacklist) {
    ASSERT_TRUE(check("MintA", "Pepe", "PEPE", T0));
    ASSERT_FALSE(check("MintB", "Pepe", "PEPE", T0 + 100));
    ASSERT_FALSE(check("MintC", "Pepe", "PEPE", T0 + 200));
    ASSERT_EQ(stats().total_clones_blocked, 2u);

    {
        core::LogCapture capture;
        EXPECT_TRUE(whitelist("MintB"));
        EXPECT_TRUE(capture.contains("✅ Token MintB removed from clone blacklist"));
    }
    EXPECT_FALSE(blacklisted("MintB"));
    EXPECT_EQ(stats(), (AntiCloneStats{2, true, 1, 2, 1}));
    {
        core::LogCapture capture;
        EXPECT_FALSE(whitelist("MintB"));
        EXPECT_TRUE(capture.contains("⚠️ Token MintB was not in clone blacklist"));
        EXPECT_FALSE(whitelist("NeverSeen"));
    }
    // Whitelisting does not make a clone acceptable: inside the window it is
    // detected and counted again, so detections outgrow the blacklist.
    EXPECT_FALSE(check("MintB", "Pepe", "PEPE", T0 + 300));
    EXPECT_EQ(blacklisted("MintB")->time_diff_secs, 300);
    EXPECT_EQ(stats(), (AntiCloneStats{2, true, 2, 3, 1}));
    // The registration itself was never touched.
    EXPECT_EQ(registration("Pepe", "PEPE")->mint, "MintA");
}

TEST_F(AntiCloneFilterTest, ExtremeTimesDoNotOverflowTheDifference) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    ASSERT_TRUE(check("MintA", "Far", "FAR", kMin));
    EXPECT_TRUE(check("MintB", "Far", "FAR", kMax));  // as far after as can be: outside the window
    ASSERT_TRUE(check("MintC", "Late", "LATE", kMax));
    EXPECT_FALSE(check("MintD", "Late", "LATE", kMin));  // as far before as can be: a clone
    const auto d = blacklisted("MintD");
    ASSERT_TRUE(d);
    EXPECT_LT(d->time_diff_secs, 0);
}

TEST_F(AntiCloneFilterTest, ChecksLeaveNoLogLine) {
    core::LogCapture capture;
    ASSERT_TRUE(check("MintA", "Pepe", "PEPE", T0));
    ASSERT_FALSE(check("MintB", "Pepe", "PEPE", T0 + 1));
    ASSERT_FALSE(check("MintB", "Pepe", "PEPE", T0 + 2));
    EXPECT_TRUE(capture.records().empty());
}

TEST(AntiCloneConcurrency, SimultaneousLookAlikesGetOneFirstAndTheRestRejected) {
    constexpr int kTokens = 64;
    AntiCloneFilter filter;
    asio::thread_pool pool(4);
    std::vector<std::shared_ptr<core::test::Outcome<core::Result<bool>>>> outcomes;
    for (int i = 0; i < kTokens; ++i) {
        // Alternating spellings of one identity, all at the same instant.
        auto task = filter.is_token_safe("Mint" + std::to_string(i), i % 2 ? "Moon Dog" : "moondog",
                                         i % 2 ? "MDOG" : "m.dog", std::nullopt, T0);
        outcomes.push_back(core::test::spawn(pool, std::move(task)));
    }
    // Readers of the counts run alongside the checks.
    auto stats_during = core::test::spawn(pool, filter.get_stats());
    pool.join();

    int accepted = 0;
    for (const auto& o : outcomes) {
        ASSERT_TRUE(o->value) << "a check did not finish";
        ASSERT_TRUE(o->value->ok());
        if (**o->value) ++accepted;
    }
    EXPECT_EQ(accepted, 1);
    ASSERT_TRUE(stats_during->value);
    EXPECT_LE(stats_during->value->total_clones_blocked, static_cast<std::uint64_t>(kTokens - 1));
    // Counted under both locks, the two totals agree at every moment.
    EXPECT_EQ(stats_during->value->total_clones_blocked, stats_during->value->total_clones_detected);

    const AntiCloneStats after = run(filter.get_stats());
    EXPECT_EQ(after, (AntiCloneStats{2, true, kTokens - 1, kTokens - 1, 1}));
}

TEST(AntiCloneStatsJson, KeysInAscendingOrder) {
    EXPECT_EQ(core::Json(AntiCloneStats{2, true, 3, 4, 5}).dump(),
              R"({"detection_window_hours":2,"protection_enabled":true,"total_clones_blocked":3,)"
              R"("total_clones_detected":4,"total_original_tokens":5})");
}

}  // namespace
}  // namespace vexarin::feed
