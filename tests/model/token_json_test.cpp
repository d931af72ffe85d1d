// JSON forms of the token records and the reader of fetched metadata
// documents.
#include "model/token_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "database/token_store_fixtures.hpp"

namespace vexarin::database {
namespace {

using Keys = std::vector<std::string_view>;

// The order matters: the tests compare this list both with the keys of the written text and with
// the model's own key list. Adding a field also means changing the counts of keys and nulls
// checked below.
const Keys kLiveTokenKeys = {
    "mint", "transaction_count", "last_transaction", "first_transaction", "buy_volume", "sell_volume",
    "total_volume", "avg_price", "max_price", "min_price", "max_market_cap", "min_market_cap", "current_price",
    "current_market_cap", "price_change_total", "name", "symbol", "image", "twitter", "telegram", "website",
    "price_formatted", "change24h_formatted", "volume_formatted", "market_cap_formatted", "liquidity_formatted",
    "transactions_formatted", "buy_sell_ratio", "behavior_score", "risk_level", "bot_activity_ratio",
    "top_wallet_ratio", "comprehensive_score", "explosion_score", "zone_category", "frontend_score",
    "tx_velocity_per_hour", "tx_velocity_per_minute", "volume_ratio", "momentum_score", "freshness_score",
    "activity_score", "age_formatted", "last_activity_formatted", "should_animate", "priority_level",
    "liquidity_usd", "sol_usd_price", "holder_count", "top_10_holders_ratio", "dev_percentage", "macd_dif",
    "macd_dea", "macd_histogram", "macd_signal", "macd_score", "boll_upper", "boll_middle", "boll_lower",
    "rsi_value", "obv_value", "ma_obv_value", "buy_count_1m", "sell_count_1m", "buy_sell_ratio_1m",
    "total_buy_count", "total_sell_count", "liquidity_market_cap_ratio", "total_buy_sell_ratio",
    "buy_pressure_pct"};

const Keys kMetadataKeys = {"mint", "name", "symbol", "image", "description", "created_on", "twitter",
                            "telegram", "website", "uri", "fetched_at", "creation_block", "bundle_count",
                            "decimals", "mayhem_mode", "total_supply", "initial_bonding_curve_supply",
                            "dev_initial_buy", "initial_price", "dev_address"};

const Keys kTransactionKeys = {"signature", "mint", "trader_public_key", "tx_type", "token_amount", "sol_amount",
                               "v_tokens_in_bonding_curve", "v_sol_in_bonding_curve", "price", "market_cap_sol",
                               "pool", "timestamp", "inserted_at", "block", "token_amount_formatted",
                               "sol_amount_formatted", "price_formatted", "time_formatted", "price_change_total",
                               "volume_24h", "timestamp_ms", "comprehensive_score", "rsi_value"};

// The views point into the object's own key strings, so the result must not outlive the object. A
// temporary passed inside an EXPECT_EQ is fine, as it lives to the end of that comparison.
template <typename J>
Keys keys_in(const J& object) {
    Keys keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// Parses a text form keeping its key order.
core::OrderedJson parsed(const std::string& text) {
    // A function that returns a value cannot use ASSERT, so a parse failure is recorded here and a
    // null document returned; the caller's comparison then fails instead of reading a missing
    // value.
    auto doc = core::parse_ordered_json(text);
    EXPECT_TRUE(doc.ok()) << text;
    return doc.ok() ? *doc : core::OrderedJson();
}

// The three histories are filled, so their absence from the text shows that the writer leaves them
// out and not that they were empty.
model::LiveTokenData token_with_histories() {
    model::LiveTokenData t;
    t.mint = "Mint111";
    t.ohlcv_history = std::vector<model::OHLCVData>{{1, 1.0, 2.0, 0.5, 1.5, 10.0, 40.0, 55.0}};
    t.rsi_history = std::vector<double>{55.0, 60.0};
    t.bollinger_history = std::vector<model::BollingerEntry>{{1.0, 2.0, 3.0}};
    return t;
}

// ---------------------------------------------------------------- model::LiveTokenData

TEST(LiveTokenDataJson, WritesSeventyKeysInTableOrderAndNeverTheHistories) {
    const auto text = to_json_text(token_with_histories());
    const auto doc = parsed(text);
    // Comparing vectors checks the order as well as the names; OrderedJson keeps the order of the
    // text.
    EXPECT_EQ(keys_in(doc), kLiveTokenKeys);
    EXPECT_EQ(model::live_token_data_keys(), kLiveTokenKeys);
    // The 35 optional fields are all absent: 35 nulls, 35 values.
    int nulls = 0;
    // An absent optional keeps its key and is written as null, while plain fields are written with
    // their defaults. 35 + 35 = 70, so the set of keys does not depend on which values are known.
    for (const auto& [key, value] : doc.items()) nulls += value.is_null() ? 1 : 0;
    EXPECT_EQ(nulls, 35);
    for (const char* history : {"ohlcv_history", "rsi_history", "bollinger_history", "closed_candles"}) {
        EXPECT_EQ(text.find(history), std::string::npos) << history;
    }
    EXPECT_TRUE(text.starts_with(R"({"mint":"Mint111","transaction_count":0,)")) << text;
    // This works because no value of this token holds a space.
    EXPECT_EQ(text.find(' '), std::string::npos) << "compact text";
}

TEST(LiveTokenDataJson, InMemoryValueHasTheSameContentWithSortedKeys) {
    model::LiveTokenData t = token_with_histories();
    t.name = "Pepe";
    t.holder_count = 120;
    // The count is signed: -1 must stay -1, not wrap to a huge number.
    t.buy_count_1m = -1;
    t.should_animate = true;
    t.priority_level = 3;
    t.macd_signal = "bullish";
    t.current_price = 2.5e-8;
    t.total_sell_count = 7;

    // One record converts to both document types: Json sorts its keys, OrderedJson keeps the
    // table's order.
    const core::Json value = t;
    const core::OrderedJson ordered = t;
    // The two are different types, so the ordered form goes through its text and is parsed again
    // as the sorted type before the content is compared.
    EXPECT_EQ(value, core::Json::parse(ordered.dump()));
    const auto text = core::dump_json(value);
    // activity_score comes first by byte order, ahead of mint, and a zero float is written as 0.0
    // and not as 0.
    EXPECT_TRUE(text.starts_with(R"({"activity_score":0.0,"age_formatted":"","avg_price":0.0,)")) << text;
    EXPECT_EQ(value.size(), 70u);
    EXPECT_EQ(value["holder_count"], 120);
    EXPECT_EQ(value["buy_count_1m"], -1);
    EXPECT_EQ(value["should_animate"], true);
    EXPECT_EQ(value["current_price"], 2.5e-8);
}

TEST(LiveTokenDataJson, NonFiniteFloatsAreNullInBothForms) {
    const double cases[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
    for (double bad : cases) {
        model::LiveTokenData t;
        // JSON cannot write NaN or infinity, so such a value becomes null; a reader cannot tell it
        // from an absent optional.
        t.current_price = bad;
        t.rsi_value = bad;
        t.comprehensive_score = bad;
        const auto text = to_json_text(t);
        EXPECT_NE(text.find(R"("current_price":null)"), std::string::npos) << text;
        EXPECT_NE(text.find(R"("rsi_value":null)"), std::string::npos) << text;
        const core::Json value = t;
        // The null is already in the value, not just in its dump: a NaN kept as a float would be
        // dumped as null too, but is_null() would be false.
        EXPECT_TRUE(value["current_price"].is_null());
        EXPECT_TRUE(value["comprehensive_score"].is_null());
        EXPECT_NE(core::dump_json(value).find(R"("current_price":null)"), std::string::npos);
    }
}

TEST(LiveTokenDataJson, InvalidUtf8IsReplacedNotRefused) {
    model::LiveTokenData t;
    // Bytes ff and fe cannot occur in UTF-8 and each becomes one replacement character, ef bf bd
    // in bytes. The c3 below announces a second byte that does not come and becomes one as well.
    // The letters around them are kept.
    t.name = std::string("Pe\xff\xfe") + "pe";
    t.symbol = std::string("\xc3");
    const auto text = to_json_text(t);
    EXPECT_NE(text.find("\"name\":\"Pe\xef\xbf\xbd\xef\xbf\xbdpe\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"symbol\":\"\xef\xbf\xbd\""), std::string::npos) << text;
    const core::Json value = t;
    // The in-memory form must give the same replacement when dumped; a strict dump would throw on
    // these bytes.
    EXPECT_NE(core::dump_json(value).find("Pe\xef\xbf\xbd"), std::string::npos);
}

// ---------------------------------------------------------------- model::OHLCVData

TEST(OhlcvJson, WritesItsEightKeysInOrder) {
    // The seventh value, the score, is absent and is written as null in its place.
    const model::OHLCVData candle{1'700'000'060'000, 1.0, 2.5, 0.5, 2.0, 12.25, std::nullopt, 55.5};
    EXPECT_EQ(to_json_text(candle),
              R"({"timestamp":1700000060000,"open":1.0,"high":2.5,"low":0.5,"close":2.0,"volume":12.25,)"
              R"("comprehensive_score":null,"rsi_value":55.5})");
    model::OHLCVData broken = candle;
    broken.close = std::nan("");
    broken.comprehensive_score = std::numeric_limits<double>::infinity();
    const core::Json value = broken;
    EXPECT_TRUE(value["close"].is_null());
    EXPECT_TRUE(value["comprehensive_score"].is_null());
    EXPECT_EQ(value["timestamp"], 1'700'000'060'000);
}

// ---------------------------------------------------------------- model::TokenMetadata

TEST(TokenMetadataJson, WritesTwentyKeysWithDecimalsAsANumber) {
    // Just these fields are set; the text below shows what an unset field is written as: null, or
    // false for mayhem_mode.
    model::TokenMetadata m;
    m.mint = "Mint111";
    m.uri = "https://ipfs.example/x";
    m.fetched_at = 1'700'000'000'000;
    m.bundle_count = 4;
    m.decimals = 6;
    const auto text = to_json_text(m);
    EXPECT_EQ(text,
              R"({"mint":"Mint111","name":null,"symbol":null,"image":null,"description":null,"created_on":null,)"
              R"("twitter":null,"telegram":null,"website":null,"uri":"https://ipfs.example/x",)"
              R"("fetched_at":1700000000000,"creation_block":null,"bundle_count":4,"decimals":6,)"
              R"("mayhem_mode":false,"total_supply":null,"initial_bonding_curve_supply":null,)"
              R"("dev_initial_buy":null,"initial_price":null,"dev_address":null})");
    EXPECT_EQ(keys_in(parsed(text)), kMetadataKeys);
    // The model gives its key list separately from the writer, so the two are held to one order
    // here.
    EXPECT_EQ(model::token_metadata_keys(), kMetadataKeys);
}

TEST(TokenMetadataJson, FullRecordKeepsEveryValue) {
    // The fixture fills the record: values checked below but not set here, such as creation_block
    // and total_supply, come from it.
    model::TokenMetadata m = test::token_metadata("Mint222");
    m.decimals = 255;
    m.initial_price = std::nan("");
    const core::Json value = m;
    EXPECT_EQ(value["decimals"], 255);
    // Eight bits read as signed would turn 255 into -1, and a character type could end up as text;
    // it has to stay an unsigned number.
    EXPECT_TRUE(value["decimals"].is_number_unsigned());
    EXPECT_EQ(value["mayhem_mode"], true);
    EXPECT_EQ(value["creation_block"], 250'000'000);
    EXPECT_EQ(value["total_supply"], 1e15);
    EXPECT_TRUE(value["initial_price"].is_null());
    EXPECT_EQ(value["dev_address"], "Dev111111111111111111111111111111111111111");
    const core::OrderedJson ordered = m;
    EXPECT_EQ(value, core::Json::parse(ordered.dump()));
}

// ---------------------------------------------------------------- model::RawTransaction

TEST(RawTransactionJson, WritesTwentyThreeKeysInOrder) {
    // test::feed_trade supplies the fields not set here, such as the trader key, the amounts and
    // the pool; the text below shows their values.
    model::RawTransaction t = test::feed_trade("Sig1", "Mint111", 1'700'000'000'000, 2.8e-8, "sell");
    t.inserted_at = 1'700'000'000'500;
    // The formatted texts are written as they stand, not worked out: sol_amount_formatted is left
    // empty and comes out empty although sol_amount is 0.25.
    t.token_amount_formatted = "35000.13";
    t.price_formatted = "$0.000000028";
    t.time_formatted = "now";
    t.timestamp_ms = t.timestamp;
    t.comprehensive_score = 61.5;
    const auto text = to_json_text(t);
    EXPECT_EQ(text,
              R"({"signature":"Sig1","mint":"Mint111",)"
              R"("trader_public_key":"Trader1111111111111111111111111111111111111","tx_type":"sell",)"
              R"("token_amount":35000.125,"sol_amount":0.25,"v_tokens_in_bonding_curve":1000000000.0,)"
              R"("v_sol_in_bonding_curve":30.5,"price":2.8e-08,"market_cap_sol":28.75,"pool":"pump",)"
              R"("timestamp":1700000000000,"inserted_at":1700000000500,"block":null,)"
              R"("token_amount_formatted":"35000.13","sol_amount_formatted":"","price_formatted":"$0.000000028",)"
              R"("time_formatted":"now","price_change_total":null,"volume_24h":null,"timestamp_ms":1700000000000,)"
              R"("comprehensive_score":61.5,"rsi_value":null})");
    EXPECT_EQ(keys_in(parsed(text)), kTransactionKeys);
    EXPECT_EQ(model::raw_transaction_keys(), kTransactionKeys);

    t.price = std::numeric_limits<double>::infinity();
    const core::Json value = t;
    EXPECT_TRUE(value["price"].is_null());
    EXPECT_EQ(value.size(), 23u);
}

// The list answer written straight as text is the document's dump, byte for
// byte: floats of every form, absent optionals, texts that need escaping or
// replacing, integer extremes, the empty list.
TEST(RawTransactionJson, ListAnswerTextIsTheDocumentsDump) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Sixteen values: both zeros, small and large ones that may need an exponent, the smallest
    // subnormal and the largest double, and three that must become null.
    const double floats[] = {0.0, -0.0, 1.0, 100000.0, 0.1, 2.8e-8, 1e-5, 1e21, 1e22, 123456789012345680.0,
                             5e-324, std::numeric_limits<double>::max(), -3.75, nan, inf, -inf};
    const char* texts[] = {"Sig1", "", "quote \" and \\ back", "tab\tnew\nline\x01\x1f", "DEL\x7f",
                           "caf\xc3\xa9 \xf0\x9f\x9a\x80", "bad \xff\xfe utf8", "\xc3"};
    std::vector<model::RawTransaction> list;
    for (std::size_t i = 0; i < std::size(floats); ++i) {
        // Each field takes its value at its own offset and the index wraps, so across the sixteen
        // rows each float field set without a condition meets all sixteen values. Row 15 has price
        // floats[15], which is -infinity, and token_amount floats[0], which is 0.0. The eight
        // texts go round twice.
        model::RawTransaction t = test::feed_trade(texts[i % std::size(texts)], texts[(i + 3) % std::size(texts)],
                                                   1'700'000'000'000 + static_cast<std::int64_t>(i), floats[i], "buy");
        t.trader_public_key = texts[(i + 1) % std::size(texts)];
        t.tx_type = texts[(i + 2) % std::size(texts)];
        t.token_amount = floats[(i + 1) % std::size(floats)];
        t.sol_amount = floats[(i + 2) % std::size(floats)];
        t.v_tokens_in_bonding_curve = floats[(i + 3) % std::size(floats)];
        t.v_sol_in_bonding_curve = floats[(i + 4) % std::size(floats)];
        t.market_cap_sol = floats[(i + 5) % std::size(floats)];
        t.pool = texts[(i + 4) % std::size(texts)];
        // The signed 64-bit limits take turns, replacing the time given to feed_trade.
        t.timestamp = i % 2 == 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
        // The optional fields are set on different remainders of i, so their combinations vary:
        // row 0 sets comprehensive_score alone, row 1 sets the other five and not that one.
        if (i % 3 != 0) t.inserted_at = -static_cast<std::int64_t>(i);
        if (i % 4 == 1) t.block = 400'000'000 + static_cast<std::int64_t>(i);
        t.token_amount_formatted = texts[(i + 5) % std::size(texts)];
        t.sol_amount_formatted = texts[(i + 6) % std::size(texts)];
        t.price_formatted = texts[(i + 7) % std::size(texts)];
        t.time_formatted = "now";
        if (i % 2 == 1) t.price_change_total = floats[(i + 6) % std::size(floats)];
        if (i % 3 == 1) t.volume_24h = floats[(i + 7) % std::size(floats)];
        // Runs from -8 to 7, so negative, zero and positive times are written.
        t.timestamp_ms = static_cast<std::int64_t>(i) - 8;
        if (i % 2 == 0) t.comprehensive_score = floats[(i + 8) % std::size(floats)];
        if (i % 5 != 0) t.rsi_value = floats[(i + 9) % std::size(floats)];
        list.push_back(std::move(t));
    }
    // The document built in memory is the reference. The direct writer must agree with it in each
    // byte, so a change in how either one prints numbers or escapes text has to be made in both.
    EXPECT_EQ(model::answer_json_text(list), core::dump_json(core::OrderedJson(list)));
    EXPECT_EQ(model::answer_json_text({}), "[]");
    // A single record needs no comma; with the empty list this covers the separator's edges.
    const std::vector<model::RawTransaction> one(list.begin(), list.begin() + 1);
    EXPECT_EQ(model::answer_json_text(one), core::dump_json(core::OrderedJson(one)));
}

// ---------------------------------------------------------------- model::TokenMetadataResponse

struct ResponseCase {
    const char* name;
    std::string text;
    // Holds either the record or the exact error words.
    core::Result<model::TokenMetadataResponse> expected;
};

model::TokenMetadataResponse response(std::optional<std::string> name, std::optional<std::string> symbol) {
    model::TokenMetadataResponse r;
    r.name = std::move(name);
    r.symbol = std::move(symbol);
    return r;
}

TEST(TokenMetadataResponseReader, ReadsObjectAndArrayFormsAndRefusesWithTheReadersWords) {
    // Each field gets a value of its own, so a key read into the wrong field shows.
    model::TokenMetadataResponse nine;
    nine.name = "n";
    nine.symbol = "s";
    nine.description = "d";
    nine.image = "i";
    nine.show_name = "sn";
    nine.created_on = "c";
    nine.twitter = "tw";
    nine.telegram = "tg";
    nine.website = "w";
    model::TokenMetadataResponse show_only;
    show_only.show_name = "Shown";
    model::TokenMetadataResponse spelled = nine;
    spelled.name.reset();
    spelled.symbol.reset();

    using R = core::Result<model::TokenMetadataResponse>;
    // A document is read by key or, as an array, by position: name, symbol, description, image,
    // showName, createdOn, twitter, telegram, website. The array must have nine items: two give an
    // invalid length, ten give trailing characters. Unknown keys are passed over with all they
    // contain, even a repeated name inside; a known key given twice is refused even with equal
    // values.
    const std::vector<ResponseCase> cases = {
        {"unknown key with a nested object is skipped",
         R"({"name":"Pepe","symbol":"PEPE","extensions":{"name":1,"name":[2],"deep":{"x":null}}})",
         response("Pepe", "PEPE")},
        {"every key under its own field",
         R"({"description":"d","image":"i","showName":"sn","createdOn":"c","twitter":"tw","telegram":"tg",)"
         R"("website":"w"})",
         spelled},
        {"keys are case-sensitive", R"({"Name":"Pepe","SYMBOL":"X"})", model::TokenMetadataResponse{}},
        {"null is absent", R"({"name":null,"symbol":"S"})", response(std::nullopt, "S")},
        {"showName does not fill name", R"({"showName":"Shown"})", show_only},
        {"empty object", "{}", model::TokenMetadataResponse{}},
        {"white space around the document", " \n\t{\"name\":\"a\"}\r\n ", response("a", std::nullopt)},
        {"array of nine strings", R"(["n","s","d","i","sn","c","tw","tg","w"])", nine},
        {"array of nine nulls", "[null,null,null,null,null,null,null,null,null]", model::TokenMetadataResponse{}},
        {"a number under a known key", R"({"name":5})", R::failure("invalid type: integer `5`, expected a string")},
        {"a boolean showName", R"({"showName":true})",
         R::failure("invalid type: boolean `true`, expected a string")},
        {"an object under a known key", R"({"website":{"url":"x"}})",
         R::failure("invalid type: map, expected a string")},
        {"array too short", R"(["a","b"])",
         R::failure("invalid length 2, expected struct TokenMetadataResponse with 9 elements")},
        {"array too long", R"(["n","s","d","i","sn","c","tw","tg","w","extra"])", R::failure("trailing characters")},
        {"wrong kind inside the array", R"(["n",1,"d","i","sn","c","tw","tg","w"])",
         R::failure("invalid type: integer `1`, expected a string")},
        {"repeated field, equal values", R"({"symbol":"A","name":"n","symbol":"A"})",
         R::failure("duplicate field `symbol`")},
        {"a string document", R"("Pepe")",
         R::failure("invalid type: string \"Pepe\", expected struct TokenMetadataResponse")},
        {"a number document", "42", R::failure("invalid type: integer `42`, expected struct TokenMetadataResponse")},
    };
    for (const auto& c : cases) {
        const auto read = model::TokenMetadataResponse::from_json_text(c.text);
        // ASSERT, because the value or the error is read next and each exists on one side only;
        // the message prints the one that is there.
        ASSERT_EQ(read.ok(), c.expected.ok()) << c.name << ": " << (read.ok() ? "read" : read.error());
        if (read.ok()) {
            EXPECT_EQ(*read, *c.expected) << c.name;
        } else {
            EXPECT_EQ(read.error(), c.expected.error()) << c.name;
        }
    }
}

TEST(TokenMetadataResponseReader, TextAfterTheDocumentOrBrokenSyntaxFailsWithItsPosition) {
    for (const std::string text : {R"({"name":"a"} x)", R"({"name":"a"}{})", R"({"name":"a")", ""}) {
        const auto read = model::TokenMetadataResponse::from_json_text(text);
        ASSERT_FALSE(read.ok()) << text;
        EXPECT_NE(read.error().find("line 1"), std::string::npos) << read.error();
        EXPECT_NE(read.error().find("column"), std::string::npos) << read.error();
    }
}

TEST(TokenMetadataResponseReader, ParsedValuesReadTheSameWay) {
    // A document that is already parsed goes through the same rules: the unknown key with its list
    // is skipped, and a document of the wrong kind is refused in the text reader's form of words.
    auto read = model::TokenMetadataResponse::from_json(core::Json{{"name", "Pepe"}, {"other", {1, 2}}});
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, response("Pepe", std::nullopt));
    EXPECT_EQ(model::TokenMetadataResponse::from_json(core::Json(true)).error(),
              "invalid type: boolean `true`, expected struct TokenMetadataResponse");
}

}  // namespace
}  // namespace vexarin::database
