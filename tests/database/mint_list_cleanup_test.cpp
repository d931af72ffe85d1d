// Removing a chosen list of tokens: what each kind of token loses, that open
// positions keep their token, and what a failure leaves behind.
#include "database/mint_list_cleanup.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/log.hpp"
#include "token_cleanup_fixtures.hpp"

namespace vexarin::database::test::token_cleanup {
namespace {

using Mints = std::set<std::string>;

// Gives each test four tokens: one untraded with two feed transactions, one with a closed trade,
// one still held through two trades, and a bystander. The expected counts rest on these four, so a
// token added here changes each expected remaining count.
class MintListCleanupTest : public TokenTablesTest {
protected:
    // The base set-up has to run first, since conn() and now_ are used right after it.
    void SetUp() override {
        TokenTablesTest::SetUp();
        // Untraded: loses everything. Traded (closed): keeps its transactions.
        add_token(conn(), "UntradedMint111", now_);
        add_transaction(conn(), "u1", "UntradedMint111", now_);
        add_transaction(conn(), "u2", "UntradedMint111", now_);
        add_token(conn(), "ClosedTradeMint", now_);
        add_transaction(conn(), "c1", "ClosedTradeMint", now_);
        add_transaction(conn(), "c2", "ClosedTradeMint", now_);
        // A later check compares this close reason, so a force close that overwrote it would show.
        add_trade(conn(), {.id = "closed", .mint = "ClosedTradeMint", .status = "closed", .close_reason = "Stop Loss"});
        // Still held: kept whole, whatever the caller asked.
        add_token(conn(), "OpenTradeMint22", now_);
        add_transaction(conn(), "o1", "OpenTradeMint22", now_);
        add_trade(conn(), {.id = "open", .mint = "OpenTradeMint22", .status = "open", .amount_sol = 0.5});
        // A second unsettled trade with another status: the count of 2 in the keeping line proves
        // that partial counts as open too.
        add_trade(conn(), {.id = "partial", .mint = "OpenTradeMint22", .status = "partial", .amount_sol = 0.2});
        // Not listed by any test: must never change.
        add_token(conn(), "Bystander", now_);
        add_transaction(conn(), "b1", "Bystander", now_);
        add_trade(conn(), {.id = "bystander", .mint = "Bystander", .status = "open"});
    }

    // Runs the cleanup without cut-offs, so no check for recent trading takes part;
    // cleanup_quiet_tokens is called directly where cut-offs matter.
    core::Result<TokenCleanupCounts> run(const std::vector<std::string>& mints) {
        return cleanup_tokens_by_mint_list(*db_, mints);
    }
};

TEST_F(MintListCleanupTest, EmptyListOnlyCounts) {
    core::LogCapture log;
    // The whole snapshot is compared before and after, so a change to other rows would show as
    // well as a lost token.
    const auto before = snapshot(file());
    auto result = run({});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->deleted, 0u);
    EXPECT_EQ(result->remaining, 4);
    EXPECT_TRUE(log.contains("[DB-CLEANUP-MINT] No tokens to remove"));
    EXPECT_FALSE(log.contains("Safety check"));
    EXPECT_FALSE(log.contains("DISCREPANCY"));
    EXPECT_EQ(snapshot(file()), before);
}

TEST_F(MintListCleanupTest, TokensWithoutOpenTradesLoseWhatTheirHistoryAllows) {
    struct Case {
        const char* mint;
        Mints transactions_left;  // of all tokens
        const char* logged;       // nullptr: no keeping line
    };
    const Case cases[] = {
        {"UntradedMint111", {"c1", "c2", "o1", "b1"}, nullptr},
        {"ClosedTradeMint",
         {"u1", "u2", "c1", "c2", "o1", "b1"},
         "[DB-CLEANUP-MINT] ⚠️ Token ClosedTr has 1 trade(s) - KEEPING 2 transactions for history"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mint);
        // Each case starts from the same four tokens. Undoing the previous deletion is what makes
        // remaining 4 - 1 = 3 in both cases, and not 2 in the second.
        conn().exec("SAVEPOINT each_case");
        core::LogCapture log;
        auto result = run({c.mint});
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->deleted, 1u);
        EXPECT_EQ(result->remaining, 3);
        EXPECT_FALSE(token_mints(conn()).contains(c.mint));
        // The signatures of all tokens are compared, which shows what went and that no other token
        // lost any: the untraded token loses u1 and u2, while c1 and c2 stay although their token
        // row is gone.
        EXPECT_EQ(transaction_signatures(conn()), c.transactions_left);
        // Checked both ways: the keeping line must appear for a token with a trade history and
        // must not appear without one.
        EXPECT_EQ(log.contains("KEEPING"), c.logged != nullptr);
        if (c.logged) {
            // The log shortens a mint to its first eight characters, so ClosedTradeMint appears as
            // ClosedTr.
            EXPECT_TRUE(log.contains(c.logged));
        }
        EXPECT_TRUE(log.contains("[DB-CLEANUP-MINT] ✅ Safety check passed: No open trades found"));
        EXPECT_FALSE(log.contains("CRITICAL-BUG"));
        EXPECT_FALSE(log.contains("DISCREPANCY"));
        // A closed trade is history: no force close touches it.
        EXPECT_EQ(trade_state(conn(), "closed").close_reason, "Stop Loss");
        // ROLLBACK TO undoes the work but leaves the savepoint open; RELEASE closes it, so
        // savepoints do not pile up from case to case.
        conn().exec("ROLLBACK TO each_case; RELEASE each_case");
    }
}

