// The running database count ("database-stats-update") on a real pool: what
// the page receives, and what happens without a pool, with a failing read and
// with a page that cannot take the event.
#include "trades/realtime_stats.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/json.hpp"
#include "core/log.hpp"
#include "database_pool/pool_fixture.hpp"
#include "events/wire_page.hpp"

namespace vexarin::trades {
namespace {

using database_pool::DatabasePool;
using events::test::WirePage;

// Runs the emission of the database counts to its end on the fixture's pool with a fixed clock,
// and compares the exact text that reaches a recording page. The pool is handed over as a
// function, so a missing, a closed and a working pool all pass through the same call. Where
// nothing is sent, the captured log shows which path was taken.
constexpr std::int64_t kStamp = 1'700'000'000'123;

class RealtimeStatsTest : public database_pool::test::PoolTest {
protected:
    std::shared_ptr<shell::AppHandle> app_with(const std::shared_ptr<WirePage>& page) {
        return events::test::app_with(io_, page);
    }
    core::Status emit(std::shared_ptr<shell::AppHandle> app, std::shared_ptr<DatabasePool> pool) {
        return run(emit_realtime_database_stats(std::move(app), [pool] { return pool; }, [] { return kStamp; }));
    }
};

TEST_F(RealtimeStatsTest, AnEmptyDatabaseIsStillAnnouncedWithZeroCounts) {
    auto page = std::make_shared<WirePage>();
    const auto sent = emit(app_with(page), pool_);

    ASSERT_TRUE(sent) << sent.error();
    ASSERT_EQ(page->wires.size(), 1u);
    // The whole wire text is compared, so an added field, another key order or a changed stamp
    // fails here too.
    EXPECT_EQ(page->wires[0],
              R"({"event":"database-stats-update","payload":{"active_tokens_24h":0,"timestamp":1700000000123,)"
              R"("tokens":0,"transactions":0},"type":"event"})");
}

TEST_F(RealtimeStatsTest, WithoutAPoolOrWithAFailedReadNothingIsSentAndTheCallSucceeds) {
    struct Case {
        const char* name;
        bool with_pool;
        const char* warning;
    };
    const Case cases[] = {
        {"no pool", false, "⚠️ Database pool not available for real-time stats"},
        {"closed pool", true, "⚠️ Failed to get fresh DB stats: Database pool disconnected"},
    };
    // One close before the loop serves both cases: the first passes a null pool and never touches
    // this one.
    pool_->close();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = std::make_shared<WirePage>();
        core::LogCapture capture;
        const auto sent = emit(app_with(page), c.with_pool ? pool_ : nullptr);
        EXPECT_TRUE(sent) << sent.error();
        EXPECT_TRUE(page->wires.empty());
        EXPECT_TRUE(capture.contains(c.warning));
    }
}

TEST_F(RealtimeStatsTest, AFailedDeliveryIsReportedWithTheFrameworksText) {
    // The page built with true refuses the event; its own text, "window is gone", must follow the
    // prefix in the error.
    const auto sent = emit(app_with(std::make_shared<WirePage>(true)), pool_);

    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Failed to emit real-time DB stats: window is gone");
}

}  // namespace
}  // namespace vexarin::trades
