// "transaction-update", "balance-updated" and "database-stats-update" (the
// running count) as the page receives them, wire text included, and the
// errors their emitters answer when a page cannot take them, through the
// checked emit they share.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "core/wall_clock.hpp"
#include "events/feed_events.hpp"
#include "events/ledger_events.hpp"
#include "events/radar_events.hpp"
#include "events/wire_page.hpp"
#include "model/token_records.hpp"

namespace vexarin::events {
namespace {

using test::WirePage;

// Sends events through the emitters to a test page that records each text it receives, then
// compares those texts with literals. The fixture supplies the application handle; each test makes
// its own page, either one that accepts or one built to refuse. Successful emits are read back
// from the page's list of wires, and failed ones from the error the emitter returns. The page must
// be kept alive by the test, because the hub does not own it. One test needs no page and checks a
// payload directly.
class EmitterTest : public ::testing::Test {
protected:
    std::shared_ptr<shell::AppHandle> app_with(const std::shared_ptr<WirePage>& page) {
        return test::app_with(io_, page);
    }
    // GoogleTest makes a new fixture for each test, so no context is shared between tests. Nothing
    // here runs it, yet the wires are read straight after an emit, so the tests depend on delivery
    // taking place during the call.
    asio::io_context io_;
};

// A stored feed trade with every field set, the ones never sent included.
model::RawTransaction stored_trade() {
    model::RawTransaction t;
    t.signature = "Sig1";
    t.mint = "Mint1";
    t.trader_public_key = "Trader1";
    t.tx_type = "buy";
    t.token_amount = 500.0;
    t.sol_amount = 0.25;
    t.v_tokens_in_bonding_curve = 1.0e9;
    t.v_sol_in_bonding_curve = 30.5;
    t.price = 3.0e-8;
    t.market_cap_sol = 30.0;
    t.pool = "pump";
    // The three time fields differ by a few milliseconds, so mixing them up would change the text.
    // The formatted time below agrees with this stamp: 1700000000 seconds falls at 22:13:20 UTC.
    t.timestamp = 1'700'000'000'000;
    t.inserted_at = 1'700'000'000'010;
    t.block = 12345;
    t.token_amount_formatted = "500.00";
    t.sol_amount_formatted = "0.2500";
    t.price_formatted = "0.000000030";
    t.time_formatted = "22:13:20";
    t.price_change_total = 12.5;
    t.volume_24h = 99.0;
    t.timestamp_ms = 1'700'000'000'001;
    t.comprehensive_score = 61.5;
    t.rsi_value = 48.25;
    return t;
}

TEST_F(EmitterTest, TransactionUpdateCarriesSixteenKeysInByteOrder) {
    // Clears the two optional values; their keys must remain in the payload with null, so the
    // count of sixteen holds.
    model::RawTransaction bare = stored_trade();
    bare.comprehensive_score.reset();
    bare.rsi_value.reset();
    // Covers a plain double and an optional one, with NaN in the first and infinity in the second.
    // Both must end as null, because JSON has no text for either.
    model::RawTransaction not_finite = stored_trade();
    not_finite.price = std::numeric_limits<double>::quiet_NaN();
    not_finite.comprehensive_score = std::numeric_limits<double>::infinity();

    struct Case {
        const char* name;
        model::RawTransaction trade;
        const char* payload;
    };
    // In the last case the price is null while price_formatted keeps its text, which shows that
    // the formatted strings are passed through and not rebuilt from the numbers. The price 3.0e-8
    // is written as 3e-08, the serializer's shortest form.
    const Case cases[] = {
        {"every value", stored_trade(),
         R"({"comprehensive_score":61.5,"market_cap_sol":30.0,"mint":"Mint1","price":3e-08,)"
         R"("price_formatted":"0.000000030","rsi_value":48.25,"signature":"Sig1","sol_amount":0.25,)"
         R"("sol_amount_formatted":"0.2500","time_formatted":"22:13:20","timestamp":1700000000000,)"
         R"("timestamp_ms":1700000000001,"token_amount":500.0,"token_amount_formatted":"500.00",)"
         R"("trader_public_key":"Trader1","tx_type":"buy"})"},
        {"no score, no RSI", bare,
         R"({"comprehensive_score":null,"market_cap_sol":30.0,"mint":"Mint1","price":3e-08,)"
         R"("price_formatted":"0.000000030","rsi_value":null,"signature":"Sig1","sol_amount":0.25,)"
         R"("sol_amount_formatted":"0.2500","time_formatted":"22:13:20","timestamp":1700000000000,)"
         R"("timestamp_ms":1700000000001,"token_amount":500.0,"token_amount_formatted":"500.00",)"
         R"("trader_public_key":"Trader1","tx_type":"buy"})"},
        {"numbers that are not finite", not_finite,
         R"({"comprehensive_score":null,"market_cap_sol":30.0,"mint":"Mint1","price":null,)"
         R"("price_formatted":"0.000000030","rsi_value":48.25,"signature":"Sig1","sol_amount":0.25,)"
         R"("sol_amount_formatted":"0.2500","time_formatted":"22:13:20","timestamp":1700000000000,)"
         R"("timestamp_ms":1700000000001,"token_amount":500.0,"token_amount_formatted":"500.00",)"
         R"("trader_public_key":"Trader1","tx_type":"buy"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new page for each case keeps the count of two wires exact; the local pointer also
        // keeps the page alive through both emits.
        auto page = std::make_shared<WirePage>();
        const auto sent = emit_transaction_update(*app_with(page), transaction_update_payload(c.trade));
        ASSERT_TRUE(sent) << sent.error();
        // The trade's own form builds the same payload.
        const auto sent_trade = emit_transaction_update(*app_with(page), c.trade);
        ASSERT_TRUE(sent_trade) << sent_trade.error();
        // Stops before the indexing below, which would read past the end if an emit had delivered
        // nothing.
        ASSERT_EQ(page->wires.size(), 2u);
        EXPECT_EQ(page->wires[1], page->wires[0]);
        EXPECT_EQ(page->wires[0], std::string(R"({"event":"transaction-update","payload":)") + c.payload +
                                      R"(,"type":"event"})");
        // These fields are set in the fixture, so their absence shows that the builder leaves them
        // out and not that they were empty. The name is searched with its quotes, so it cannot
        // match part of a longer key.
        for (const char* never : {"pool", "block", "v_tokens_in_bonding_curve", "v_sol_in_bonding_curve",
                                  "inserted_at", "price_change_total", "volume_24h"}) {
            EXPECT_EQ(page->wires[0].find(std::string("\"") + never + "\""), std::string::npos) << never;
        }
    }
}

TEST_F(EmitterTest, TransactionUpdateEmitsTheObjectItIsHandedUnchanged) {
    auto page = std::make_shared<WirePage>();
    // The object has none of a trade's keys and is still sent, so this overload does not check its
    // content. The keys come out as a, then z, because the JSON object sorts them, not because the
    // emitter does.
    ASSERT_TRUE(emit_transaction_update(*app_with(page), core::Json{{"z", 1}, {"a", nullptr}}));
    ASSERT_EQ(page->wires.size(), 1u);
    EXPECT_EQ(page->wires[0], R"({"event":"transaction-update","payload":{"a":null,"z":1},"type":"event"})");
}

TEST_F(EmitterTest, BalanceUpdatedNamesTheWalletStampedNow) {
    auto page = std::make_shared<WirePage>();
    // No clock is given, so this emitter stamps with the current time; the second emitter below is
    // given a fixed one.
    const EventEmitter emitter(app_with(page));

    // Readings on both sides of the call bound the stamp, since its exact value cannot be known
    // beforehand.
    const auto before = core::now_millis();
    const auto sent = emitter.emit_balance_updated("default_wallet");
    const auto after = core::now_millis();

    ASSERT_TRUE(sent) << sent.error();
    ASSERT_EQ(page->wires.size(), 1u);
    // Parsed with the order of the text kept. The ordinary JSON type sorts its keys, so the check
    // on the first key below would pass whatever order was sent.
    const auto wire = core::parse_ordered_json(page->wires[0]);
    ASSERT_TRUE(wire);
    const auto& payload = (*wire)["payload"];
    ASSERT_EQ(payload.size(), 2u);
    EXPECT_EQ(payload.begin().key(), "timestamp");
    EXPECT_EQ(payload["wallet_id"], "default_wallet");
    EXPECT_GE(payload["timestamp"].get<std::int64_t>(), before);
    EXPECT_LE(payload["timestamp"].get<std::int64_t>(), after);

    // With the clock fixed at 7 the whole text can be compared, and the quote in the wallet id
    // shows that the value is escaped.
    const EventEmitter stamped(app_with(page), [] { return std::int64_t{7}; });
    ASSERT_TRUE(stamped.emit_balance_updated("w\"1"));
    // The page already holds the first emitter's wire, so the newest one is read from the back.
    EXPECT_EQ(page->wires.back(), R"({"event":"balance-updated","payload":{"timestamp":7,"wallet_id":"w\"1"},"type":"event"})");
}

TEST(EventPayloads, RunningDatabaseCountSendsThreeOfItsFourCounts) {
    model::TokenStats stats;
    stats.total_tokens = 10;
    stats.total_transactions = 200;
    stats.active_tokens_1h = 99;  // kept by the record, never sent
    // Unlike the one-hour count, this one is sent; the two values differ, so swapping them would
    // change the text.
    stats.active_tokens_24h = 4;
    const Event event = database_stats_realtime(stats, 7);
    EXPECT_EQ(event.name, "database-stats-update");
    EXPECT_EQ(core::dump_json(event.payload), R"({"active_tokens_24h":4,"timestamp":7,"tokens":10,"transactions":200})");
}

TEST_F(EmitterTest, AFailedDeliveryIsReportedWithTheFrameworksText) {
    // The flag makes the page refuse what it is offered, with the text window is gone.
    auto broken = std::make_shared<WirePage>(true);
    auto app = app_with(broken);

    const auto trade = emit_transaction_update(*app, transaction_update_payload(stored_trade()));
    ASSERT_FALSE(trade);
    // Each emitter puts its own words in front of the same delivery error, and the full text is
    // pinned so that neither part can be lost.
    EXPECT_EQ(trade.error(), "Failed to emit transaction update: window is gone");

    const auto balance = EventEmitter(app).emit_balance_updated("default");
    ASSERT_FALSE(balance);
    EXPECT_EQ(balance.error(), "Failed to emit balance update: window is gone");
}

// Without words of its own the error is the framework's text alone (the trade
// announcements add theirs in the log line).
TEST_F(EmitterTest, TheCheckedEmitAnswersTheFrameworksTextAfterTheEmittersWords) {
    auto page = std::make_shared<WirePage>();
    // On success the given words go nowhere: the wire holds just the event.
    ASSERT_TRUE(emit_checked(*app_with(page), Event{"trade-update", core::Json{{"id", "t1"}}}, "Failed: "));
    ASSERT_EQ(page->wires.size(), 1u);
    EXPECT_EQ(page->wires[0], R"({"event":"trade-update","payload":{"id":"t1"},"type":"event"})");

    auto gone = std::make_shared<WirePage>(true);  // the hub holds its pages weakly
    auto broken = app_with(gone);
    const Event event{"trade-update", core::Json::object()};
    const auto bare = emit_checked(*broken, event);
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error(), "window is gone");
    const auto worded = emit_checked(*broken, event, "Failed to emit trade update: ");
    ASSERT_FALSE(worded);
    EXPECT_EQ(worded.error(), "Failed to emit trade update: window is gone");
    // Both emits reached the page, so a first failure does not keep a later event from being
    // offered.
    EXPECT_EQ(gone->offered, 2);
}

}  // namespace
}  // namespace vexarin::events