// A trade may open between a caller's selection and the deletion: the
// deletion itself keeps such a token whole, reports it, and closes nothing.
TEST_F(MintListCleanupTest, OpenTradesKeepTheirTokenAndAreReported) {
    core::LogCapture log;
    const auto transactions_before = transaction_signatures(conn());
    // The held token comes first in the list, so the removal of the second also shows that keeping
    // one token does not stop the run.
    auto result = run({"OpenTradeMint22", "UntradedMint111"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->deleted, 1u);
    EXPECT_EQ(result->remaining, 3);
    EXPECT_EQ(result->kept_open, std::vector<std::string>{"OpenTradeMint22"});

    for (const char* id : {"open", "partial", "bystander"}) {
        const auto s = trade_state(conn(), id);
        EXPECT_NE(s.status, "closed") << id;
        EXPECT_FALSE(s.close_date.has_value()) << id;
    }
    EXPECT_EQ(token_mints(conn()), (Mints{"ClosedTradeMint", "OpenTradeMint22", "Bystander"}));
    EXPECT_EQ(transactions_of(conn(), "OpenTradeMint22"), 1);
    EXPECT_EQ(transactions_of(conn(), "UntradedMint111"), 0);

    EXPECT_TRUE(log.contains("[DB-CLEANUP-MINT] 🔒 Keeping token OpenTrad: 2 open trade(s) at deletion time - not removed"));
    EXPECT_FALSE(log.contains("Force"));
    EXPECT_FALSE(log.contains("Safety check passed"));
    // A token kept for its open trades still counts as expected: 2 listed and 1 deleted gives the
    // discrepancy line beside the keeping line.
    EXPECT_TRUE(log.contains("[DB-CLEANUP-DISCREPANCY] Expected to delete 2 but actually deleted 1 tokens!"));
}

// Tokens chosen as quiet: a feed trade stored at or after a token's cut-off
// means it traded again after it was chosen, and it stays whole; an open
// position is still reported as such first.
TEST_F(MintListCleanupTest, QuietTokensThatTradedSinceTheirCutOffAreKept) {
    add_token(conn(), "NeverTraded", now_);
    struct Case {
        const char* mint;
        std::int64_t quiet_since;
        bool removed;
    };
    // The feed trades all lie at now_. A cut-off of now_ + 1 is after them, so the token counts as
    // quiet; a cut-off of now_ is met by them, so the token stays. Without trades, even the
    // smallest possible cut-off finds nothing at or after it. The held token is quiet by its
    // cut-off, so only its open trades keep it.
    const Case cases[] = {
        {"UntradedMint111", now_ + 1, true},                               // nothing newer: goes
        {"ClosedTradeMint", now_, false},                                  // a trade at the cut-off
        {"NeverTraded", std::numeric_limits<std::int64_t>::min(), true},  // still no trade at all
        {"OpenTradeMint22", now_ + 1, false},                              // open: kept for that
    };
    std::vector<std::string> mints;
    std::vector<std::int64_t> cut_offs;
    for (const auto& c : cases) {
        // The two lists are matched by position, so they are filled in the same pass.
        mints.push_back(c.mint);
        cut_offs.push_back(c.quiet_since);
    }
    core::LogCapture log;
    auto result = cleanup_quiet_tokens(*db_, mints, cut_offs);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->deleted, 2u);
    // Each kept token is listed once, under the reason that held it.
    EXPECT_EQ(result->kept_active, std::vector<std::string>{"ClosedTradeMint"});
    EXPECT_EQ(result->kept_open, std::vector<std::string>{"OpenTradeMint22"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mint);
        EXPECT_EQ(token_mints(conn()).contains(c.mint), !c.removed);
    }
    EXPECT_EQ(transactions_of(conn(), "ClosedTradeMint"), 2);
    EXPECT_EQ(transactions_of(conn(), "UntradedMint111"), 0);
    EXPECT_TRUE(
        log.contains("[DB-CLEANUP-MINT] 🔄 Keeping token ClosedTr: traded again after it was chosen - not removed"));
}

