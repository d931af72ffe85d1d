// The announcements of one changed trade as the page receives them: the
// whole text of each payload (every key present, keys in byte order, absent
// values and non-finite numbers null), which of two record fields each
// announcement picks, and the fixed texts of the state and closure events.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "events/trade_change_events.hpp"
#include "model/trade_record.hpp"

namespace vexarin::events {
namespace {

// Later than both the open and the close date of the sample trade, by 999 and 399 seconds, so a
// stamp taken from the record in place of the argument would show.
constexpr std::int64_t kNow = 1'700'000'999'000;

// A trade closed by its second take-profit step, with everything a close stores.
model::TradeRecord closed_record() {
    // The live figures and the final ones differ on purpose (change 60 against 50, maximum 75
    // against 70), which lets a test tell which of the two an announcement has read.
    model::TradeRecord t;
    t.id = "trade_7";
    t.mint = "Mint7";
    t.symbol = "FROG";
    t.name = "Frog";
    t.status = model::TradeStatus::closed;
    t.mode = model::TradeMode::real;
    t.signature = "SIG7";
    t.amount_sol = 0.5;
    // The figures fit together: from 0.001 to the sale at 0.0015 is +50 %, to the current 0.0016
    // is +60 %. Half a SOL at +50 % earns 0.25, and less the 0.01 of fees that leaves 0.24 net.
    t.buy_price = 0.001;
    t.sell_price = 0.0015;
    t.current_price = 0.0016;
    t.change_pct = 60.0;
    t.max_change_pct = 75.0;
    t.final_change_pct = 50.0;
    t.final_max_change_pct = 70.0;
    t.open_date = 1'700'000'000'000;
    t.close_date = 1'700'000'600'000;
    t.pnl = 0.25;
    t.realized_pnl = 0.25;
    t.net_pnl = 0.24;
    t.total_fees_sol = 0.01;
    t.effective_buy_price = 0.00101;
    t.effective_sell_price = 0.00149;
    // The breakdown is JSON kept as text. The payload passes it on as a string, with its quotes
    // escaped, and not as a nested object.
    t.buy_fees_breakdown = R"({"network":0.005})";
    t.sell_fees_breakdown = R"({"network":0.005})";
    t.is_auto = true;
    t.auto_sell_forbidden = false;
    t.strategy = "degen";
    t.take_profit_mode = "partial_steps";
    // The two image addresses differ so that a test can see which one was chosen.
    t.image = "https://img.example/frog.png";
    t.token_image_url = "https://cdn.example/frog.png";
    // The step fields left out here stay unset and must appear as null in the payload, not vanish
    // from it. Whole numbers come out as doubles: 20 is written 20.0.
    t.steps.push_back(
        {.id = "tp1", .profit_pct_target = 20, .sell_percentage = 50, .status = model::StepStatus::executed});
    return t;
}

// Keeps the order of iteration, so a comparison with a written list also fails when the right keys
// come in the wrong order.
std::vector<std::string> keys_of(const core::Json& payload) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : payload.items()) keys.push_back(key);
    return keys;
}

