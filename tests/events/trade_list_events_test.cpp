// The trade lists, counters, statistics and analytics as the page receives
// them: the two forms of "trades-stats-update", the three of "trades-update"
// (with the byte-exact status counting of the fallback), the unified
// statistics sorted all the way down with an infinite profit factor as null,
// and the P&L notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "events/trade_list_events.hpp"

namespace vexarin::events {
namespace {

// A fixed time handed to the event builders, which makes their payload texts fully predictable.
constexpr std::int64_t kNow = 1'700'000'999'000;

std::vector<std::string> keys_of(const core::Json& payload) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : payload.items()) keys.push_back(key);
    return keys;
}

// Builds the smallest record the list tests need. The status is given as text and goes through the
// real parser, so a test can also list one that is none of the usual words.
model::TradeRecord listed(std::string id, std::string status) {
    model::TradeRecord t;
    t.id = std::move(id);
    t.mint = "Mint";
    // Calling value() relies on the parser accepting the text; the cases below depend on it taking
    // "stemps" too.
    t.status = model::parse_trade_status(status).value();
    t.mode = model::TradeMode::simulation;
    return t;
}

TEST(TradeListEvents, TheTwoFormsOfTheStatistics) {
    // The closed count is the first argument and the open count the second. The total is not
    // passed in but added up: 12 + 5 = 17.
    const Event counters = trades_stats_counts(12, 5, kNow);
    EXPECT_EQ(counters.name, "trades-stats-update");
    EXPECT_EQ(core::dump_json(counters.payload),
              R"({"stats":{"closed_count":12,"open_count":5,"total_count":17},"timestamp":1700000999000})");

    model::TradeStats stats;
    stats.total = 3;
    stats.open_count = 0;
    stats.closed_count = 3;
    stats.wins = 2;
    stats.losses = 1;
    // Two wins out of three give 66.66..., a value with no short decimal form, so any rounding on
    // the way to the page would make the comparison below fail.
    stats.win_rate = 200.0 / 3.0;
    stats.realized_pnl = 0.5;
    stats.open_pnl = 0.0;
    stats.total_pnl = 0.5;
    const Event full = trades_stats_full(stats, kNow);
    EXPECT_EQ(full.name, "trades-stats-update");
    EXPECT_EQ(keys_of(full.payload), (std::vector<std::string>{"stats", "timestamp"}));
    // The full form shares its event name with the counters but not its spelling: closedCount
    // here, closed_count there. A reader has to tell the two apart by their keys.
    EXPECT_EQ(keys_of(full.payload["stats"]),
              (std::vector<std::string>{"closedCount", "losses", "openCount", "openPnl", "realizedPnl", "total",
                                        "totalPnl", "winRate", "wins"}));
    EXPECT_EQ(full.payload["stats"]["winRate"], 200.0 / 3.0) << "the unrounded rate";
    EXPECT_EQ(full.payload["stats"]["closedCount"], 3);

    // A figure that is not finite becomes null inside the nested object too, not just at the top
    // level.
    stats.total_pnl = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(trades_stats_full(stats, kNow).payload["stats"]["totalPnl"].is_null());
}

