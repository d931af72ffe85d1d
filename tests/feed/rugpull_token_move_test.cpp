// Moving one detected token: the archive copy, the removal, the cache and
// the event, and every way the removal is held back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.hpp"
#include "feed/rugpull_detector.hpp"
#include "feed/rugpull_fixture.hpp"

namespace vexarin::feed::test {
namespace {

// Runs archive_rug_pull_token on one seeded token and checks both sides of the move: the rows in
// the main database and those in the archive, plus the cache drop, the event and the log lines.
// SetUp seeds the token, detection() supplies the finding that a scan would otherwise produce, and
// move() drives the task to its end. The failure tests use the scripted archive to break a chosen
// write, or to slip a row in just before the detection row, and then expect the main rows to be
// untouched. Several tests move the same token twice, relying on a held-back attempt leaving it
// ready for the next.
class RugPullMoveTest : public RugPullTest {
protected:
    // MoveMint: highest 0.01 half an hour ago, newest 0.0003, developer
    // DevMove who never sold: three stored trades.
    void SetUp() override {
        RugPullTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the seeding below would go on to use a store_ that was never opened.
        if (HasFatalFailure()) return;
        add_collapse(kMint, 0.0003, 30, 0.01, "DevMove");
        add_dev_trade(kMint, "DevMove", 20, "buy");
    }

    // Built by hand, so these tests depend on the move alone and not on how a collapse is
    // detected. The drop follows from the two prices: (0.0003 - 0.01) / 0.01 = -97 %. The symbol
    // is what token_row makes of the mint: "S" plus "Mov".
    RugPullDetection detection() const {
        return RugPullDetection{kMint, "SMov", -97.0, 0.01, 0.0003, kDetectedAt, RugPullType::TotalCollapse};
    }

    core::Status move(RugPullDetectorServices services) {
        return run(archive_rug_pull_token(detection(), pool_, std::move(services)));
    }

    // Nothing left the main database and nobody was told.
    void expect_kept() {
        // One metadata row plus three trades (peak, last and developer).
        EXPECT_EQ(main_rows(kMint), 4);
        EXPECT_TRUE(invalidated_.empty());
        EXPECT_TRUE(take_events().empty());
    }

    static constexpr const char* kMint = "MoveMint111";
};

TEST_F(RugPullMoveTest, TheTokenIsArchivedRemovedDroppedFromTheCacheAndAnnounced) {
    core::LogCapture logs;
    auto moved = move(detector_services());
    ASSERT_TRUE(moved) << moved.error();

    EXPECT_EQ(main_rows(kMint), 0);
    EXPECT_EQ(archive_count("SELECT COUNT(*) FROM archived_tokens_metadata WHERE mint = 'MoveMint111'"), 1);
    EXPECT_EQ(archive_count("SELECT COUNT(*) FROM archived_transactions WHERE mint = 'MoveMint111'"), 3);
    EXPECT_EQ(archive_count("SELECT COUNT(*) FROM rug_pull_detections WHERE mint = 'MoveMint111' AND "
                            "detection_type = 'TotalCollapse' AND price_drop_percentage = -97.0 AND "
                            "max_price = 0.01 AND current_price = 0.0003 AND dev_address = 'DevMove' AND "
                            "symbol = 'SMov' AND name = 'Name MoveMint111' AND detected_at = 1700000000000"),
              1);
    EXPECT_EQ(invalidated_, std::vector<std::string>{kMint});
    EXPECT_TRUE(logs.contains("📦 [ARCHIVING] MoveMint - TotalCollapse (97.0% drop)"));
    EXPECT_TRUE(logs.contains("✅ [ARCHIVED] MoveMint - Permanently stored in rugpulls.db"));

    const auto events = take_events();
    ASSERT_EQ(events.size(), 1u);
    const core::Json expected = {
        {"current_price", 0.0003}, {"drop_percentage", -97.0},  {"max_price", 0.01},
        {"mint", kMint},           {"symbol", "SMov"},          {"timestamp", kDetectedAt},
        {"type", "TotalCollapse"},
    };
    EXPECT_EQ(events[0], expected);
    // Json equality compares numbers by value, so -97 would pass for -97.0 above; the number kinds
    // are checked separately because listeners receive the serialised form.
    EXPECT_TRUE(events[0]["drop_percentage"].is_number_float());
    EXPECT_TRUE(events[0]["timestamp"].is_number_integer());
    EXPECT_EQ(core::dump_json(events[0]),
              R"({"current_price":0.0003,"drop_percentage":-97.0,"max_price":0.01,"mint":"MoveMint111",)"
              R"("symbol":"SMov","timestamp":1700000000000,"type":"TotalCollapse"})");
}

TEST_F(RugPullMoveTest, WithoutAnApplicationHandleTheTokenIsStillMoved) {
    auto services = detector_services();
    // Leaves the getter itself empty, which is different from a getter that returns a null handle.
    // The fixture's listener stays registered, so the empty event list below shows that nothing
    // was emitted.
    services.runtime.app_handle = nullptr;
    auto moved = move(services);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(main_rows(kMint), 0);
    EXPECT_TRUE(take_events().empty());
}

TEST_F(RugPullMoveTest, AFailedArchiveWriteKeepsTheTokenInTheMainDatabase) {
    using Fail = ScriptedArchive::Fail;
    struct Case {
        const char* name;
        Fail fail;
        std::string error;
        std::string warning;
    };
    // Listed in the order the archive is written: metadata, transactions, detection. The short
    // count passes on two of the three trades without an error, so only comparing the written
    // count with the number sent can reveal it.
    const std::vector<Case> cases = {
        {"metadata", Fail::metadata, "Failed to archive metadata: injected metadata fault",
         "⚠️ Failed to archive metadata in rugpulls.db for MoveMint: injected metadata fault"},
        {"transactions", Fail::transactions, "Failed to archive transactions: injected transactions fault",
         "⚠️ Failed to archive transactions in rugpulls.db for MoveMint: injected transactions fault"},
        {"one trade short", Fail::short_count, "Failed to archive transactions: 2 of 3 written",
         "⚠️ Failed to archive transactions in rugpulls.db for MoveMint: 2 of 3 written"},
        {"detection", Fail::detection, "Failed to record rug pull: injected detection fault",
         "⚠️ Failed to record rug pull in rugpulls.db for MoveMint: injected detection fault"},
    };
    // The token is not seeded again between cases, so each one also shows that the failure before
    // it left the main rows whole.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_->fail = c.fail;
        core::LogCapture logs;
        auto moved = move(detector_services());
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error(), c.error);
        EXPECT_TRUE(logs.contains(c.warning));
        expect_kept();
    }

