/*
 * Pins down how the JSON helpers write, parse and read values. The same inputs go through Json,
 * which sorts its keys, and OrderedJson, which keeps insertion order, to show that the kind
 * changes the order and not what is accepted. Text comes in through parse_json or
 * parse_ordered_json, which return failures as a Result instead of throwing, and goes out through
 * dump_json, which has to produce valid JSON even from non-finite numbers or broken UTF-8. The
 * typed getters answer with an empty optional when a member is absent or of the wrong type.
 */
#include "core/json.hpp"
#include "core/json_limits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace vexarin::core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// ---------------------------------------------------------------- key order

template <typename J>
J sample_with_nested_object() {
    // Both kinds get the same insertions in the same unsorted order, so a difference between the
    // two dumps can come only from the kind.
    J doc = J::object();
    doc["b"] = 1;
    doc["a"] = J::object();
    doc["a"]["z"] = 1;
    doc["a"]["y"] = 2;
    doc["\xc3\xa9"] = 0;  // é: bytes above ASCII sort after every ASCII key
    doc["Z"] = 3;
    // An object inside an array, to show that the ordering rule also reaches through arrays.
    doc["list"] = J::array({J{{"q", 1}, {"p", 2}}});
    return doc;
}

TEST(JsonKeyOrder, InMemoryValuesSortKeysByByteAtEveryLevel) {
    // Byte order puts "Z" (0x5A) before "a" (0x61), and the 0xC3 that starts "é" after both.
    EXPECT_EQ(dump_json(sample_with_nested_object<Json>()),
              R"({"Z":3,"a":{"y":2,"z":1},"b":1,"list":[{"p":2,"q":1}],"é":0})");
}

TEST(JsonKeyOrder, RecordsKeepInsertionOrderAtEveryLevel) {
    EXPECT_EQ(dump_json(sample_with_nested_object<OrderedJson>()),
              R"({"b":1,"a":{"z":1,"y":2},"é":0,"Z":3,"list":[{"q":1,"p":2}]})");
}

TEST(JsonKeyOrder, ParsingFollowsTheKind) {
    const std::string text = R"({"z":{"d":1,"c":2},"a":true})";
    const auto sorted = parse_json(text);
    const auto ordered = parse_ordered_json(text);
    ASSERT_TRUE(sorted.ok());
    ASSERT_TRUE(ordered.ok());
    EXPECT_EQ(dump_json(*sorted), R"({"a":true,"z":{"c":2,"d":1}})");
    EXPECT_EQ(dump_json(*ordered), R"({"z":{"d":1,"c":2},"a":true})");
}

// ---------------------------------------------------------------- non-finite numbers

TEST(JsonNumbers, NonFiniteBecomesNull) {
    // The bare calls yield Json and the explicit template argument picks OrderedJson; plain and
    // optional arguments are both covered.
    for (double bad : {kNaN, kInf, -kInf}) {
        EXPECT_TRUE(json_number(bad).is_null());
        EXPECT_TRUE(json_number<OrderedJson>(bad).is_null());
        EXPECT_TRUE(json_number(std::optional<double>(bad)).is_null());
    }
    // An empty optional gives null as well, so the output does not tell a missing number from a
    // non-finite one.
    EXPECT_TRUE(json_number(std::optional<double>()).is_null());
    EXPECT_TRUE(json_number<OrderedJson>(std::optional<double>()).is_null());

    const Json finite = json_number(1.25);
    ASSERT_TRUE(finite.is_number_float());
    // 1.25 is a sum of powers of two and so exact in binary, which makes a plain equality check
    // sound.
    EXPECT_EQ(finite.get<double>(), 1.25);
    EXPECT_EQ(json_number(std::optional<double>(-3.5)).get<double>(), -3.5);
    static_assert(std::is_same_v<decltype(json_number<OrderedJson>(1.0)), OrderedJson>);
    static_assert(std::is_same_v<decltype(json_number(1.0)), Json>);
}

TEST(JsonNumbers, NonFiniteValuesStoredDirectlyDumpAsNull) {
    // These values bypass json_number, so the dump itself has to turn them into null, at whatever
    // depth they sit.
    Json doc = {{"price", kNaN}, {"list", {1.5, kInf, -kInf}}, {"nested", {{"deep", {{"x", -kInf}}}}}};
    EXPECT_EQ(dump_json(doc), R"({"list":[1.5,null,null],"nested":{"deep":{"x":null}},"price":null})");

    OrderedJson record = OrderedJson::object();
    record["a"] = kInf;
    record["b"] = OrderedJson::array({kNaN, 2});
    EXPECT_EQ(dump_json(record), R"({"a":null,"b":[null,2]})");
}

