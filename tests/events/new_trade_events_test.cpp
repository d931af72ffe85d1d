// The announcements of a newly opened trade and of the balance read after a
// real buy: their names, the flat form of the stored trade with its absent
// values as null, and the whole record of the prepared one.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "events/new_trade_events.hpp"
#include "model/trade_record.hpp"

namespace vexarin::events {
namespace {

using core::Json;

// Checks the two payloads that go out under the name new-trade, and the balance sent after a real
// buy. A single open trade feeds both trade builders: one flattens it into page keys beside the
// stamp, the other nests the whole record under trade. The close date and sell price are left
// unset on purpose, so the flat form has absent values to show as null.
model::TradeRecord opened_trade() {
    model::TradeRecord t;
    t.id = "trade_1";
    t.mint = "Mint1";
    t.symbol = "FROG";
    t.name = "Frog";
    t.status = model::TradeStatus::open;
    t.mode = model::TradeMode::simulation;
    t.amount_sol = 0.1;
    t.buy_price = 0.00002;
    t.current_price = 0.00002;
    t.open_date = 1000;
    t.is_auto = true;
    t.take_profit_mode = "partial_steps";
    t.image = "https://example.org/frog.png";
    t.strategy = "degen";
    t.signature = "SIM_1";
    t.steps.push_back(
        {.id = "trade_1-step-0", .profit_pct_target = 10, .sell_percentage = 50, .status = model::StepStatus::pending});
    return t;
}

TEST(NewTradeEvents, TheStoredTradeFlatWithAbsentValuesNull) {
    model::TradeRecord t = opened_trade();
    const Event stored = new_trade_stored(t, 5000);
    EXPECT_EQ(stored.name, "new-trade");
    // The list is in byte order because the payload yields its keys sorted, so the comparison is
    // exact: a missing, extra or renamed key fails it.
    const std::vector<std::string> keys = {"amountSOL", "auto", "autoSellForbidden", "buyPrice", "changePct",
                                           "closeDate", "currentPrice", "id", "maxChangePct", "mint", "name",
                                           "openDate", "pnl", "realized_pnl", "sellPrice", "status", "steps",
                                           "strategy", "symbol", "take_profit_mode", "timestamp", "token_image_url"};
    std::vector<std::string> got;
    for (const auto& [key, value] : stored.payload.items()) got.push_back(key);
    EXPECT_EQ(got, keys) << "no signature, no mode: the flat form only";
    EXPECT_TRUE(stored.payload["closeDate"].is_null());
    EXPECT_TRUE(stored.payload["sellPrice"].is_null());
    EXPECT_EQ(stored.payload["token_image_url"], "https://example.org/frog.png");
    // Steps stay nested objects inside the otherwise flat form.
    EXPECT_EQ(stored.payload["steps"][0]["id"], "trade_1-step-0");
    EXPECT_EQ(stored.payload["timestamp"], 5000);

    t.image.reset();
    t.strategy.reset();
    // The null check below reads the payload before any text is written, so the builder itself
    // must turn NaN into null; leaving that to the serializer would not pass.
    t.pnl = std::nan("");
    const Event bare = new_trade_stored(t, 5000);
    EXPECT_TRUE(bare.payload["token_image_url"].is_null());
    EXPECT_TRUE(bare.payload["strategy"].is_null());
    EXPECT_TRUE(bare.payload["pnl"].is_null());
}

TEST(NewTradeEvents, ThePreparedTradeWholeAndTheBalanceAfterARealBuy) {
    const Event prepared = new_trade_prepared(opened_trade(), 5000);
    EXPECT_EQ(prepared.name, "new-trade");
    EXPECT_EQ(prepared.payload["timestamp"], 5000);
    EXPECT_EQ(prepared.payload["trade"]["signature"], "SIM_1");
    // The expected size comes from the record's own key list, so a new record field needs no
    // change here.
    EXPECT_EQ(prepared.payload["trade"].size(), model::trade_record_keys().size());

    const Event balance = balance_after_real_buy(1.75, 5000);
    EXPECT_EQ(balance.name, "balance-updated");
    // The one amount, 1.75, is sent under both balance_sol and sol, and the mode is fixed as real.
    EXPECT_EQ(core::dump_json(balance.payload),
              R"({"balance_sol":1.75,"mode":"real","sol":1.75,"source":"rpc_after_buy","timestamp":5000})");
}

}  // namespace
}  // namespace vexarin::events
