// The retention rules of the token tables: old transactions, quiet tokens,
// inactive-token selection, keep-the-best, complete deletion and the
// existence check.
#include "database/token_retention.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/log.hpp"
#include "database/retention_support.hpp"
#include "token_cleanup_fixtures.hpp"

namespace vexarin::database::test::token_cleanup {
namespace {

using TokenRetentionTest = TokenTablesTest;
using Mints = std::set<std::string>;

// The two ends of the 64-bit range are where a cutoff has to stop when the arithmetic would run
// past them; kI64Max also serves below as a window far wider than the age of any seeded row.
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();

// The cutoff is now minus amount times unit, held at the ends of the range. In the first case that
// is 10,000,000 − 2 × 3,600,000 = 2,800,000.
TEST(RetentionCutoffTest, SaturatesInsteadOfOverflowing) {
    struct Case {
        std::int64_t now, amount, unit, expected;
    };
    // Overflow can strike at two points. With kI64Max / 1000 hours the product of amount and unit
    // no longer fits; with now at kI64Min + 5 the product is a harmless 60,000 and the subtraction
    // is what runs out of range.
    const Case cases[] = {
        {10'000'000, 2, 3'600'000, 10'000'000 - 7'200'000},
        {10'000'000, 0, 3'600'000, 10'000'000},
        {10'000'000, -1, 3'600'000, 13'600'000},                  // a negative window lies in the future
        {10'000'000, kI64Max / 1000, 3'600'000, kI64Min},         // huge window: before every time
        {10'000'000, kI64Min / 1000, 3'600'000, kI64Max},         // huge negative window: after every time
        {kI64Min + 5, 1, 60'000, kI64Min},                        // the subtraction itself overflows
        {kI64Max - 5, -1, 60'000, kI64Max},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(retention::cutoff_before(c.now, c.amount, c.unit), c.expected) << c.amount;
    }
}

// ---------------------------------------------------------------- old transactions

TEST_F(TokenRetentionTest, OldDataSparesTheNewestTokensOnly) {
    // Fetch times one minute apart give a fixed order of recency, so each newest_tokens value
    // below picks a known set. "Unknown" gets transactions but no metadata row, so no count can
    // spare it.
    add_token(conn(), "Newest", now_ - 1 * kMinute);
    add_token(conn(), "Middle", now_ - 2 * kMinute);
    add_token(conn(), "Oldest", now_ - 3 * kMinute);
    // Each case deletes rows, so the feed is rebuilt before every one. A five-hour-old row lies
    // outside the one-hour window used below and a ten-minute-old row lies inside it.
    const auto seed = [&] {
        conn().exec("DELETE FROM raw_transactions");
        for (const char* mint : {"Newest", "Middle", "Oldest", "Unknown"}) {
            add_transaction(conn(), std::string("old-") + mint, mint, now_ - 5 * kHour);
            add_transaction(conn(), std::string("new-") + mint, mint, now_ - 10 * kMinute);
        }
    };
    struct Case {
        std::int64_t newest_tokens;
        std::uint64_t deleted;
        Mints old_left;
    };
    // There are four old rows, one per mint, and deleted is four less those spared. With
    // newest_tokens at 2, "Newest" and "Middle" keep theirs, so the old rows of "Oldest" and
    // "Unknown" go and the count is 2.
    const Case cases[] = {
        {0, 4, {}},                                   // no token spared
        {1, 3, {"old-Newest"}},                       // the most recently fetched token
        {2, 2, {"old-Newest", "old-Middle"}},
        {10, 1, {"old-Newest", "old-Middle", "old-Oldest"}},  // more than there are
        {-1, 1, {"old-Newest", "old-Middle", "old-Oldest"}},  // no bound: every token with metadata
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newest_tokens);
        seed();
        auto deleted = cleanup_old_data(*db_, 1, c.newest_tokens);
        ASSERT_TRUE(deleted) << deleted.error();
        EXPECT_EQ(*deleted, c.deleted);
        // The recent row of each mint has to survive whatever the token count says, so those four
        // are added to the old rows the case expects to keep.
        Mints expected = c.old_left;
        for (const char* mint : {"Newest", "Middle", "Oldest", "Unknown"}) expected.insert(std::string("new-") + mint);
        EXPECT_EQ(transaction_signatures(conn()), expected);
    }
}

TEST_F(TokenRetentionTest, OldDataRetentionWindowDecidesWhatIsOld) {
    add_transaction(conn(), "three-hours", "Unknown", now_ - 3 * kHour);
    // The extra minute puts this row clearly past a one-hour cutoff instead of on its edge, where
    // a slight difference in clock readings could decide the result.
    add_transaction(conn(), "one-hour", "Unknown", now_ - 1 * kHour - kMinute);
    add_transaction(conn(), "recent", "Unknown", now_ - 10 * kMinute);
    struct Case {
        std::int64_t hours;
        Mints left;
    };
    // Run from the widest window to the narrowest, each removing a little more.
    const Case cases[] = {
        {kI64Max, {"three-hours", "one-hour", "recent"}},  // an absurd window keeps all
        {4, {"three-hours", "one-hour", "recent"}},
        {2, {"one-hour", "recent"}},
        {1, {"recent"}},
        {0, {}},
    };
    // The rows are seeded once and not restored between cases, so the order of the table matters:
    // a narrower window run first would leave nothing for the wider ones to show.
    for (const auto& c : cases) {
        // A token count of 0 spares nobody, which leaves the window alone to decide. At kI64Max
        // hours the cutoff must saturate to a time before all rows; at 0 hours it is the present,
        // so even the ten-minute-old row goes.
        auto deleted = cleanup_old_data(*db_, c.hours, 0);
        ASSERT_TRUE(deleted) << deleted.error();
        EXPECT_EQ(transaction_signatures(conn()), c.left) << c.hours;
    }
}

// A position still open or partly sold, in either mode, needs its token's
// whole history (its charts, its sell decisions): old data never takes it.
TEST_F(TokenRetentionTest, OldDataKeepsEveryFeedTradeOfATokenWithALivePosition) {
    struct Case {
        const char* mint;
        const char* status;  // of its one trade; nullptr: never traded
        const char* mode;
        bool old_kept;
    };
    // The first four rows pair both live statuses with both modes. "Closed" and "Untraded" are the
    // counterexamples: without them a purge that deleted nothing at all would pass.
    const Case cases[] = {
        {"RealOpen", "open", "real", true},
        {"SimOpen", "open", "simulation", true},
        {"RealPartial", "partial", "real", true},
        {"SimPartial", "partial", "simulation", true},
        {"Closed", "closed", "real", false},
        {"Untraded", nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        // The cleanup below is called with a token count of 0, so a token's place among the newest
        // cannot protect its rows. If an old row survives, the trade is the reason.
        add_token(conn(), c.mint, now_ - 10 * kHour);
        add_transaction(conn(), std::string("old-") + c.mint, c.mint, now_ - 5 * kHour);
        add_transaction(conn(), std::string("new-") + c.mint, c.mint, now_ - 10 * kMinute);
        if (c.status == nullptr) continue;
        add_trade(conn(), {.id = std::string("trade-") + c.mint, .mint = c.mint, .status = c.status});
        // The trade is added without a mode, so the mode is written afterwards. Selecting by mint
        // is enough because each mint has a single trade here.
        SQLite::Statement mode(conn(), "UPDATE trades SET mode = ?1 WHERE mint = ?2");
        mode.bind(1, c.mode);
        mode.bind(2, c.mint);
        mode.exec();
    }

    auto deleted = cleanup_old_data(*db_, 1, 0);
    ASSERT_TRUE(deleted) << deleted.error();
    // The two deletions are the old rows of "Closed" and "Untraded"; the other four old rows
    // belong to tokens with a live position.
    EXPECT_EQ(*deleted, 2u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mint);
        EXPECT_EQ(transaction_signatures(conn()).contains(std::string("old-") + c.mint), c.old_kept);
        EXPECT_TRUE(transaction_signatures(conn()).contains(std::string("new-") + c.mint));
    }
}

// The purge works in batches, so one call may leave old rows behind and a caller has to call again
// to finish. Unlike cleanup_old_data it is given a window but no count of tokens to spare.
TEST_F(TokenRetentionTest, AggressivePurgeTakesTheOldest15000PerCall) {
    // Four rows more than one batch: the first call must stop at 15,000 and the second must find
    // exactly the remaining 4.
    constexpr int kOld = 15'004;
    // One explicit transaction around the inserts spares SQLite a commit for each of the 15,005
    // rows.
    conn().exec("BEGIN");
    for (int i = 0; i < kOld; ++i) {
        // Interleave two tokens: the purge does not care whose rows they are.
        add_transaction(conn(), "old-" + std::to_string(i), i % 2 ? "A" : "B", now_ - 10 * kHour + i);
    }
    // This row is inside the one-hour window, so it must outlive both calls even though the second
    // batch has plenty of room left for it.
    add_transaction(conn(), "recent", "A", now_ - 10 * kMinute);
    conn().exec("COMMIT");

    auto first = cleanup_old_transactions_aggressive(*db_, 1);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, 15'000u);
    // Timestamps rise by one millisecond with the index, so "old-0" is the oldest. Taking the
    // oldest 15,000 removes 0 to 14999 and leaves exactly these four; any other order of deletion
    // would leave different names.
    EXPECT_EQ(transaction_signatures(conn()),
              (Mints{"old-15000", "old-15001", "old-15002", "old-15003", "recent"}));

    auto second = cleanup_old_transactions_aggressive(*db_, 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 4u);
    EXPECT_EQ(transaction_signatures(conn()), Mints{"recent"});
}

// ---------------------------------------------------------------- quiet tokens

TEST_F(TokenRetentionTest, QuietTokensLoseTheirMetadataUnlessAPositionIsOpen) {
    struct Seed {
        const char* mint;
        // The age of the token's latest transaction; nullopt means the token has no transactions
        // at all, which counts as quiet too.
        std::optional<std::int64_t> last_transaction_age;
        const char* trade_status;  // nullptr: never traded
        bool removed;
    };
    // The 61 and 59 minute rows stand on either side of a one-hour limit. The "open" and "partial"
    // rows would be removed for their silence alone, so they show that the live position is what
    // saves them, while a closed trade saves nothing.
    const Seed seeds[] = {
        {"Quiet61", 61 * kMinute, nullptr, true},
        {"Busy59", 59 * kMinute, nullptr, false},
        {"NeverTraded", std::nullopt, nullptr, true},
        {"QuietOpen", 3 * kHour, "open", false},
        {"QuietPartial", std::nullopt, "partial", false},
        {"QuietClosed", 3 * kHour, "closed", true},
    };
    for (const auto& s : seeds) {
        add_token(conn(), s.mint, now_ - 5 * kHour);
        if (s.last_transaction_age) {
            // A second, six-hour-old transaction makes sure the latest one is what decides:
            // "Busy59" has this old row as well and must still count as active.
            add_transaction(conn(), std::string("older-") + s.mint, s.mint, now_ - 6 * kHour);
            add_transaction(conn(), std::string("last-") + s.mint, s.mint, now_ - *s.last_transaction_age);
        }
        if (s.trade_status) add_trade(conn(), {.id = s.mint, .mint = s.mint, .status = s.trade_status});
    }
    // Taken before the cleanup so that the transactions of the three removed tokens can be shown
    // to be untouched.
    const auto transactions_before = transaction_signatures(conn());

    auto deleted = cleanup_orphaned_features(*db_);
    ASSERT_TRUE(deleted) << deleted.error();
    // "Quiet61", "NeverTraded" and "QuietClosed" are the three that go.
    EXPECT_EQ(*deleted, 3u);
    Mints left;
    for (const auto& s : seeds) {
        if (!s.removed) left.insert(s.mint);
    }
    EXPECT_EQ(token_mints(conn()), left);
    // Only metadata goes; the transactions age out by the time rules.
    EXPECT_EQ(transaction_signatures(conn()), transactions_before);
}

// Protected tokens have to be filtered out before the limit of 1,000 is applied. If they were
// skipped afterwards, the three held ones would use up places and the first call would delete only
// 997.
TEST_F(TokenRetentionTest, QuietTokensAreCappedAt1000AndProtectedOnesTakeNoPlace) {
    conn().exec("BEGIN");
    // Protected tokens first, so a scan in insertion order meets them first.
    for (int i = 0; i < 3; ++i) {
        const std::string mint = "Held" + std::to_string(i);
        add_token(conn(), mint, now_ - 5 * kHour);
        add_trade(conn(), {.id = mint, .mint = mint, .status = "open"});
    }
    // Four tokens over the limit, so the second call has a known remainder of 4 and only the held
    // tokens are left after it.
    for (int i = 0; i < 1'004; ++i) add_token(conn(), "Quiet" + std::to_string(i), now_ - 5 * kHour);
    conn().exec("COMMIT");

    auto first = cleanup_orphaned_features(*db_);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, 1'000u);
    auto second = cleanup_orphaned_features(*db_);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 4u);
    EXPECT_EQ(token_mints(conn()), (Mints{"Held0", "Held1", "Held2"}));
}

// ---------------------------------------------------------------- inactive tokens

class InactiveTokensTest : public TokenTablesTest {
protected:
    // Tokens fetched before a 60-minute window, in fetch order, and one inside it.
    void seed_tokens() {
        add_token(conn(), "Oldest", now_ - 5 * kHour);
        add_token(conn(), "HasOpen", now_ - 4 * kHour);
        add_token(conn(), "HasPartial", now_ - 3 * kHour);
        add_token(conn(), "HasClosed", now_ - 2 * kHour);
        add_token(conn(), "Fresh", now_ - 20 * kMinute);
        // The trades are what set these tokens apart: "open" and "partial" keep a token off the
        // inactive list, while "closed" leaves it on.
        add_trade(conn(), {.id = "t-open", .mint = "HasOpen", .status = "open"});
        add_trade(conn(), {.id = "t-partial", .mint = "HasPartial", .status = "partial"});
        add_trade(conn(), {.id = "t-closed", .mint = "HasClosed", .status = "closed"});
    }
    // The selection reads the feed as a sign that data is still arriving, so the number of recent
    // rows decides whether any token is listed. The rows belong to "Fresh", which leaves the other
    // tokens without activity of their own.
    void seed_feed(int recent_transactions) {
        for (int i = 0; i < recent_transactions; ++i) {
            add_transaction(conn(), "feed-" + std::to_string(i), "Fresh", now_ - 2 * kMinute);
        }
        // Outside the ten-minute activity window: never counts.
        add_transaction(conn(), "feed-old", "Fresh", now_ - 15 * kMinute);
    }
};

TEST_F(InactiveTokensTest, SelectionNeedsAWideWindowAndALiveFeed) {
    seed_tokens();
    struct Case {
        // The window is in minutes and is compared with the time a token was fetched: "HasClosed",
        // fetched 120 minutes ago, is outside a 60-minute window but inside a 150-minute one.
        std::int64_t window;
        int recent_transactions;
        std::vector<std::string> listed;
    };
    // The table brackets two thresholds, a window of 30 minutes and 5 recent transactions. The
    // case with 4 recent rows has 5 rows in all once "feed-old" is counted, so its empty list also
    // shows that the fifteen-minute-old row is ignored.
    const Case cases[] = {
        {29, 20, {}},                              // too short a window
        {30, 4, {}},                               // the feed looks dead
        {30, 5, {"Oldest", "HasClosed"}},          // oldest first, open positions left out
        {60, 5, {"Oldest", "HasClosed"}},
        {150, 5, {"Oldest"}},                      // HasClosed was fetched inside the window
        {kI64Max, 5, {}},                          // a window older than every token
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.window << " min, " << c.recent_transactions << " tx");
        // seed_feed uses the same signatures each time, so the previous case's rows are cleared
        // before it runs again. Tokens and trades stay as seeded, since nothing in the loop should
        // change them.
        conn().exec("DELETE FROM raw_transactions");
        seed_feed(c.recent_transactions);
        auto listed = get_inactive_tokens_list(*db_, c.window);
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(*listed, c.listed);
        // Nothing is judged dead, so nothing is ever chosen for deletion.
        auto to_delete = get_inactive_tokens_to_delete(*db_, c.window);
        ASSERT_TRUE(to_delete);
        EXPECT_TRUE(to_delete->empty());
        auto count = cleanup_inactive_tokens(*db_, c.window);
        ASSERT_TRUE(count);
        EXPECT_EQ(*count, 0u);
    }
    // Checked once after all the cases, so a deletion in any of them would show up here.
    EXPECT_EQ(token_mints(conn()).size(), 5u);  // selection never deletes
}

// The two functions treat an unanswered trade check differently: the list still names the token,
// while the deletion choice stays empty.
TEST_F(InactiveTokensTest, FailedTradeCheckListsTheTokenButNeverChoosesItForDeletion) {
    seed_tokens();
    seed_feed(5);
    // Renaming the table makes each lookup of trades fail while the token and feed queries go on
    // working.
    conn().exec("ALTER TABLE trades RENAME TO trades_elsewhere");
    auto listed = get_inactive_tokens_list(*db_, 30);
    ASSERT_TRUE(listed) << listed.error();
    // With no trades to consult, "HasOpen" and "HasPartial" can no longer be recognised and appear
    // in the list. "Fresh" is still left out, as its 20 minutes fall inside the 30-minute window.
    EXPECT_EQ(*listed, (std::vector<std::string>{"Oldest", "HasOpen", "HasPartial", "HasClosed"}));
    auto to_delete = get_inactive_tokens_to_delete(*db_, 30);
    ASSERT_TRUE(to_delete);
    EXPECT_TRUE(to_delete->empty());
}

// The feed needs its five recent rows here too, as without them the list would be empty whatever
// the number of tokens.
TEST_F(InactiveTokensTest, CandidatesAreCappedAt1000OldestFirst) {
    seed_feed(5);
    conn().exec("BEGIN");
    // Fetch times rise with the index, so "T0" is the oldest and "T999" the thousandth. "T1000"
    // and "T1001" are the two that the cap cuts off.
    for (int i = 0; i < 1'002; ++i) add_token(conn(), "T" + std::to_string(i), now_ - 10 * kHour + i);
    conn().exec("COMMIT");
    auto listed = get_inactive_tokens_list(*db_, 30);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1'000u);
    EXPECT_EQ(listed->front(), "T0");
    EXPECT_EQ(listed->back(), "T999");
}

// Unlike a failed trade check, a failed search for candidates leaves nothing to report, so it has
// to come back as an error and not as an empty list.
TEST_F(InactiveTokensTest, CandidateQueryFailureIsAnError) {
    seed_feed(5);
    conn().exec("ALTER TABLE tokens_metadata RENAME TO tokens_elsewhere");
    auto listed = get_inactive_tokens_list(*db_, 30);
    ASSERT_FALSE(listed);
    // SQLite names the missing table in its message, so finding the name shows that the database's
    // own text was passed on.
    EXPECT_NE(listed.error().find("tokens_metadata"), std::string::npos) << listed.error();
    // The cleanup must hand on the same failure; a count of 0 here would look like a successful
    // run with nothing to do.
    EXPECT_FALSE(cleanup_inactive_tokens(*db_, 30));
}

TEST_F(InactiveTokensTest, NoTokenIsJudgedDead) {
    // An empty mint and one that does not exist must both get a plain "no" and not an error.
    for (const char* mint : {"", "Oldest", "NotThere"}) {
        auto dead = is_token_truly_dead(*db_, mint);
        ASSERT_TRUE(dead);
        EXPECT_FALSE(*dead) << mint;
    }
}

// ---------------------------------------------------------------- keep the best

TEST_F(TokenRetentionTest, BestTokensWithRoomForAllDeletesNothing) {
    for (const char* mint : {"A", "B", "C"}) add_token(conn(), mint, now_ - kHour);
    // The whole file is compared before and after, so a write that leaves both counts correct
    // would still be noticed.
    const auto before = snapshot(file());
    // The counts are exactly enough, one more than enough, and the largest unsigned value. The
    // last does not fit a signed 64-bit integer, which is what SQLite stores, and must still mean
    // room for everything.
    for (std::uint64_t keep : {std::uint64_t{3}, std::uint64_t{4}, std::numeric_limits<std::uint64_t>::max()}) {
        auto result = cleanup_to_best_tokens(*db_, keep);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->deleted, 0u) << keep;
        EXPECT_EQ(result->remaining, 3) << keep;
    }
    EXPECT_EQ(snapshot(file()), before);
}

// The seeded data fixes a ranking with three levels: how recent the latest transaction is, in
// steps; then the number of transactions; then the byte order of the mint. "Tier100" has four
// transactions against three for "Tier125Busy" and still ranks lower, so the step outweighs the
// count.
class BestTokensTest : public TokenTablesTest {
protected:
    void SetUp() override {
        TokenTablesTest::SetUp();
        // mint, age of each transaction
        const std::vector<std::pair<std::string, std::vector<std::int64_t>>> tokens = {
            {"Tier125Busy", {2 * kMinute, 3 * kHour, 20 * kHour}},
            {"Tier125Bee", {1 * kMinute}},
            {"Tier125Ant", {4 * kMinute}},
            {"Tier100", {10 * kMinute, 11 * kMinute, 12 * kMinute, 13 * kMinute}},
            {"Tier75", {20 * kMinute}},
            {"Tier50", {45 * kMinute}},
            {"Tier0", {3 * kHour}},
            {"Stale", {25 * kHour}},  // nothing in the last 24 h: never ranks
            {"Silent", {}},
        };
        // The counter runs on across tokens and is part of each signature, which keeps all
        // signatures distinct.
        int n = 0;
        for (const auto& [mint, ages] : tokens) {
            // All tokens share one fetch time, so it cannot influence or hide the ranking.
            add_token(conn(), mint, now_ - 30 * kHour);
            for (auto age : ages) add_transaction(conn(), mint + "-" + std::to_string(n++), mint, now_ - age);
        }
        // A busy mint without metadata must not take a place in the keep set.
        for (int i = 0; i < 10; ++i) add_transaction(conn(), "stray-" + std::to_string(i), "NoMetadata", now_);
    }
};

TEST_F(BestTokensTest, KeepsTheTopRankedAndDeletesTheRestWithTheirTransactions) {
    struct Case {
        std::uint64_t keep;
        Mints kept;
    };
    // "Tier125Ant" comes before "Tier125Bee" although its transaction is three minutes older:
    // inside one step recency no longer counts, and with one transaction each the name decides.
    const Case cases[] = {
        {1, {"Tier125Busy"}},                                     // most transactions in the top tier
        {2, {"Tier125Busy", "Tier125Ant"}},                       // equal counts: byte order of the mint
        {3, {"Tier125Busy", "Tier125Ant", "Tier125Bee"}},
        {4, {"Tier125Busy", "Tier125Ant", "Tier125Bee", "Tier100"}},
        {6, {"Tier125Busy", "Tier125Ant", "Tier125Bee", "Tier100", "Tier75", "Tier50"}},
        {8, {"Tier125Busy", "Tier125Ant", "Tier125Bee", "Tier100", "Tier75", "Tier50", "Tier0"}},  // only 7 rank
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        // A fresh copy of the seeded tables for each case.
        conn().exec("SAVEPOINT each_case");
        // A new capture for each case keeps a warning from one case out of the check of the next.
        core::LogCapture log;
        auto result = cleanup_to_best_tokens(*db_, c.keep);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(token_mints(conn()), c.kept);
        // Nine tokens have metadata. Asking for 8 keeps the 7 that rank, so 2 are deleted and 7
        // remain.
        EXPECT_EQ(result->deleted, 9 - c.kept.size());
        EXPECT_EQ(result->remaining, static_cast<std::int64_t>(c.kept.size()));
        for (const char* gone : {"Stale", "Silent"}) EXPECT_EQ(transactions_of(conn(), gone), 0) << gone;
        if (!c.kept.contains("Tier0")) {
            EXPECT_EQ(transactions_of(conn(), "Tier0"), 0);
        }
        // This token is kept in every case and must keep its whole history, including the
        // twenty-hour-old row.
        EXPECT_EQ(transactions_of(conn(), "Tier125Busy"), 3);
        EXPECT_EQ(transactions_of(conn(), "NoMetadata"), 10);
        // The warning compares what is left with what was asked for. Only the case of 8, which
        // ends with 7, should trigger it.
        EXPECT_EQ(log.contains("[DB-CLEANUP] WARNING: Expected"), c.kept.size() != c.keep);
        // ROLLBACK TO undoes the case's changes but leaves the savepoint in place, so RELEASE is
        // needed to close it before the next case opens one with the same name.
        conn().exec("ROLLBACK TO each_case; RELEASE each_case");
    }
}

TEST_F(BestTokensTest, OpenPositionsKeepTheirTokenBeyondTheCount) {
    // "Silent" and "Stale" do not rank at all, so only their live trades can save them. The closed
    // trade on "Tier0" gives it no such protection.
    add_trade(conn(), {.id = "held", .mint = "Silent", .status = "open"});
    add_trade(conn(), {.id = "part", .mint = "Stale", .status = "partial"});
    add_trade(conn(), {.id = "done", .mint = "Tier0", .status = "closed"});
    core::LogCapture log;
    auto result = cleanup_to_best_tokens(*db_, 1);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(token_mints(conn()), (Mints{"Tier125Busy", "Silent", "Stale"}));
    EXPECT_EQ(transactions_of(conn(), "Stale"), 1);
    // One token is kept by rank and two by their positions, so 9 − 3 = 6 are deleted.
    EXPECT_EQ(result->deleted, 6u);
    EXPECT_EQ(result->remaining, 3);
    EXPECT_TRUE(log.contains("[DB-CLEANUP] WARNING: Expected 1 tokens but have 3 in DB after cleanup!"));
}

TEST_F(BestTokensTest, AFailedDeleteIsSkippedAndTheRestGoOn) {
    // Keeping 6 marks "Tier0", "Stale" and "Silent" for deletion, and the forced failure affects
    // the first of them alone. That leaves 2 deletions and 6 + 1 = 7 remaining tokens.
    fail_writes(conn(), "keep_tier0", "DELETE ON tokens_metadata", "OLD.mint = 'Tier0'", "row is pinned");
    auto result = cleanup_to_best_tokens(*db_, 6);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->deleted, 2u);  // Stale and Silent
    EXPECT_EQ(result->remaining, 7);
    EXPECT_TRUE(token_mints(conn()).contains("Tier0"));
}

TEST_F(BestTokensTest, RankingFailureIsAnErrorAndDeletesNothing) {
    // Without the transactions no ranking exists. Carrying on with an empty keep set would delete
    // every unprotected token, so the function has to stop with an error first.
    conn().exec("ALTER TABLE raw_transactions RENAME TO raw_elsewhere");
    auto result = cleanup_to_best_tokens(*db_, 1);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("raw_transactions"), std::string::npos) << result.error();
    EXPECT_EQ(token_mints(conn()).size(), 9u);
}