TEST_F(MintListCleanupTest, QuietTokensWhoseTradesCannotBeLookedUpOrMatchedKeepEverything) {
    const auto tokens_before = token_mints(conn());
    // With 2 tokens and 1 cut-off the call fails as a whole, rather than removing the one token
    // that does have a cut-off.
    auto mismatched = cleanup_quiet_tokens(*db_, std::vector<std::string>{"UntradedMint111", "ClosedTradeMint"},
                                           std::vector<std::int64_t>{now_ + 1});
    ASSERT_FALSE(mismatched);
    EXPECT_EQ(mismatched.error(), "2 tokens listed with 1 cut-offs: one cut-off per token is needed");
    EXPECT_EQ(token_mints(conn()), tokens_before);

    // With the feed table out of reach the cleanup cannot tell whether the token is still quiet,
    // and that is reason enough to keep it. The token is skipped with a warning, and the call
    // itself still succeeds with 0 deleted.
    conn().exec("ALTER TABLE raw_transactions RENAME TO transactions_elsewhere");
    core::LogCapture log;
    auto result = cleanup_quiet_tokens(*db_, std::vector<std::string>{"UntradedMint111"},
                                       std::vector<std::int64_t>{now_ + 1});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->deleted, 0u);
    EXPECT_TRUE(log.contains("[DB-CLEANUP-MINT] ⚠️ Skipping token Untraded: cannot look up its recent trades: "
                             "no such table: raw_transactions"));
    EXPECT_EQ(token_mints(conn()), tokens_before);
}

TEST_F(MintListCleanupTest, MissingAndRepeatedMintsShowAsADiscrepancy) {
    core::LogCapture log;
    // The expected number is the length of the list, repeats included: 3 entries against 1
    // deletion. The second UntradedMint111 finds its metadata already gone and is reported just
    // like a mint that was never stored.
    auto result = run({"UntradedMint111", "NeverStoredMint", "UntradedMint111"});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->deleted, 1u);
    EXPECT_EQ(result->remaining, 3);
    EXPECT_TRUE(log.contains("[DB-CLEANUP-MINT] No metadata found for token NeverSto (already deleted?)"));
    EXPECT_TRUE(log.contains("[DB-CLEANUP-MINT] No metadata found for token Untraded (already deleted?)"));
    EXPECT_TRUE(log.contains("[DB-CLEANUP-DISCREPANCY] Expected to delete 3 but actually deleted 1 tokens!"));
    EXPECT_TRUE(log.contains("[DB-CLEANUP-DISCREPANCY] This suggests some tokens were not found in the database"));
}

TEST_F(MintListCleanupTest, AMintWhoseTradesCannotBeSettledKeepsEverything) {
    struct Case {
        const char* name;
        const char* breakage;
        const char* mint;
        const char* warning;
    };
    const Case cases[] = {
        {"trade counts fail", "ALTER TABLE trades RENAME TO trades_elsewhere", "UntradedMint111",
         "[DB-CLEANUP-MINT] ⚠️ Skipping token Untraded: cannot count its open trades: no such table: trades"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        conn().exec("SAVEPOINT each_case");
        // The breakage makes the count of open trades fail. An unknown count is not taken for
        // zero, so the token and its transactions stay.
        conn().exec(c.breakage);
        core::LogCapture log;
        const auto tokens_before = token_mints(conn());
        const auto transactions_before = transaction_signatures(conn());
        auto result = run({c.mint});
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->deleted, 0u);
        EXPECT_EQ(result->remaining, 4);
        EXPECT_TRUE(log.contains(c.warning)) << c.warning;
        EXPECT_TRUE(log.contains("[DB-CLEANUP-DISCREPANCY] Expected to delete 1 but actually deleted 0 tokens!"));
        EXPECT_EQ(token_mints(conn()), tokens_before);
        EXPECT_EQ(transaction_signatures(conn()), transactions_before);
        // This also brings the renamed table back, since schema changes in SQLite are undone with
        // the savepoint.
        conn().exec("ROLLBACK TO each_case; RELEASE each_case");
    }
}

TEST_F(MintListCleanupTest, TokenCountFailureIsAnError) {
    // A failure on a single mint is skipped with a warning, but a failing token count ends the
    // call with an error.
    conn().exec("ALTER TABLE tokens_metadata RENAME TO tokens_elsewhere");
    auto result = run({"UntradedMint111"});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("tokens_metadata"), std::string::npos) << result.error();
    // The error costs no data: u1 and u2 are both still there.
    EXPECT_EQ(transactions_of(conn(), "UntradedMint111"), 2);
}

}  // namespace
}  // namespace vexarin::database::test::token_cleanup
