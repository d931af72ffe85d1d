// Reading feed messages without any neighbour, one key varied at a time:
// kinds, times, defaults, display texts, the event payloads and the text
// written to logs. Whole messages are in parse_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "core/json.hpp"
#include "events/feed_events.hpp"
#include "feed/feed_message_text.hpp"
#include "feed/messages.hpp"
#include "feed/parse.hpp"

namespace vexarin::feed {
namespace {

using core::Json;
using events::dev_action_payload;
using events::transaction_update_payload;

// Whole seconds, so the one-hour and seven-day bounds fall on seconds.
constexpr std::int64_t kNow = 1'700'000'500'000;
constexpr std::int64_t kNowSecs = kNow / 1000;

Json parse(const std::string& text) { return Json::parse(text); }

// Runs the read step and the conversion step back to back. The clock is passed in rather than
// read, so a missing time or signature gives a repeatable result. Nothing here looks at the kind
// first, so the tests also use it on messages that aren't trades.
model::RawTransaction trade_record(const Json& message, std::int64_t now_ms) {
    return to_trade_record(read_trade_message(message), now_ms);
}

// One row drives two checks on the same message: the kind it is sorted into, and the text a trade
// record keeps for it.
struct KindCase {
    const char* name;
    const char* message;
    MessageKind kind;
    // The sender's own spelling, not a normalised one. It is "unknown" when txType is missing or
    // not text, even where the event key settled the kind.
    const char* tx_type;  // as a trade record keeps it
};

// txType is matched whole and without regard to case, so "buys" is no buy. The event key counts
// only when txType gives no text, and then only a creation is recognised: {"event":"buy"} stays
// other.
TEST(FeedMessageKind, KindsInAnyCaseAndTheirFallbacks) {
    const KindCase cases[] = {
        {"lower buy", R"({"txType":"buy"})", MessageKind::buy, "buy"},
        {"upper buy keeps its spelling", R"({"txType":"BUY"})", MessageKind::buy, "BUY"},
        {"mixed sell", R"({"txType":"Sell"})", MessageKind::sell, "Sell"},
        {"migrate", R"({"txType":"MiGrAtE"})", MessageKind::migrate, "MiGrAtE"},
        {"unknown kind", R"({"txType":"transfer"})", MessageKind::other, "transfer"},
        {"near miss", R"({"txType":"buys"})", MessageKind::other, "buys"},
        {"event buy is not a trade", R"({"event":"buy"})", MessageKind::other, "unknown"},
        {"event create is a creation", R"({"event":"create"})", MessageKind::creation, "unknown"},
        {"txType create, upper", R"({"txType":"CREATE"})", MessageKind::creation, "CREATE"},
        {"txType wins over event", R"({"txType":"buy","event":"create"})", MessageKind::buy, "buy"},
        {"non-text txType falls back to event", R"({"txType":7,"event":"Create"})", MessageKind::creation,
         "unknown"},
        {"no kind at all", R"({"mint":"M"})", MessageKind::other, "unknown"},
        {"not an object", R"([1,2,3])", MessageKind::other, "unknown"},
        {"a bare string", R"("buy")", MessageKind::other, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json message = parse(c.message);
        EXPECT_EQ(message_kind(message), c.kind);
        // The record is built for every row, including the array and the bare string, so input
        // that is not an object has to yield defaults instead of throwing.
        EXPECT_EQ(trade_record(message, kNow).tx_type, c.tx_type);
    }
    // trade_kind takes the bare text and knows no creations, so "create" is other here although
    // message_kind sorts the same word as a creation.
    EXPECT_EQ(trade_kind("SELL"), TradeKind::sell);
    EXPECT_EQ(trade_kind("create"), TradeKind::other);
}

struct TimeCase {
    const char* name;
    // Spliced into the message as raw JSON, so a text value must bring its own quotes, as
    // "\"1700000000\"" does.
    std::string timestamp_json;  // the value of "timestamp", or "" for none
    std::int64_t expected;
};

// The size of the number picks the unit: up to 999999999999 it is seconds, from 1000000000000
// milliseconds, from 1000000000000000 microseconds. Only seconds are held to the window of one
// hour ahead and seven days back, both ends included; outside it the current time is used. For
// example kNowSecs + 3600 is kept as kNow + 3'600'000, while kNowSecs + 3601 gives kNow.
// Microseconds are divided by 1000 and the remainder dropped.
TEST(FeedMessageTime, UnitsAndPlausibilityWindow) {
    const TimeCase cases[] = {
        {"absent", "", kNow},
        {"seconds within the window", "1700000000", 1'700'000'000'000},
        {"seconds exactly one hour ahead", std::to_string(kNowSecs + 3600), kNow + 3'600'000},
        {"seconds one second past an hour ahead", std::to_string(kNowSecs + 3601), kNow},
        {"seconds two hours ahead", std::to_string(kNowSecs + 7200), kNow},
        {"seconds exactly seven days back", std::to_string(kNowSecs - 604'800), kNow - 604'800'000},
        {"seconds one second more than seven days back", std::to_string(kNowSecs - 604'801), kNow},
        {"seconds eight days back", std::to_string(kNowSecs - 8 * 86'400), kNow},
        {"zero", "0", kNow},
        {"negative seconds", "-5", kNow},
        {"most negative integer (overflows when scaled)", "-9223372036854775808", kNow},
        {"largest seconds value is far ahead", "999999999999", kNow},
        {"milliseconds kept", "1700000000000", 1'700'000'000'000},
        {"milliseconds kept however far from now", "1000000000000", 1'000'000'000'000},
        {"top of the milliseconds range", "999999999999999", 999'999'999'999'999},
        {"microseconds", "1700000000000000", 1'700'000'000'000},
        {"microseconds truncate", "1700000000123999", 1'700'000'000'123},
        {"bottom of the microseconds range", "1000000000000000", 1'000'000'000'000},
        {"largest signed integer", "9223372036854775807", 9'223'372'036'854'775},
        {"beyond the signed range counts as absent", "9223372036854775808", kNow},
        {"fraction counts as absent", "1700000000.5", kNow},
        {"exponent counts as absent", "1.7e9", kNow},
        {"text counts as absent", "\"1700000000\"", kNow},
        {"null counts as absent", "null", kNow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty entry leaves the key out altogether, which is a different case from the row
        // that sends null.
        const std::string text =
            c.timestamp_json.empty() ? R"({"txType":"buy"})" : R"({"txType":"buy","timestamp":)" + c.timestamp_json + "}";
        const auto record = trade_record(parse(text), kNow);
        // Both fields hold the same milliseconds, whatever unit the message used.
        EXPECT_EQ(record.timestamp, c.expected);
        EXPECT_EQ(record.timestamp_ms, c.expected);
    }
}

// The result is optional: it is empty once the time passes the last writable millisecond, which
// the final two direct checks pin from both sides.
TEST(FeedMessageTime, TimeOfDayInUtcAndItsFallback) {
    EXPECT_EQ(utc_time_of_day(1'700'000'000'000), "22:13:20");
    EXPECT_EQ(utc_time_of_day(0), "00:00:00");
    // Needs rounding down, not towards zero: -1 / 1000 in integer division is 0, which would show
    // 00:00:00.
    EXPECT_EQ(utc_time_of_day(-1), "23:59:59");  // the last second before the epoch
    EXPECT_EQ(utc_time_of_day(8'210'298'412'799'999), "23:59:59");
    EXPECT_EQ(utc_time_of_day(8'210'298'412'800'000), std::nullopt);

    // A time beyond the writable dates shows the current time of day instead.
    const auto far = trade_record(parse(R"({"txType":"buy","timestamp":9223372036854775807})"), kNow);
    // The value is read as microseconds and becomes 9'223'372'036'854'775 ms, above the
    // 8'210'298'412'799'999 limit. Only the display text falls back to now; the time table above
    // shows that the timestamp itself is kept.
    EXPECT_EQ(far.time_formatted, "22:21:40");
    const auto usual = trade_record(parse(R"({"txType":"buy","timestamp":1700000000000})"), kNow);
    EXPECT_EQ(usual.time_formatted, "22:13:20");
}

TEST(FeedMessageRecord, DefaultsForAnEmptyTrade) {
    const auto r = trade_record(parse(R"({"txType":"buy"})"), kNow);
    // rfind with position 0 tests for a prefix. What follows the last dash is left open because it
    // differs from record to record.
    EXPECT_EQ(r.signature.rfind("raw-" + std::to_string(kNow) + "-", 0), 0u) << r.signature;
    EXPECT_EQ(r.mint, "unknown");
    EXPECT_EQ(r.trader_public_key, "unknown");
    EXPECT_EQ(r.pool, "unknown");
    EXPECT_EQ(r.token_amount, 0.0);
    EXPECT_EQ(r.sol_amount, 0.0);
    EXPECT_EQ(r.price, 0.0);
    EXPECT_EQ(r.market_cap_sol, 0.0);
    EXPECT_EQ(r.v_tokens_in_bonding_curve, 0.0);
    EXPECT_EQ(r.v_sol_in_bonding_curve, 0.0);
    EXPECT_EQ(r.timestamp, kNow);
    // Empty rather than zero, since block 0 is a real value that a message can state.
    EXPECT_EQ(r.block, std::nullopt);
    EXPECT_EQ(r.inserted_at, std::nullopt);
    // The display texts have fixed decimals: two for tokens, four for SOL and nine for the price.
    EXPECT_EQ(r.token_amount_formatted, "0.00");
    EXPECT_EQ(r.sol_amount_formatted, "0.0000");
    EXPECT_EQ(r.price_formatted, "0.000000000");
    // kNow lies 500 seconds, or 8 minutes 20, after 22:13:20.
    EXPECT_EQ(r.time_formatted, "22:21:40");
    EXPECT_EQ(r.comprehensive_score, std::nullopt);
    EXPECT_EQ(r.rsi_value, std::nullopt);
}

struct FieldCase {
    const char* name;
    const char* message;
    double price;
    double market_cap;
    std::optional<std::int64_t> block;
    const char* mint;
};

// Without a stated market cap, a positive price is multiplied by 1e9, so 0.000001 gives 1000; zero
// and negative prices give 0. A value of the wrong JSON type is not converted but treated as
// missing, so the text "1.5" is no price.
TEST(FeedMessageRecord, MarketCapDefaultsAndStrictTypes) {
    const FieldCase cases[] = {
        {"market cap from a positive price", R"({"price":0.000001})", 0.000001, 1000.0, {}, "unknown"},
        {"zero price gives zero", R"({"price":0})", 0.0, 0.0, {}, "unknown"},
        {"negative price gives zero", R"({"price":-2.5})", -2.5, 0.0, {}, "unknown"},
        {"stated market cap wins", R"({"price":0.000001,"marketCapSol":5})", 0.000001, 5.0, {}, "unknown"},
        {"integer number is a number", R"({"price":2})", 2.0, 2e9, {}, "unknown"},
        {"price as text counts as absent", R"({"price":"1.5"})", 0.0, 0.0, {}, "unknown"},
        {"block with a fraction counts as absent", R"({"block":1.5})", 0.0, 0.0, {}, "unknown"},
        {"block as text counts as absent", R"({"block":"9"})", 0.0, 0.0, {}, "unknown"},
        {"block zero is a block", R"({"block":0})", 0.0, 0.0, 0, "unknown"},
        {"mint as a number counts as absent", R"({"mint":42})", 0.0, 0.0, {}, "unknown"},
        {"empty mint is a mint", R"({"mint":""})", 0.0, 0.0, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = trade_record(parse(c.message), kNow);
        EXPECT_EQ(r.price, c.price);
        // Exact comparison of doubles, so reordering the arithmetic behind the market cap can fail
        // this through rounding alone.
        EXPECT_EQ(r.market_cap_sol, c.market_cap);
        EXPECT_EQ(r.block, c.block);
        EXPECT_EQ(r.mint, c.mint);
    }
}

// Every message here is read at the same kNow, so the time part of the key cannot tell them apart
// and the ending has to.
TEST(FeedMessageRecord, TradesWithoutSignatureNeverShareAKey) {
    std::set<std::string> keys;
    for (int i = 0; i < 100; ++i) {
        keys.insert(trade_record(parse(R"({"txType":"buy"})"), kNow).signature);
        // An empty signature is replaced like a missing one, unlike an empty mint, which is kept
        // as it is.
        keys.insert(trade_record(parse(R"({"txType":"buy","signature":""})"), kNow).signature);
    }
    // The set drops duplicates, so 100 rounds of two messages reach 200 only if no key repeats.
    EXPECT_EQ(keys.size(), 200u);
    for (const auto& key : keys) EXPECT_EQ(key.rfind("raw-1700000500000-", 0), 0u) << key;
}

TEST(FeedMessageEvents, TransactionUpdateCarriesTheSixteenFields) {
    auto trade = trade_record(parse(R"({"txType":"BUY","mint":"M1","signature":"S1","traderPublicKey":"T1",
        "tokenAmount":10,"solAmount":0.5,"price":0.05,"timestamp":1700000000000})"),
                                   kNow);
    const Json payload = transaction_update_payload(trade);
    std::vector<std::string> keys;
    for (const auto& [key, value] : payload.items()) keys.push_back(key);
    const std::vector<std::string> expected = {
        "comprehensive_score", "market_cap_sol", "mint",        "price",        "price_formatted",
        "rsi_value",           "signature",      "sol_amount",  "sol_amount_formatted", "time_formatted",
        "timestamp",           "timestamp_ms",   "token_amount", "token_amount_formatted", "trader_public_key",
        "tx_type"};
    // Compares order as well as names, so a new field must be put in its alphabetical place in the
    // list.
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(payload["tx_type"], "BUY");
    // Written as the product so that the expected value carries the same rounding as the derived
    // one.
    EXPECT_EQ(payload["market_cap_sol"], 0.05 * 1e9);
    EXPECT_EQ(payload["timestamp"], 1'700'000'000'000);
    EXPECT_EQ(payload["timestamp_ms"], 1'700'000'000'000);
    EXPECT_EQ(payload["price_formatted"], "0.050000000");
    EXPECT_EQ(payload["time_formatted"], "22:13:20");
    // A score without a value is sent as null, and its key stays, which keeps the payload at
    // sixteen fields.
    EXPECT_TRUE(payload["comprehensive_score"].is_null());
    EXPECT_TRUE(payload["rsi_value"].is_null());
    // The wire text lists the keys in ascending order.
    EXPECT_EQ(core::dump_json(payload).rfind(R"({"comprehensive_score":null,"market_cap_sol":)", 0), 0u);

    // JSON has no infinity or NaN, so such numbers must turn into null, while an ordinary one such
    // as 55.5 passes unchanged.
    trade.price = std::numeric_limits<double>::infinity();
    trade.comprehensive_score = std::nan("");
    trade.rsi_value = 55.5;
    const Json odd = transaction_update_payload(trade);
    EXPECT_TRUE(odd["price"].is_null());
    EXPECT_TRUE(odd["comprehensive_score"].is_null());
    EXPECT_EQ(odd["rsi_value"], 55.5);
}

TEST(FeedMessageEvents, DevActionCarriesNineFields) {
    const auto trade = trade_record(parse(R"({"txType":"Sell","mint":"M1","signature":"S1",
        "traderPublicKey":"dev1","tokenAmount":300,"solAmount":0.25,"price":0.001,"timestamp":1700000000000})"),
                                         kNow);
    // The address and the new holding come from the arguments, not the trade: the trade says
    // "dev1" but the payload must show "DEV1".
    const Json payload = dev_action_payload(trade, "DEV1", 700.0);
    // Compares the whole object, so an extra key fails as surely as a missing or wrong one.
    EXPECT_EQ(payload, (Json{{"mint", "M1"},
                             {"dev_address", "DEV1"},
                             {"action", "Sell"},
                             {"token_amount", 300.0},
                             {"new_dev_holding", 700.0},
                             {"price", 0.001},
                             {"sol_amount", 0.25},
                             {"timestamp", 1'700'000'000'000},
                             {"signature", "S1"}}));
}

TEST(FeedMessageText, ShortIdsAndEscapedOutsideText) {
    EXPECT_EQ(short_id("So11111111111111111111111111111111111111112"), "So111111");
    EXPECT_EQ(short_id("abc"), "abc");
    EXPECT_EQ(short_id(""), "");
    // Characters, not bytes: eight two-byte letters stay whole.
    EXPECT_EQ(short_id("ééééééééééé"), "éééééééé");
    // The cut to eight characters comes before the escaping. The ninth character, J, is dropped,
    // then the line break and the escape character are spelled out, so the result can be longer
    // than eight.
    EXPECT_EQ(short_id("ab\ncd\x1b[2J"), "ab\\ncd\\u{1b}[2");
    EXPECT_EQ(ascii_upper("sell"), "SELL");
    EXPECT_EQ(ascii_upper("bUy"), "BUY");
    EXPECT_TRUE(equals_ignoring_ascii_case("DevWallet", "dEVwALLET"));
    // A shared beginning is not enough; the lengths must agree too.
    EXPECT_FALSE(equals_ignoring_ascii_case("DevWallet", "DevWallet2"));
    EXPECT_FALSE(equals_ignoring_ascii_case("É", "é"));  // ASCII only
}

}  // namespace
}  // namespace vexarin::feed