// ---------------------------------------------------------------- invalid UTF-8

TEST(JsonDump, InvalidUtf8IsReplacedNotThrown) {
    // The literal is split because a hex escape takes as many hex digits as follow: unsplit, the
    // "c" would become part of the escape.
    const std::string bad_byte = "ab\xff" "c";
    // E2 82 are the first two bytes of a three-byte sequence; the expected text has one
    // replacement character for the pair, not one for each byte.
    const std::string truncated = "price \xe2\x82";  // a cut-off "€"
    // U+FFFD, the Unicode replacement character, in UTF-8.
    const std::string replacement = "\xef\xbf\xbd";

    Json doc = {{"name", bad_byte}, {"tail", truncated}, {"ok", "\xe2\x82\xac"}};
    // Keys go through the same replacement as values.
    doc[std::string("key\xc0")] = 1;
    std::string text;
    ASSERT_NO_THROW(text = dump_json(doc));
    EXPECT_EQ(text, "{\"key" + replacement + "\":1,\"name\":\"ab" + replacement + "c\",\"ok\":\"\xe2\x82\xac\","
                    "\"tail\":\"price " + replacement + "\"}");

    OrderedJson record = OrderedJson::object();
    record["symbol"] = bad_byte;
    ASSERT_NO_THROW(text = dump_json(record));
    EXPECT_EQ(text, "{\"symbol\":\"ab" + replacement + "c\"}");

    // The replaced text is valid JSON again.
    EXPECT_TRUE(parse_json(text).ok());
}

// ---------------------------------------------------------------- parse errors

TEST(JsonParse, ErrorsComeBackAsResult) {
    // Besides cut-off and malformed text, this holds forms that lenient parsers let through: a
    // trailing comma, single quotes, NaN and a comment. Each has to fail for both kinds.
    const std::vector<std::string> broken = {
        "",
        "   ",
        "{\"a\":",
        "{\"a\" 1}",
        "[1,]",
        "{} extra",
        "NaN",
        "{'a':1}",
        "\"ab\xff\"",  // invalid UTF-8 inside a string
        "// comment\n{}",
    };
    for (const auto& text : broken) {
        const auto parsed = parse_json(text);
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_NE(parsed.error().find("parse error"), std::string::npos) << parsed.error();
        EXPECT_FALSE(parse_ordered_json(text).ok()) << text;
    }
    // The parser refuses a number beyond the double range with an error of
    // another family; it must come back as a Result all the same.
    for (const char* text : {"1e400", "[-1e400]", R"({"a":1e400})"}) {
        const auto overflow = parse_json(text);
        ASSERT_FALSE(overflow.ok()) << text;
        EXPECT_NE(overflow.error().find("number overflow"), std::string::npos) << overflow.error();
        EXPECT_FALSE(parse_ordered_json(text).ok()) << text;
    }

    // Input that merely stops too early is named as such in the message, beyond the general "parse
    // error".
    const auto cut = parse_json("{\"a\":");
    EXPECT_NE(cut.error().find("unexpected end of input"), std::string::npos) << cut.error();

    const auto fine = parse_json(" \n{\"a\": [1, 2.5, \"x\", null]}\t ");
    ASSERT_TRUE(fine.ok()) << fine.error();
    EXPECT_EQ(dump_json(*fine), R"({"a":[1,2.5,"x",null]})");
}

// ---------------------------------------------------------------- outside text

// `levels` arrays (or objects keyed "k") around a 1.
std::string nested(std::size_t levels, bool objects = false) {
    // nested(2) gives "[[1]]", and with objects {"k":{"k":1}}; the 1 itself adds no level.
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += objects ? "{\"k\":" : "[";
    text += "1";
    for (std::size_t i = 0; i < levels; ++i) text += objects ? "}" : "]";
    return text;
}