TEST(TradeChangeEvents, TheClosedTradeWholeWithItsFinalFiguresAndFees) {
    // For a closed trade the final figures win over the live ones: changePct is 50.0 and
    // maxChangePct 70.0, although the record also holds 60 and 75.
    const Event e = closed_trade(closed_record(), kNow);
    EXPECT_EQ(e.name, "closed-trade");
    // Upper-case letters sort before the underscore, which puts buyPrice ahead of
    // buy_fees_breakdown. The record's mode and its own signature are set but do not appear; the
    // signature key in the text belongs to the step.
    EXPECT_EQ(core::dump_json(e.payload),
              R"({"amountSOL":0.5,"auto":true,"autoSellForbidden":false,"buyPrice":0.001,)"
              R"("buy_fees_breakdown":"{\"network\":0.005}","changePct":50.0,"closeDate":1700000600000,)"
              R"("currentPrice":0.0016,"effective_buy_price":0.00101,"effective_sell_price":0.00149,)"
              R"("id":"trade_7","maxChangePct":70.0,"mint":"Mint7","name":"Frog","net_pnl":0.24,)"
              R"("openDate":1700000000000,"pnl":0.25,"realized_pnl":0.25,"sellPrice":0.0015,)"
              R"("sell_fees_breakdown":"{\"network\":0.005}","status":"closed",)"
              R"("steps":[{"executed_at":null,"id":"tp1","profit_pct_target":20.0,"sell_amount_sol":null,)"
              R"("sell_percentage":50.0,"sell_price":null,"sell_token_amount":null,"signature":null,)"
              R"("status":"executed","step_pnl":null,"step_pnl_pct":null}],)"
              R"("strategy":"degen","symbol":"FROG","take_profit_mode":"partial_steps",)"
              R"("timestamp":1700000999000,"token_image_url":"https://cdn.example/frog.png","total_fees_sol":0.01})");
    EXPECT_EQ(e.payload.size(), 28u);
}

TEST(TradeChangeEvents, TheTradeUpdateKeepsTheLiveFiguresTheImageAndWhatItsMoneyIsCountedFrom) {
    // The amounts follow from the sample trade: 0.5 SOL at 0.001 buys 500 tokens, the 50 % step
    // leaves 250, and the 250 sold at 0.0015 bring in 0.375 SOL.
    model::TradeRecord t = closed_record();
    t.original_token_amount = 500.0;
    t.remaining_token_amount = 250.0;
    t.total_sold_sol = 0.375;
    // This event is built before the sale fields are touched. The checks on e therefore describe a
    // trade with no blocked or pending sale, and each change made to the record below is read from
    // a fresh call.
    const Event e = trade_update(t, kNow);
    EXPECT_EQ(e.name, "trade-update");
    // Compared with the closed trade, five keys are gone (both fee breakdowns, both effective
    // prices and net_pnl) and seven are added for token amounts, SOL sold and the state of a sale,
    // which makes 30 instead of 28.
    const std::vector<std::string> keys = {"amountSOL", "auto",      "autoSellForbidden", "buyPrice", "changePct",
                                           "closeDate", "closeWaiting", "currentPrice", "id", "maxChangePct", "mint",
                                           "name",      "openDate",  "original_token_amount", "pnl",
                                           "realized_pnl", "remaining_token_amount", "saleBlocked",
                                           "saleBlockedDetail", "saleConfirming", "sellPrice",
                                           "status",    "steps",     "strategy",          "symbol",
                                           "take_profit_mode", "timestamp", "token_image_url", "total_fees_sol",
                                           "total_sold_sol"};
    EXPECT_EQ(keys_of(e.payload), keys);
    EXPECT_EQ(e.payload["original_token_amount"], 500.0);
    EXPECT_EQ(e.payload["remaining_token_amount"], 250.0);
    EXPECT_EQ(e.payload["total_fees_sol"], 0.01);
    EXPECT_TRUE(e.payload["saleBlocked"].is_null()) << "a trade whose sale can go";
    EXPECT_TRUE(e.payload["saleBlockedDetail"].is_null());
    // The message and its detail are two separate fields, and each is passed on under its own key
    // without being merged into the other.
    t.sale_blocked = "The swap service refused the sale order.";
    t.sale_blocked_detail = "Refused to sign swap transaction";
    EXPECT_EQ(trade_update(t, kNow).payload["saleBlocked"], "The swap service refused the sale order.");
    EXPECT_EQ(trade_update(t, kNow).payload["saleBlockedDetail"], "Refused to sign swap transaction");
    t.sale_blocked.reset();
    t.sale_blocked_detail.reset();
    // A sale of it being confirmed, and a close waiting for it: the row says so.
    EXPECT_TRUE(e.payload["saleConfirming"].is_null());
    EXPECT_TRUE(e.payload["closeWaiting"].is_null());
    // The two keys differ in type: saleConfirming carries the stored text, closeWaiting a boolean.
    // Unset, either one is null, so an absent closeWaiting is not reported as false.
    t.sale_confirming = "5sale";
    t.close_waiting = true;
    EXPECT_EQ(trade_update(t, kNow).payload["saleConfirming"], "5sale");
    EXPECT_EQ(trade_update(t, kNow).payload["closeWaiting"], true);
    t.sale_confirming.reset();
    t.close_waiting.reset();
    EXPECT_EQ(e.payload["total_sold_sol"], 0.375);
    // The record does hold a final change of 50, so the 60 here shows that an update reads the
    // live field even for a trade already closed.
    EXPECT_EQ(e.payload["changePct"], 60.0) << "the final change is never consulted";
    EXPECT_EQ(e.payload["maxChangePct"], 75.0);
    EXPECT_EQ(e.payload["token_image_url"], "https://img.example/frog.png") << "the image, not token_image_url";
    EXPECT_EQ(e.payload["steps"][0]["id"], "tp1");
    EXPECT_EQ(e.payload["timestamp"], kNow);
}

// One record goes through both announcements, since they fill the same key, token_image_url, by
// different rules.
TEST(TradeChangeEvents, TheImageEachAnnouncementPicks) {
    struct Case {
        std::optional<std::string> token_image_url, image;
        core::Json closed, update;
    };
    // The closed trade prefers token_image_url and falls back to image; the update looks at image
    // alone. The third row separates them: with only token_image_url set, the closed trade still
    // has a picture and the update sends null.
    const std::vector<Case> cases = {
        {"https://cdn/x.png", "https://img/x.png", "https://cdn/x.png", "https://img/x.png"},
        {std::nullopt, "https://img/x.png", "https://img/x.png", "https://img/x.png"},
        {"https://cdn/x.png", std::nullopt, "https://cdn/x.png", nullptr},
        {std::nullopt, std::nullopt, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        model::TradeRecord t = closed_record();
        t.token_image_url = c.token_image_url;
        t.image = c.image;
        EXPECT_EQ(closed_trade(t, kNow).payload["token_image_url"], c.closed) << c.closed;
        EXPECT_EQ(trade_update(t, kNow).payload["token_image_url"], c.update) << c.update;
    }
}

// Two kinds of missing value are mixed in one record, optionals that are empty and numbers that
// are not finite, and both must end as null under a key that stays in place.
TEST(TradeChangeEvents, AbsentValuesAndNonFiniteNumbersAreNullAndNoKeyIsLeftOut) {
    model::TradeRecord t = closed_record();
    t.sell_price.reset();
    t.close_date.reset();
    t.strategy.reset();
    t.buy_fees_breakdown.reset();
    t.sell_fees_breakdown.reset();
    // Clearing the final figures does not give null: the closed trade then falls back to the live
    // ones, checked below.
    t.final_change_pct.reset();
    t.final_max_change_pct.reset();
    t.steps.clear();
    // NaN and both infinities are covered, each in a different field.
    t.pnl = std::nan("");
    t.net_pnl = std::numeric_limits<double>::infinity();
    t.current_price = -std::numeric_limits<double>::infinity();

    const core::Json closed = closed_trade(t, kNow).payload;
    // The same 28 keys as for the complete record, so the page can rely on the shape whatever the
    // trade lacks.
    EXPECT_EQ(closed.size(), 28u);
    for (const char* key : {"sellPrice", "closeDate", "strategy", "buy_fees_breakdown", "sell_fees_breakdown", "pnl",
                            "net_pnl", "currentPrice"}) {
        EXPECT_TRUE(closed.at(key).is_null()) << key;
    }
    EXPECT_EQ(closed["changePct"], 60.0) << "no final change: the live one";
    EXPECT_EQ(closed["maxChangePct"], 75.0);
    // No steps means an empty array and not null, so a reader can loop over it without a check.
    EXPECT_EQ(closed["steps"], core::Json::array());

    const core::Json update = trade_update(t, kNow).payload;
    // The update keeps its 30 keys as well.
    EXPECT_EQ(update.size(), 30u);
    for (const char* key : {"sellPrice", "closeDate", "strategy", "pnl", "currentPrice"}) {
        EXPECT_TRUE(update.at(key).is_null()) << key;
    }
}

TEST(TradeChangeEvents, TheStateChangeAndTheClosureNotice) {
    // The trade id is the first argument but the last key, because keys are written in byte order
    // and not in the order of the parameters.
    EXPECT_EQ(core::dump_json(trade_state_changed("trade_7", "Mint7", "open", "closed", 0.25, kNow).payload),
              R"({"mint":"Mint7","new_status":"closed","old_status":"open","pnl":0.25,)"
              R"("timestamp":1700000999000,"trade_id":"trade_7"})");
    EXPECT_EQ(trade_state_changed("t", "m", "open", "closed", 0.25, kNow).name, "trade_state_changed");
    // An absent profit, NaN and infinity are indistinguishable to the page: all three arrive as
    // null.
    for (std::optional<double> pnl : {std::optional<double>{}, std::optional<double>{std::nan("")},
                                      std::optional<double>{std::numeric_limits<double>::infinity()}}) {
        EXPECT_TRUE(trade_state_changed("t", "m", "open", "closed", pnl, kNow).payload.at("pnl").is_null());
    }

    // The notice takes nothing but the time. It names no trade; its fixed action text tells the
    // page what to do.
    const Event closure = trade_closure_update(kNow);
    EXPECT_EQ(closure.name, "trade-closure-update");
    EXPECT_EQ(core::dump_json(closure.payload),
              R"({"action":"reset_closed_pagination","event_type":"trade_closed","timestamp":1700000999000})");
}

}  // namespace
}  // namespace vexarin::events