// ---------------------------------------------------------------- complete deletion

TEST_F(TokenRetentionTest, CompleteDeletionRemovesOneTokenAndSaysSo) {
    add_token(conn(), "Archived", now_);
    add_token(conn(), "Other", now_);
    add_transaction(conn(), "a1", "Archived", now_);
    add_transaction(conn(), "a2", "Archived", now_);
    add_transaction(conn(), "o1", "Other", now_);
    // A closed trade must not block the deletion, in contrast to the open and partial ones tested
    // further down.
    add_trade(conn(), {.id = "done", .mint = "Archived", .status = "closed"});

    ::testing::internal::CaptureStdout();
    auto st = delete_token_completely(*db_, "Archived");
    // The capture is ended before the first ASSERT, because a failing ASSERT returns at once and
    // would leave standard output redirected for later tests.
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(out, "🗑️ Deleted token Archived from main tables after archiving\n");
    EXPECT_EQ(token_mints(conn()), Mints{"Other"});
    EXPECT_EQ(transaction_signatures(conn()), Mints{"o1"});
    EXPECT_EQ(trade_state(conn(), "done").status, "closed");  // trades are history, never deleted here

    ::testing::internal::CaptureStdout();
    // A mint with no rows is not an error, and the same message is printed, so the message does
    // not prove that anything was removed.
    auto nothing = delete_token_completely(*db_, "NeverSeen");
    EXPECT_TRUE(nothing);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "🗑️ Deleted token NeverSeen from main tables after archiving\n");
}

