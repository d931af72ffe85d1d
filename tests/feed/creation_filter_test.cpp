// Reading a creation message without any neighbour: the security filter, the
// search for the metadata URI and what the message gives the creation trade
// and the metadata task.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json.hpp"
#include "feed/messages.hpp"
#include "feed/parse.hpp"
#include "support/test_data.hpp"

namespace vexarin::feed {
namespace {

using core::Json;

// Feeds small JSON messages to the creation reader and compares the rejection line, the metadata
// URI or the records that come out. The security and record tests first turn the JSON into a
// creation message through the two helpers below, while the URI tests hand the raw JSON to the
// search. Most tests are tables whose rows differ in one detail, with the row's name added to any
// failure. The receive time is fixed, which makes the start of a generated signature predictable.
constexpr std::int64_t kNow = 1'700'000'000'500;

Json parse(const std::string& text) { return Json::parse(text); }

// Gives the whole console line of a rejection, or nullopt when the message passes the filter.
std::optional<std::string> rejection(const Json& message) { return creation_rejection(read_creation_message(message)); }

// Gives nullopt when the message has no mint or its mint is not text. The filter is not consulted
// here, so a test sees the records independently of any rejection.
std::optional<CreationRecords> records(const Json& message) {
    return to_creation_records(read_creation_message(message), kNow);
}

struct FilterCase {
    const char* name;
    const char* message;
    std::optional<std::string> line;  // the console line of a rejection
};

TEST(CreationSecurityFilter, AuthoritiesAndExtensions) {
    // For the two authorities, a missing key and null pass, while any other value rejects, even an
    // empty text, false or 0. Extensions are compared as whole texts with their letter case, so
    // "TransferHook" and " cpiGuard" pass. In the control character row the parsed value holds a
    // real newline, and the console line shows it as two backslashes and an n.
    const FilterCase cases[] = {
        {"no authority keys", R"({"mint":"M"})", std::nullopt},
        {"null authorities pass", R"({"mintAuthority":null,"freezeAuthority":null})", std::nullopt},
        {"mint authority text",
         R"({"mintAuthority":"Auth111"})",
         "🚫 [SECURITY] Token REJECTED - mintAuthority is not None: \"Auth111\""},
        {"empty text still rejects", R"({"mintAuthority":""})",
         "🚫 [SECURITY] Token REJECTED - mintAuthority is not None: \"\""},
        {"false still rejects", R"({"mintAuthority":false})",
         "🚫 [SECURITY] Token REJECTED - mintAuthority is not None: false"},
        {"zero still rejects", R"({"freezeAuthority":0})",
         "🚫 [SECURITY] Token REJECTED - freezeAuthority is not None: 0"},
        {"mint authority is tested first", R"({"freezeAuthority":"F","mintAuthority":"M"})",
         "🚫 [SECURITY] Token REJECTED - mintAuthority is not None: \"M\""},
        {"control characters in the value are escaped", R"({"freezeAuthority":{"k":"a\nb"}})",
         "🚫 [SECURITY] Token REJECTED - freezeAuthority is not None: {\"k\":\"a\\\\nb\"}"},
        {"one rejected extension among others", R"({"tokenExtensions":["metadataPointer","transferHook","x"]})",
         "🚫 [SECURITY] Token REJECTED - dangerous extension detected: transferHook"},
        {"the first rejected extension is named",
         R"({"tokenExtensions":["permanentDelegate","cpiGuard"]})",
         "🚫 [SECURITY] Token REJECTED - dangerous extension detected: permanentDelegate"},
        {"another letter case passes", R"({"tokenExtensions":["TransferHook","CPIGUARD"]})", std::nullopt},
        {"non-text elements are skipped", R"({"tokenExtensions":[1,null,{"name":"transferHook"},["cpiGuard"]]})",
         std::nullopt},
        {"a text in place of the array passes", R"({"tokenExtensions":"transferHook"})", std::nullopt},
        {"an empty array passes", R"({"tokenExtensions":[]})", std::nullopt},
        {"a longer name passes", R"({"tokenExtensions":["transferHookX"," cpiGuard"]})", std::nullopt},
        {"not an object", R"(["mintAuthority"])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rejection(parse(c.message)), c.line);
    }
}

TEST(CreationSecurityFilter, EveryRejectedExtensionIsRefused) {
    // Pins the length of the list, so adding or removing an extension has to be repeated here.
    ASSERT_EQ(kRejectedExtensions.size(), 11u);
    for (const auto name : kRejectedExtensions) {
        SCOPED_TRACE(std::string(name));
        // A harmless element comes first, so a filter that looked at the first element alone would
        // fail.
        const Json message = {{"tokenExtensions", Json::array({"ok", std::string(name)})}};
        const auto line = rejection(message);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(*line, "🚫 [SECURITY] Token REJECTED - dangerous extension detected: " + std::string(name));
    }
}

// A value nested far deeper than any real message: neither the filter's
// rendering nor the URI search may recurse once per level.
Json nested(int depth, Json innermost) {
    Json value = std::move(innermost);
    // Each pass wraps the value in a one-element array, so nested(3, 1) gives [[[1]]]. Moving
    // avoids copying the whole tree built so far on every pass.
    for (int i = 0; i < depth; ++i) value = Json::array({std::move(value)});
    return value;
}

TEST(CreationSecurityFilter, DeeplyNestedValuesAreHandledWithoutRecursion) {
    // With 200'000 levels, one stack frame per level would be likely to exhaust the stack.
    Json message = {{"mintAuthority", nested(200'000, "x")}};
    const auto line = rejection(message);
    ASSERT_TRUE(line.has_value());
    // The value is too deep to print, yet the token is still rejected: a placeholder takes the
    // place of the value alone.
    EXPECT_EQ(*line, "🚫 [SECURITY] Token REJECTED - mintAuthority is not None: <deeply nested value>");

    Json deep = {{"mint", "M"}, {"payload", nested(200'000, "ipfs://QmDeep")}};
    // Unlike the rendering, the search does not give up at this depth and returns the text at the
    // very bottom.
    EXPECT_EQ(extract_uri_from_transaction(deep), "ipfs://QmDeep");
    // Shallow structured values are rendered whole.
    EXPECT_EQ(rejection(Json{{"mintAuthority", nested(3, 1)}}),
              "🚫 [SECURITY] Token REJECTED - mintAuthority is not None: [[[1]]]");
}

struct UriCase {
    const char* name;
    const char* message;
    std::optional<std::string> uri;
};

TEST(CreationUri, TopLevelThenMetadataThenSearch) {
    const UriCase cases[] = {
        {"ipfs scheme used unchanged", R"({"uri":"ipfs://QmAbc"})", "ipfs://QmAbc"},
        {"https link at the top", R"({"uri":"https://meta.example/t.json"})", "https://meta.example/t.json"},
        {"any http prefix qualifies", R"({"uri":"httpfoo"})", "httpfoo"},
        {"gateway path at the top", R"({"uri":"ar://x/ipfs/Qm1"})", "ar://x/ipfs/Qm1"},
        {"empty uri, metadata uri used", R"({"uri":"","metadata":{"uri":"https://m.example/d.json"}})",
         "https://m.example/d.json"},
        {"top uri wins over metadata", R"({"uri":"ipfs://Top","metadata":{"uri":"ipfs://Inner"}})", "ipfs://Top"},
        {"unqualified top uri, metadata used", R"({"uri":"ftp://x","metadata":{"uri":"http://m.example/a"}})",
         "http://m.example/a"},
        {"metadata that is no object is skipped", R"({"metadata":"https://m.example/a"})", std::nullopt},
        {"search finds a gateway path anywhere", R"({"a":{"b":["x","https://gw.example/ipfs/QmDeep"]}})",
         "https://gw.example/ipfs/QmDeep"},
        {"search ignores plain http links", R"({"a":{"link":"https://example.com/doc.json"}})", std::nullopt},
        {"search ignores an http uri under another key", R"({"other":{"uri":"https://example.com/x"}})",
         std::nullopt},
        {"search walks keys in ascending order", R"({"zeta":"ipfs://Z","alpha":["ipfs://A"]})", "ipfs://A"},
        {"search walks arrays in order", R"({"list":["plain","ipfs://First","ipfs://Second"]})", "ipfs://First"},
        {"search goes depth first", R"({"a":[["ipfs://Deep"]],"b":"ipfs://Shallow"})", "ipfs://Deep"},
        {"a malformed ipfs scheme is found nowhere", R"({"uri":"ipfs:/bad","note":"ipfs:/bad"})", std::nullopt},
        {"empty top uri and nothing else", R"({"uri":""})", std::nullopt},
        {"uri of another type", R"({"uri":42,"metadata":{"uri":null}})", std::nullopt},
        {"nothing at all", R"({"mint":"M","name":"Token"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_uri_from_transaction(parse(c.message)), c.uri);
    }
    // The root itself may be the text that is sought; a root that is neither text nor container
    // yields nothing.
    EXPECT_EQ(recurse_find_uri(Json("ipfs://Bare")), "ipfs://Bare");
    EXPECT_EQ(recurse_find_uri(Json(7)), std::nullopt);
}

TEST(CreationMessageReading, TheCreationTradeTakesNoMarketCapFromThePrice) {
    // The whole message is read in parse_test.cpp; here only what a missing
    // key changes.
    Json message = Json::parse(testing::read_test_data("feed", "creation.json"));
    // With these three keys gone, the market cap is 0.0 rather than a figure worked out from the
    // price, the pool takes its default and the block stays unset.
    message.erase("marketCapSol");
    message.erase("pool");
    message.erase("slot");
    const auto creation = records(message);
    // Both optionals are tested before the lines below dereference them.
    ASSERT_TRUE(creation && creation->trade);
    EXPECT_EQ(creation->trade->market_cap_sol, 0.0);
    EXPECT_EQ(creation->trade->pool, "pump");
    EXPECT_EQ(creation->trade->block, std::nullopt);
}

struct CreationCase {
    const char* name;
    const char* message;
    bool trade;
    std::optional<double> curve_supply;
    bool mayhem;
};

TEST(CreationMessageReading, WhatEachMissingKeyTakesAway) {
    // A trade needs the price, the developer, the initial buy and a whole-number timestamp; 1.7e9
    // is parsed as a floating-point number and does not count. The curve supply is supply minus
    // initial buy, 100 - 5 = 95, and does not depend on the trade: without a price it is still 95.
    // Mayhem mode takes the boolean true, not the text "true".
    const CreationCase cases[] = {
        {"everything", R"({"price":1,"traderPublicKey":"D","initialBuy":5,"timestamp":1700000000,"supply":100})",
         true, 95.0, false},
        {"no price", R"({"traderPublicKey":"D","initialBuy":5,"timestamp":1700000000,"supply":100})", false, 95.0,
         false},
        {"no developer", R"({"price":1,"initialBuy":5,"timestamp":1700000000})", false, std::nullopt, false},
        {"no initial buy", R"({"price":1,"traderPublicKey":"D","timestamp":1700000000,"supply":100})", false,
         std::nullopt, false},
        {"no timestamp", R"({"price":1,"traderPublicKey":"D","initialBuy":5})", false, std::nullopt, false},
        {"timestamp with a fraction", R"({"price":1,"traderPublicKey":"D","initialBuy":5,"timestamp":1.7e9})", false,
         std::nullopt, false},
        {"no supply", R"({"price":1,"traderPublicKey":"D","initialBuy":5,"timestamp":1700000000})", true,
         std::nullopt, false},
        {"mayhem as text is false", R"({"mayhemMode":"true"})", false, std::nullopt, false},
        {"mayhem true", R"({"mayhemMode":true})", false, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json message = parse(c.message);
        // Added here so that the rows need not repeat it; without a mint there would be no records
        // to examine.
        message["mint"] = "M";
        const auto creation = records(message);
        ASSERT_TRUE(creation.has_value());
        EXPECT_EQ(creation->trade.has_value(), c.trade);
        EXPECT_EQ(creation->task.facts.initial_bonding_curve_supply, c.curve_supply);
        EXPECT_EQ(creation->task.facts.mayhem_mode, c.mayhem);
    }

    // Neither a create type nor a price makes up for a missing mint, and a number is not accepted
    // as one.
    EXPECT_FALSE(records(parse(R"({"txType":"create","price":1})")).has_value());
    EXPECT_FALSE(records(parse(R"({"mint":7})")).has_value());

    // Without a signature, or with an empty one, each creation gets its own key.
    const char* unsigned_creation = R"({"mint":"M","price":1,"traderPublicKey":"D","initialBuy":5,
        "timestamp":1700000000000,"signature":"","pool":"raydium"})";
    // The same text is read twice at the same fixed time, so the signatures can differ only
    // through the part after the time.
    const auto first = records(parse(unsigned_creation));
    const auto second = records(parse(unsigned_creation));
    ASSERT_TRUE(first->trade && second->trade);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix,
    // which carries kNow in milliseconds.
    EXPECT_EQ(first->trade->signature.rfind("raw-1700000000500-", 0), 0u);
    EXPECT_NE(first->trade->signature, second->trade->signature);
    EXPECT_EQ(first->trade->pool, "raydium");
    // The message's own timestamp is kept and not replaced by kNow, which is 500 ms later.
    EXPECT_EQ(first->trade->timestamp, 1'700'000'000'000);
}

}  // namespace
}  // namespace vexarin::feed
