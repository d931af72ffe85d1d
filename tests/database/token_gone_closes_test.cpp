// Closing the trades of tokens that are gone: total loss, close at the buy
// price, and the start-up sweep of orphaned trades.
#include "database/token_gone_closes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/log.hpp"
#include "database/retention_support.hpp"
#include "token_cleanup_fixtures.hpp"

namespace vexarin::database::test::token_cleanup {
namespace {

using TokenGoneClosesTest = TokenTablesTest;

// Covers the three statuses under one mint plus an open trade of another mint, so a missing
// condition on either status or mint would change the count of 2 or one of the untouched rows.
TEST_F(TokenGoneClosesTest, ForceCloseTurnsOpenAndPartialTradesIntoATotalLoss) {
    add_trade(conn(), {.id = "open", .mint = "Gone", .status = "open", .amount_sol = 0.5});
    add_trade(conn(), {.id = "partial", .mint = "Gone", .status = "partial", .amount_sol = 1.25});
    // Given a profit and a reason of its own, so that overwriting it with a total loss would show.
    add_trade(conn(), {.id = "closed", .mint = "Gone", .status = "closed", .pnl = 0.3, .change_pct = 60.0,
                       .close_reason = "Manual Close (User Action)"});
    add_trade(conn(), {.id = "other", .mint = "Alive", .status = "open"});

    core::LogCapture log;
    // The close time is an argument here, so a fixed value can be checked exactly. The other two
    // closing operations take no time, and their tests bracket the call with clock readings
    // instead.
    auto closed = force_close_trade_token_removed(*db_, "Gone", 1'700'000'123'456);
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(*closed, 2u);
    EXPECT_TRUE(log.contains("Force closed 2 trades for removed token: Gone"));

    struct Expected {
        const char* id;
        double pnl;
    };
    for (const auto& e : {Expected{"open", -0.5}, Expected{"partial", -1.25}}) {
        const auto s = trade_state(conn(), e.id);
        EXPECT_EQ(s.status, "closed") << e.id;
        // Comparing an optional with a plain value also fails when the optional is empty, so this
        // tells a sale price of 0.0 from a NULL column.
        EXPECT_EQ(s.sell_price, 0.0) << e.id;
        EXPECT_EQ(s.change_pct, -100.0) << e.id;
        // The loss is the whole stake: 0.5 SOL gives -0.5 and 1.25 gives -1.25. The default pnl of
        // 0.1 seeded on both rows must be gone.
        EXPECT_EQ(s.pnl, e.pnl) << e.id;
        EXPECT_EQ(s.close_date, 1'700'000'123'456) << e.id;
        EXPECT_EQ(s.close_reason, "Token Removed") << e.id;
    }
    // An already closed trade keeps its own outcome; another token's trade stays open.
    const auto done = trade_state(conn(), "closed");
    EXPECT_EQ(done.pnl, 0.3);
    EXPECT_EQ(done.close_reason, "Manual Close (User Action)");
    EXPECT_EQ(trade_state(conn(), "other").status, "open");
}

TEST_F(TokenGoneClosesTest, ForceCloseWithoutOpenTradesChangesAndLogsNothing) {
    add_trade(conn(), {.id = "closed", .mint = "Gone", .status = "closed"});
    // Taken after seeding and before the call, so the later comparison shows any write the
    // operation made to the file.
    const auto before = snapshot(file());
    core::LogCapture log;
    auto closed = force_close_trade_token_removed(*db_, "Gone", now_);
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, 0u);
    EXPECT_FALSE(log.contains("Force closed"));
    EXPECT_EQ(snapshot(file()), before);
}

// Runs the same three trades with and without a metadata row. With one, the operation closes 0
// trades and leaves them as seeded; without one, it closes the open and the partial trade and the
// closed one stays as it is.
TEST_F(TokenGoneClosesTest, CloseAtBuyPriceOnlyWhenTheTokenHasNoMetadata) {
    struct Case {
        const char* name;
        bool has_metadata;
        std::uint64_t closed;
    };
    for (const auto& c : {Case{"with metadata", true, 0}, Case{"without metadata", false, 2}}) {
        SCOPED_TRACE(c.name);
        // Both cases share one database and reuse the trade ids, so the rows of the previous case
        // have to go first.
        conn().exec("DELETE FROM trades; DELETE FROM tokens_metadata;");
        if (c.has_metadata) add_token(conn(), "Mint", now_);
        add_trade(conn(), {.id = "open", .mint = "Mint", .status = "open", .buy_price = 0.004, .pnl = -0.2,
                           .change_pct = -40.0});
        add_trade(conn(), {.id = "partial", .mint = "Mint", .status = "partial", .buy_price = 0.001, .pnl = 0.7,
                           .change_pct = 140.0});
        add_trade(conn(), {.id = "closed", .mint = "Mint", .status = "closed", .buy_price = 0.003,
                           .close_reason = "Stop Loss"});

        // The operation stamps the close itself, so the test can only demand that the stored time
        // lies between these two readings.
        const std::int64_t start = core::now_millis();
        auto closed = check_and_cleanup_token_trades(*db_, "Mint");
        const std::int64_t end = core::now_millis();
        ASSERT_TRUE(closed) << closed.error();
        EXPECT_EQ(*closed, c.closed);

        struct Expected {
            const char* id;
            double buy_price;
            double pnl;
            double change_pct;
        };
        for (const auto& e : {Expected{"open", 0.004, -0.2, -40.0}, Expected{"partial", 0.001, 0.7, 140.0}}) {
            const auto s = trade_state(conn(), e.id);
            // The last known change stays in either case; sold at the buy
            // price, a closed trade has neither won nor lost.
            EXPECT_EQ(s.change_pct, e.change_pct) << e.id;
            // The open trade was seeded with pnl -0.2 and change_pct -40. Closed at its buy price
            // of 0.004, it ends with pnl 0 while change_pct stays at -40; with metadata both stay.
            EXPECT_DOUBLE_EQ(s.pnl, c.has_metadata ? e.pnl : 0.0) << e.id;
            if (c.has_metadata) {
                // The status may be open or partial depending on the trade, so only "not closed"
                // is asked for.
                EXPECT_NE(s.status, "closed") << e.id;
                EXPECT_FALSE(s.sell_price.has_value()) << e.id;
                continue;
            }
            EXPECT_EQ(s.status, "closed") << e.id;
            EXPECT_EQ(s.sell_price, e.buy_price) << e.id;
            EXPECT_EQ(s.close_reason, "token_deleted") << e.id;
            ASSERT_TRUE(s.close_date.has_value()) << e.id;
            EXPECT_GE(*s.close_date, start) << e.id;
            EXPECT_LE(*s.close_date, end) << e.id;
        }
        EXPECT_EQ(trade_state(conn(), "closed").close_reason, "Stop Loss");
    }
}

// When the metadata lookup fails, the operation cannot know whether the token is gone. It must
// return the error and leave the trade open, not treat the failure as missing metadata.
TEST_F(TokenGoneClosesTest, CloseAtBuyPriceClosesNothingWhenTheMetadataQuestionFails) {
    add_trade(conn(), {.id = "open", .mint = "Mint", .status = "open"});
    conn().exec("DROP TABLE tokens_metadata");
    auto closed = check_and_cleanup_token_trades(*db_, "Mint");
    ASSERT_FALSE(closed);
    EXPECT_NE(closed.error().find("tokens_metadata"), std::string::npos) << closed.error();
    EXPECT_EQ(trade_state(conn(), "open").status, "open");
}

// Two orphaned mints hold three live trades, 2 + 1, so the count of trades and the list of mints
// cannot be mistaken for each other. Each mint appears once in the list, however many trades it
// had.
TEST_F(TokenGoneClosesTest, StartupSweepClosesTheTradesOfTokensWithoutMetadata) {
    add_trade(conn(), {.id = "a1", .mint = "OrphanAAAAAAAAAA", .status = "open", .amount_sol = 0.5});
    add_trade(conn(), {.id = "a2", .mint = "OrphanAAAAAAAAAA", .status = "partial", .amount_sol = 0.25});
    add_trade(conn(), {.id = "b1", .mint = "OrphanBBBBBBBBBB", .status = "open", .amount_sol = 1.0});
    // Not orphaned: the token still has metadata, or the trade is closed already.
    add_token(conn(), "Followed", now_);
    // Its token has metadata, so the sweep must leave this open trade alone.
    add_trade(conn(), {.id = "kept", .mint = "Followed", .status = "open"});
    // Its mint has no metadata either, but a closed trade does not make a mint orphaned:
    // OrphanCCCCCCCCCC must be absent from the returned mints.
    add_trade(conn(), {.id = "old", .mint = "OrphanCCCCCCCCCC", .status = "closed", .close_reason = "Stop Loss"});

    core::LogCapture log;
    const std::int64_t start = core::now_millis();
    auto sweep = cleanup_orphaned_trades_at_startup(*db_);
    const std::int64_t end = core::now_millis();
    ASSERT_TRUE(sweep) << sweep.error();

    EXPECT_EQ(sweep->closed, 3u);
    auto mints = sweep->mints;
    // Sorted on a copy, so the test does not depend on the order in which the sweep visits the
    // mints.
    std::sort(mints.begin(), mints.end());
    EXPECT_EQ(mints, (std::vector<std::string>{"OrphanAAAAAAAAAA", "OrphanBBBBBBBBBB"}));
    EXPECT_TRUE(log.contains("[STARTUP-CLEANUP] Starting orphaned trades cleanup..."));
    // The log shortens the mint to its first eight characters, so OrphanAAAAAAAAAA appears as
    // OrphanAA. The returned list above keeps the full mint.
    EXPECT_TRUE(log.contains("[STARTUP-CLEANUP] Auto-closed 2 trades for orphaned token: OrphanAA"));
    EXPECT_TRUE(log.contains("[STARTUP-CLEANUP] Auto-closed 1 trades for orphaned token: OrphanBB"));
    EXPECT_FALSE(log.contains("orphaned token: OrphanAAA"));  // eight characters only
    EXPECT_TRUE(log.contains("[STARTUP-CLEANUP] Successfully closed 3 orphaned trades across 2 tokens"));

    // One close time for the whole sweep, a total loss each.
    const auto a1 = trade_state(conn(), "a1");
    // A fatal check, because the two range checks below dereference the optional.
    ASSERT_TRUE(a1.close_date.has_value());
    EXPECT_GE(*a1.close_date, start);
    EXPECT_LE(*a1.close_date, end);
    // Trades of the same mint and of another one must carry exactly the time of a1, which fails if
    // the sweep reads the clock anew for each mint or trade.
    for (const char* id : {"a2", "b1"}) EXPECT_EQ(trade_state(conn(), id).close_date, a1.close_date) << id;
    EXPECT_EQ(trade_state(conn(), "a2").pnl, -0.25);
    EXPECT_EQ(trade_state(conn(), "b1").close_reason, "Token Removed");
    EXPECT_EQ(trade_state(conn(), "kept").status, "open");
    EXPECT_EQ(trade_state(conn(), "old").close_reason, "Stop Loss");
}

// An empty result is a success with its own log line, and the closing summary must not be written
// for zero trades.
TEST_F(TokenGoneClosesTest, StartupSweepWithNothingOrphanedSaysSo) {
    add_token(conn(), "Followed", now_);
    add_trade(conn(), {.id = "kept", .mint = "Followed", .status = "open"});
    core::LogCapture log;
    auto sweep = cleanup_orphaned_trades_at_startup(*db_);
    ASSERT_TRUE(sweep);
    EXPECT_EQ(sweep->closed, 0u);
    EXPECT_TRUE(sweep->mints.empty());
    EXPECT_TRUE(log.contains("[STARTUP-CLEANUP] No orphaned trades found - all open trades have valid tokens"));
    EXPECT_FALSE(log.contains("Successfully closed"));
}

// A failure on one mint is logged and left out of the result, while the sweep as a whole still
// succeeds. Of two orphaned mints, only FreeMint5678 is counted and listed.
TEST_F(TokenGoneClosesTest, StartupSweepLogsAFailedMintAndGoesOn) {
    add_trade(conn(), {.id = "stuck", .mint = "StuckMint1234", .status = "open"});
    add_trade(conn(), {.id = "free", .mint = "FreeMint5678", .status = "open"});
    // Refuses updates to rows of one mint only. The row is matched by its old values, so the
    // trigger fires whatever the close tries to write.
    fail_writes(conn(), "refuse_stuck", "UPDATE ON trades", "OLD.mint = 'StuckMint1234'", "trade is locked");

    core::LogCapture log;
    auto sweep = cleanup_orphaned_trades_at_startup(*db_);
    ASSERT_TRUE(sweep) << sweep.error();
    EXPECT_EQ(sweep->closed, 1u);
    EXPECT_EQ(sweep->mints, std::vector<std::string>{"FreeMint5678"});
    EXPECT_TRUE(log.contains("[STARTUP-CLEANUP] Failed to close trades for token StuckMin: trade is locked"));
    EXPECT_TRUE(log.contains("Successfully closed 1 orphaned trades across 1 tokens"));
    EXPECT_EQ(trade_state(conn(), "stuck").status, "open");
    EXPECT_EQ(trade_state(conn(), "free").status, "closed");
}

// Unlike a failure on a single mint, a failure to find the orphaned trades ends the sweep with an
// error, since there is nothing left to go on with.
TEST_F(TokenGoneClosesTest, StartupSweepFailsWhenItCannotSelect) {
    conn().exec("DROP TABLE tokens_metadata");
    auto sweep = cleanup_orphaned_trades_at_startup(*db_);
    ASSERT_FALSE(sweep);
    EXPECT_NE(sweep.error().find("tokens_metadata"), std::string::npos) << sweep.error();
}

}  // namespace
}  // namespace vexarin::database::test::token_cleanup