TEST_F(TokenRetentionTest, CompleteDeletionIsRefusedWhileAPositionIsOpen) {
    for (const char* status : {"open", "partial"}) {
        SCOPED_TRACE(status);
        // Both rounds use the same ids, so the tables are emptied first.
        conn().exec("DELETE FROM trades; DELETE FROM tokens_metadata; DELETE FROM raw_transactions;");
        add_token(conn(), "Held", now_);
        add_transaction(conn(), "h1", "Held", now_);
        add_trade(conn(), {.id = "t", .mint = "Held", .status = status});
        const auto before = snapshot(file());

        ::testing::internal::CaptureStdout();
        auto st = delete_token_completely(*db_, "Held");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        ASSERT_FALSE(st);
        EXPECT_NE(st.error().find("open trade"), std::string::npos) << st.error();
        // Together with the empty output, the unchanged file shows that the refusal comes before
        // any lasting write.
        EXPECT_EQ(snapshot(file()), before);
    }
}

TEST_F(TokenRetentionTest, CompleteDeletionIsAllOrNothing) {
    add_token(conn(), "Archived", now_);
    add_transaction(conn(), "a1", "Archived", now_);
    // The condition "1" holds for every row, so any delete from raw_transactions fails.
    fail_writes(conn(), "pin_transactions", "DELETE ON raw_transactions", "1", "disk trouble");

    ::testing::internal::CaptureStdout();
    auto st = delete_token_completely(*db_, "Archived");
    // The message may only follow a completed deletion, so a failed one has to stay silent.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().find("disk trouble"), std::string::npos) << st.error();
    // The metadata delete that ran first was rolled back with the rest.
    EXPECT_EQ(token_mints(conn()), Mints{"Archived"});
    EXPECT_EQ(transaction_signatures(conn()), Mints{"a1"});
}