TEST(JsonParse, NestingIsBoundedForEveryKindOfParse) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // The outer bracket and the nested part together reach the limit exactly, so counting even one
    // bracket from the string would refuse the text. The escaped quote must not end the string
    // either, or the braces after it would count.
    const std::string brackets_in_strings = "[\"[[[[\\\"{{{{\"," + nested(kMaxJsonDepth - 1) + "]";
    // The cases sit on both sides of the limit. In the mixed one, the object adds one level to
    // arrays already at the limit, so both bracket kinds must share one count.
    const Case cases[] = {
        {"arrays at the limit", nested(kMaxJsonDepth), true},
        {"objects at the limit", nested(kMaxJsonDepth, true), true},
        {"arrays one past", nested(kMaxJsonDepth + 1), false},
        {"objects one past", nested(kMaxJsonDepth + 1, true), false},
        {"mixed one past", "{\"a\":" + nested(kMaxJsonDepth) + "}", false},
        {"brackets and escaped quotes inside strings do not count", brackets_in_strings, true},
        {"150,000 levels, unterminated", std::string(150'000, '['), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_json(c.text);
        EXPECT_EQ(parsed.ok(), c.accepted) << (parsed.ok() ? "" : parsed.error());
        EXPECT_EQ(parse_ordered_json(c.text).ok(), c.accepted);
        // The text check alone has to reach the same verdict as the two parsers.
        EXPECT_EQ(check_json_text(c.text).ok(), c.accepted);
    }
    const auto deep = parse_json(nested(150'000));
    ASSERT_FALSE(deep.ok());
    // The brackets at offsets 0 to 511 open 512 levels, and the one at offset 512 would open the
    // 513th. The fixed text also ties this test to the value of kMaxJsonDepth.
    EXPECT_EQ(deep.error(), "JSON nested deeper than 512 levels (at offset 512)");

    // Closing brackets take the depth back down: wide documents are fine.
    std::string wide = "[";
    // Each element reaches the limit together with the outer bracket. A depth that did not come
    // back down would already fail on the second element.
    for (int i = 0; i < 1000; ++i) wide += (i ? "," : "") + nested(kMaxJsonDepth - 1);
    wide += "]";
    EXPECT_TRUE(parse_json(wide).ok());
}

TEST(JsonParse, NulByteAnywhereIsAnError) {
    using namespace std::string_literals;
    // The s suffix keeps the full length; converted from a plain literal, each text would end at
    // its first NUL and "\0{}" would be empty. The NUL stands after a complete document, inside a
    // string, at the start and at the very end.
    for (const std::string& text : {"{}\0garbage"s, "{\"a\":\"x\0y\"}"s, "\0{}"s, "[1]\0"s}) {
        SCOPED_TRACE(::testing::PrintToString(text));
        const auto parsed = parse_json(text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_NE(parsed.error().find("NUL byte at offset"), std::string::npos) << parsed.error();
        EXPECT_FALSE(parse_ordered_json(text).ok());
    }
    // An escaped NUL is an ordinary character of a string.
    const auto escaped = parse_json(R"({"a":"x\u0000y"})");
    ASSERT_TRUE(escaped.ok()) << escaped.error();
    // The explicit length is needed, since a string built from the bare literal would stop at the
    // NUL and hold only "x".
    EXPECT_EQ(get_string(*escaped, "a"), std::string("x\0y", 3));
}

// ---------------------------------------------------------------- big integers

TEST(JsonParse, BigIntegersArePreservedExactly) {
    // The first two are the largest unsigned and the smallest signed 64-bit values. The third is
    // 2^53 + 1, which a double cannot hold, so a detour through floating point would print a
    // different last digit.
    for (const std::string text : {"18446744073709551615", "-9223372036854775808", "9007199254740993",
                                   R"({"lamports":18446744073709551615})"}) {
        const auto parsed = parse_json(text);
        ASSERT_TRUE(parsed.ok()) << text;
        EXPECT_EQ(dump_json(*parsed), text);
    }
    EXPECT_EQ(get_u64(*parse_json(R"({"v":18446744073709551615})"), "v"), kU64Max);
    EXPECT_EQ(dump_json(Json{{"v", kU64Max}}), R"({"v":18446744073709551615})");

    // One past the range is no longer an integer: an exact read refuses it.
    const auto past = parse_json(R"({"v":18446744073709551616})");
    // The parse still succeeds, with the value kept as a float; it is the integer getters that
    // refuse it.
    ASSERT_TRUE(past.ok());
    EXPECT_TRUE((*past)["v"].is_number_float());
    EXPECT_EQ(get_u64(*past, "v"), std::nullopt);
    EXPECT_EQ(get_i64(*past, "v"), std::nullopt);
}

// ---------------------------------------------------------------- typed reads

class JsonTypedReads : public ::testing::Test {
protected:
    // Around the integer limits: i64past is 2^63, one more than i64max, so it fits only unsigned.
    // whole_float and exp are whole in value but written as floats.
    const Json doc = *parse_json(R"({
        "s": "text", "b": true, "neg": -5, "pos": 7, "zero": 0,
        "i64max": 9223372036854775807, "i64past": 9223372036854775808,
        "u64max": 18446744073709551615,
        "f": 1.5, "whole_float": 2.0, "exp": 1e3,
        "null": null, "arr": [1, 2], "obj": {"inner": "x"}
    })");
};

TEST_F(JsonTypedReads, Strings) {
    EXPECT_EQ(get_string(doc, "s"), "text");
    // Nothing is converted to a string, and a wrong type gives the same answer as a missing key.
    for (const char* key : {"b", "pos", "f", "null", "arr", "obj", "missing"}) {
        EXPECT_EQ(get_string(doc, key), std::nullopt) << key;
    }
}

TEST_F(JsonTypedReads, Booleans) {
    EXPECT_EQ(get_bool(doc, "b"), true);
    EXPECT_EQ(get_bool(*parse_json(R"({"b":false})"), "b"), false);
    // Zero does not stand in for false, nor other values for true.
    for (const char* key : {"s", "zero", "pos", "null", "missing"}) {
        EXPECT_EQ(get_bool(doc, key), std::nullopt) << key;
    }
}

TEST_F(JsonTypedReads, SignedIntegers) {
    EXPECT_EQ(get_i64(doc, "neg"), -5);
    EXPECT_EQ(get_i64(doc, "pos"), 7);  // the parser stores it unsigned
    EXPECT_EQ(get_i64(doc, "zero"), 0);
    EXPECT_EQ(get_i64(doc, "i64max"), std::numeric_limits<std::int64_t>::max());
    // The first two are out of range and must not wrap to negative numbers; 2.0 and 1e3 are
    // refused for being floats, despite their whole values.
    for (const char* key : {"i64past", "u64max", "f", "whole_float", "exp", "s", "b", "null", "arr", "missing"}) {
        EXPECT_EQ(get_i64(doc, key), std::nullopt) << key;
    }
}

TEST_F(JsonTypedReads, UnsignedIntegers) {
    EXPECT_EQ(get_u64(doc, "pos"), 7u);
    EXPECT_EQ(get_u64(doc, "zero"), 0u);
    EXPECT_EQ(get_u64(doc, "i64past"), 9223372036854775808ULL);
    EXPECT_EQ(get_u64(doc, "u64max"), kU64Max);
    for (const char* key : {"neg", "f", "whole_float", "exp", "s", "b", "null", "missing"}) {
        EXPECT_EQ(get_u64(doc, key), std::nullopt) << key;
    }
    // Values built in code hold signed integers; non-negative ones still read.
    EXPECT_EQ(as_u64(Json(std::int64_t{42})), 42u);
    // Refused rather than wrapped: a plain cast of -1 would give kU64Max, and the next line covers
    // the reverse.
    EXPECT_EQ(as_u64(Json(std::int64_t{-1})), std::nullopt);
    EXPECT_EQ(as_i64(Json(kU64Max)), std::nullopt);
}

TEST_F(JsonTypedReads, FloatsAcceptEveryFiniteNumber) {
    EXPECT_EQ(get_f64(doc, "f"), 1.5);
    EXPECT_EQ(get_f64(doc, "whole_float"), 2.0);
    EXPECT_EQ(get_f64(doc, "exp"), 1000.0);
    EXPECT_EQ(get_f64(doc, "neg"), -5.0);
    EXPECT_EQ(get_f64(doc, "pos"), 7.0);
    // 2^64 - 1 needs 64 significant bits and a double has 53, so the read rounds to 2^64. Unlike
    // the integer getters, this one accepts a loss of precision.
    EXPECT_EQ(get_f64(doc, "u64max"), 18446744073709551616.0);
    for (const char* key : {"s", "b", "null", "arr", "obj", "missing"}) {
        EXPECT_EQ(get_f64(doc, key), std::nullopt) << key;
    }
    // Built in code because JSON text has no spelling for NaN or infinity.
    EXPECT_EQ(as_f64(Json(kNaN)), std::nullopt);
    EXPECT_EQ(as_f64(Json(-kInf)), std::nullopt);
}

TEST_F(JsonTypedReads, MembersOfNonObjectsAreAbsentNotThrown) {
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(find_member(doc, "obj"), nullptr);
    EXPECT_EQ(get_string(*find_member(doc, "obj"), "inner"), "x");
    EXPECT_EQ(find_member(doc, "missing"), nullptr);
    for (const Json& not_object : {doc["arr"], doc["s"], doc["null"], doc["pos"], Json::array()}) {
        EXPECT_EQ(find_member(not_object, "inner"), nullptr);
        EXPECT_EQ(get_string(not_object, "inner"), std::nullopt);
        // The key "0" is not taken as an index: on the array [1, 2] that would have given 1.
        EXPECT_EQ(get_i64(not_object, "0"), std::nullopt);
    }
}

}  // namespace
}  // namespace vexarin::core