TEST(TradeListEvents, TheFallbackCountsOnlyExactOpenAndPartialAsOpen) {
    struct Case {
        std::vector<std::string> statuses;
        int count, closed_count;
    };
    // In the second row no trade is "closed", yet closed_count is 1: whatever is neither open nor
    // partial, here "stemps", falls to the closed side. An empty list gives two zeros.
    const std::vector<Case> cases = {
        {{"open", "partial", "closed"}, 2, 1},
        {{"stemps", "partial", "open"}, 2, 1},
        {{}, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<model::TradeRecord> trades;
        for (std::size_t i = 0; i < c.statuses.size(); ++i) {
            // The ids carry the position in the list, t0, t1 and so on, which lets the order of
            // the result be checked.
            trades.push_back(listed("t" + std::to_string(i), c.statuses[i]));
        }
        const Event e = trades_update_fallback(trades, kNow);
        EXPECT_EQ(e.name, "trades-update");
        EXPECT_EQ(keys_of(e.payload),
                  (std::vector<std::string>{"closed_count", "count", "source", "timestamp", "trades"}));
        EXPECT_EQ(e.payload["count"], c.count) << c.statuses.size();
        EXPECT_EQ(e.payload["closed_count"], c.closed_count);
        EXPECT_EQ(e.payload["source"], "database_fallback");
        // Fatal, because the loop that follows indexes the array up to this length.
        ASSERT_EQ(e.payload["trades"].size(), c.statuses.size());
        for (std::size_t i = 0; i < c.statuses.size(); ++i) {
            EXPECT_EQ(e.payload["trades"][i]["id"], "t" + std::to_string(i)) << "in the order listed";
            EXPECT_EQ(e.payload["trades"][i].size(), model::trade_record_keys().size()) << "the whole record";
        }
    }
}

TEST(TradeListEvents, TheErrorAndNoPoolNotices) {
    // The cache error comes first and the database error second, and each keeps its own key.
    const Event error = trades_update_error("Get open trades failed: locked", "List trades failed: gone", kNow);
    EXPECT_EQ(error.name, "trades-update");
    // The second literal needs the j delimiter: its text contains a closing parenthesis followed
    // by a quote, after "(error", which would end a plain raw string early.
    EXPECT_EQ(core::dump_json(error.payload),
              R"({"cache_error":"Get open trades failed: locked","db_error":"List trades failed: gone",)"
              R"j("message":"trades updated (error)","timestamp":1700000999000})j");
    const Event bare = trades_update_without_pool(kNow);
    EXPECT_EQ(bare.name, "trades-update");
    EXPECT_EQ(core::dump_json(bare.payload), R"j({"message":"trades updated (no db)","timestamp":1700000999000})j");
}

TEST(TradeListEvents, TheAnalyticsSortedAllTheWayDownAndThePnlNotice) {
    model::UnifiedStats stats;
    stats.total_trades = 2;
    stats.profit_factor = std::numeric_limits<double>::infinity();
    // The names are added in reverse, zeta before alpha, so the order alpha, zeta in the payload
    // cannot come from insertion.
    stats.strategy_performance["zeta"].strategy_name = "zeta";
    stats.strategy_performance["alpha"].strategy_name = "alpha";
    model::PortfolioPoint start;
    start.trade_id = "initial";
    start.portfolio_value = 10.0;
    stats.portfolio_evolution.push_back(start);
    // Five milliseconds before the event's time, so the moment of calculation and the stamp of the
    // announcement cannot be mistaken for each other.
    stats.calculated_at = kNow - 5;

    const Event e = analytics_update(stats, kNow);
    EXPECT_EQ(e.name, "analytics-update");
    EXPECT_EQ(keys_of(e.payload), (std::vector<std::string>{"timestamp", "unified_stats"}));
    const core::Json& u = e.payload["unified_stats"];
    EXPECT_TRUE(u.at("profit_factor").is_null()) << "infinite: null";
    // Nothing was stored for the best trade, and its key is still present with null.
    EXPECT_TRUE(u.at("best_trade").is_null());
    std::vector<std::string> keys = keys_of(u);
    // Checking that the keys are sorted, without naming them, keeps this test valid when a
    // statistic is added.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(keys_of(u["strategy_performance"]), (std::vector<std::string>{"alpha", "zeta"}));
    const std::vector<std::string> point_keys = keys_of(u["portfolio_evolution"][0]);
    // Objects inside an array are sorted as well, so the ordering has to go through arrays and not
    // stop at nested objects.
    EXPECT_EQ(point_keys.front(), "cumulative_pnl") << "the point's keys sorted, not in declaration order";
    EXPECT_TRUE(std::is_sorted(point_keys.begin(), point_keys.end()));
    EXPECT_EQ(u["calculated_at"], kNow - 5);

    const Event pnl = trades_pnl_update(kNow);
    EXPECT_EQ(pnl.name, "trades-pnl-update");
    EXPECT_EQ(core::dump_json(pnl.payload), R"({"message":"PnL updated","timestamp":1700000999000})");
}

}  // namespace
}  // namespace vexarin::events