// ---------------------------------------------------------------- existence check

TEST_F(TokenRetentionTest, ExistenceReportFollowsTheInputOrder) {
    // The rows cover the four combinations of metadata and transactions; "Neither" simply gets no
    // rows.
    add_token(conn(), "Both", now_);
    add_transaction(conn(), "b1", "Both", now_);
    add_token(conn(), "MetadataOnly", now_);
    add_transaction(conn(), "t1", "TransactionsOnly", now_);

    auto empty = diagnostic_check_tokens_existence(*db_, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // "Both" is asked for twice and the order is neither sorted nor that of insertion, so a report
    // built from a set or from table order would not match.
    const std::vector<std::string> mints = {"Neither", "Both", "TransactionsOnly", "MetadataOnly", "Both"};
    auto report = diagnostic_check_tokens_existence(*db_, mints);
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, (std::vector<TokenExistence>{
                           {"Neither", false, false},
                           {"Both", true, true},
                           {"TransactionsOnly", false, true},
                           {"MetadataOnly", true, false},
                           {"Both", true, true},
                       }));

    // A count that cannot run reads as "not there"; the check itself never fails.
    conn().exec("DROP TABLE raw_transactions");
    auto degraded = diagnostic_check_tokens_existence(*db_, mints);
    ASSERT_TRUE(degraded);
    // Only the transactions flag turns false. The metadata lookup is independent of the dropped
    // table and still answers true.
    EXPECT_EQ((*degraded)[1], (TokenExistence{"Both", true, false}));
}

}  // namespace
}  // namespace vexarin::database::test::token_cleanup