    // Once the archive works again, the same token moves whole.
    scripted_->fail = Fail::none;
    auto moved = move(detector_services());
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(main_rows(kMint), 0);
    // Still three, although earlier attempts had already copied some of these trades: archiving a
    // trade again does not add a second row.
    EXPECT_EQ(archive_count("SELECT COUNT(*) FROM archived_transactions"), 3);
}

TEST_F(RugPullMoveTest, ARealArchiveErrorKeepsTheTokenInTheMainDatabase) {
    // Dropped through the test's own connection, and the real archive is used without the scripted
    // wrapper. The detection row is the last write, so the failure comes after the metadata and
    // trades have been copied.
    archive_side_->exec("DROP TABLE rug_pull_detections");
    auto moved = move(detector_services(archive_));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "Failed to record rug pull: no such table: rug_pull_detections");
    expect_kept();
}

TEST_F(RugPullMoveTest, NoArchiveOrNoMetadataRowStopsBeforeAnythingIsWritten) {
    {
        core::LogCapture logs;
        // A null archive leaves the archive getter unset.
        auto moved = move(detector_services(nullptr));
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error(), "App not initialized");
        EXPECT_TRUE(logs.contains("❌ [RUG-ARCHIVE] Cannot access rug pulls database"));
        expect_kept();
    }
    {
        auto gone = detection();
        // No row is seeded under this mint, so the metadata lookup comes back empty.
        gone.mint = "GoneMint";
        core::LogCapture logs;
        auto moved = run(archive_rug_pull_token(gone, pool_, detector_services()));
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error(), "No metadata");
        EXPECT_TRUE(logs.contains("⚠️ No metadata found for GoneMint"));
    }
    // Covers both blocks: the sum over all three tables is zero only if neither attempt wrote
    // anything.
    EXPECT_EQ(archive_count("SELECT (SELECT COUNT(*) FROM archived_tokens_metadata) + "
                            "(SELECT COUNT(*) FROM archived_transactions) + (SELECT COUNT(*) FROM rug_pull_detections)"),
              0);
}

TEST_F(RugPullMoveTest, ATradeOpenedBeforeTheRemovalKeepsTheToken) {
    for (const std::string status : {"open", "partial"}) {
        SCOPED_TRACE(status);
        // The detector saw no trade of ours; one opens while the archive copy
        // is being written.
        scripted_->before_detection = [this, status] {
            put_trade(side(), "late-" + status, {{"mint", std::string(kMint)}, {"status", status}});
        };
        core::LogCapture logs;
        auto moved = move(detector_services());
        ASSERT_FALSE(moved);
        EXPECT_NE(moved.error().find("Failed to delete token: Delete token completely failed: "), std::string::npos)
            << moved.error();
        EXPECT_NE(moved.error().find("open trade"), std::string::npos) << moved.error();
        EXPECT_TRUE(logs.contains("⚠️ Failed to delete token from main tables for MoveMint: "));
        expect_kept();
        // Clears the blocking trade so that the "partial" round is held back by its own row and
        // not by the one left from "open".
        side().exec("DELETE FROM trades");
    }
}

TEST_F(RugPullMoveTest, AFeedTradeStoredAfterTheCopyKeepsTheTokenUntilItIsArchivedToo) {
    // Fires once: the hook clears itself, so the second attempt meets no new trade.
    scripted_->before_detection = [this] {
        add_trade(feed_trade("late-trade", kMint, now_, 0.0002, "sell"));
        scripted_->before_detection = nullptr;
    };
    auto held = move(detector_services());
    ASSERT_FALSE(held);
    // The archive holds the three trades read before the hook ran, while the main database now has
    // four; the removal reports the difference of one.
    EXPECT_NE(held.error().find("1 stored trades that are not archived"), std::string::npos) << held.error();
    // The four seeded rows plus the late trade.
    EXPECT_EQ(main_rows(kMint), 5);
    EXPECT_TRUE(take_events().empty());

    // The next attempt copies the late trade as well and then removes it all.
    auto moved = move(detector_services());
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(main_rows(kMint), 0);
    EXPECT_EQ(archive_count("SELECT COUNT(*) FROM archived_transactions WHERE signature = 'late-trade'"), 1);
    EXPECT_EQ(archive_count("SELECT COUNT(*) FROM archived_transactions"), 4);
    EXPECT_EQ(take_events().size(), 1u);
}

}  // namespace
}  // namespace vexarin::feed::test
