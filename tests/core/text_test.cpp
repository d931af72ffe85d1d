#include "core/text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "support/test_data.hpp"

namespace vexarin::core {
namespace {

TEST(Text, Utf8Validation) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9 \xf0\x9f\x9a\x80"));
    EXPECT_FALSE(is_valid_utf8("\xff"));
    EXPECT_FALSE(is_valid_utf8("\xc3\x28"));          // bad continuation
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xf0\x9f\x9a"));      // truncated
}

TEST(Text, TruncateKeepsWholeCharacters) {
    EXPECT_EQ(truncate_utf8("abcdef", 3), "abc");
    EXPECT_EQ(truncate_utf8("ab\xc3\xa9", 3), "ab");  // é would be cut in half
    EXPECT_EQ(truncate_utf8("short", 50), "short");
}

TEST(Text, ShortIdKeepsTheFirstEightCharacters) {
    struct Case {
        std::string mint;
        std::string shown;
    };
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"12345678", "12345678"},
        {"123456789", "12345678"},
        {"7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr", "7GCihgDB"},
        // Whole characters, not bytes.
        {"ééééééééé", "éééééééé"},
        {"a€b€c€d€e€", "a€b€c€d€"},
        // A stray continuation byte belongs to the character before it.
        {"\x80\x80" "abcdefghij", "\x80\x80" "abcdefgh"},
        {"abcdefgh\x80\x80" "i", "abcdefgh\x80\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(short_id(c.mint), c.shown) << c.mint;
}

TEST(Text, KeyPreviewShowsBothEndsOfLongKeysOnly) {
    struct Case {
        std::string key;
        std::string shown;
    };
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        // Up to 16 characters the two ends would overlap: the key is shown whole.
        {"0123456789abcdef", "0123456789abcdef"},
        {"0123456789abcdefg", "01234567...9abcdefg"},
        {"7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU", "7xKXtg2C...uJosgAsU"},
        // Whole characters at both ends.
        {"ééééééééxéééééééé", "éééééééé...éééééééé"},
        {"éééééééééééééééé", "éééééééééééééééé"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_preview(c.key), c.shown) << c.key;
}

TEST(Text, RedactUrlKeepsSchemeAndHostOnly) {
    EXPECT_EQ(redact_url("https://mainnet.helius-rpc.com/?api-key=SECRET"), "https://mainnet.helius-rpc.com");
    EXPECT_EQ(redact_url("https://x.quiknode.pro/SECRET/"), "https://x.quiknode.pro");
    EXPECT_EQ(redact_url("https://user:pw@host:8899/path"), "https://host:8899");
    EXPECT_EQ(redact_url("not a url SECRET"), "<url>");
}

TEST(Text, TrimAsciiWhitespace) {
    EXPECT_EQ(trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(trim("   "), "");
}

}  // namespace
}  // namespace vexarin::core

namespace vexarin::core {
namespace {

TEST(Text, DebugQuotedEscapesWhatAReaderCouldMisread) {
    EXPECT_EQ(debug_quoted("plain"), "\"plain\"");
    EXPECT_EQ(debug_quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(debug_quoted("line\nbreak\ttab\r"), "\"line\\nbreak\\ttab\\r\"");
    EXPECT_EQ(debug_quoted(std::string("nul\0x\x01\x7f", 7)), "\"nul\\0x\\u{1}\\u{7f}\"");
    EXPECT_EQ(debug_quoted("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
}

std::string repeated(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(Text, LogTextEscapesEveryControlAndCutsEachValueAt256Characters) {
    struct Case {
        const char* name;
        std::string input;
        std::string logged;
    };
    const Case cases[] = {
        {"plain text and emoji stay", "Pepe 🐸 coin", "Pepe 🐸 coin"},
        {"a forged record", "Fake\n[ERROR] line\r\t\\ok\x7f", "Fake\\n[ERROR] line\\r\\t\\\\ok\\u{7f}"},
        {"NUL", std::string("a\0b", 3), "a\\0b"},
        {"terminal escape", "\x1b[2Jx", "\\u{1b}[2Jx"},
        {"C1 controls", "c1\xc2\x85x\xc2\x9b", "c1\\u{85}x\\u{9b}"},
        {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u{2028}b\\u{2029}"},
        // A right-to-left override in a token name would show the rest of the
        // line backwards ("Safe\u202Egnp.exe"); embeddings and isolates likewise.
        {"bidi embeddings and overrides", "a\xe2\x80\xaa" "b\xe2\x80\xab" "c\xe2\x80\xac" "d\xe2\x80\xad" "e\xe2\x80\xae" "f",
         "a\\u{202a}b\\u{202b}c\\u{202c}d\\u{202d}e\\u{202e}f"},
        {"bidi isolates", "\xe2\x81\xa6" "x\xe2\x81\xa7" "y\xe2\x81\xa8" "z\xe2\x81\xa9",
         "\\u{2066}x\\u{2067}y\\u{2068}z\\u{2069}"},
        {"neighbours of the bidi controls stay", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x80\x94",
         "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x80\x94"},
        {"bytes that are not UTF-8", "bad\xff\xc3", "bad\\x{ff}\\x{c3}"},
        {"quotes kept", "say \"hi\"", "say \"hi\""},
        {"exactly 256 characters", std::string(256, 'a'), std::string(256, 'a')},
        {"longer: cut with the bytes left out", std::string(300, 'a'), std::string(256, 'a') + "…(+44 bytes)"},
        {"cut between whole characters", std::string(255, 'a') + "éé", std::string(255, 'a') + "é…(+2 bytes)"},
        {"escapes do not count against the cut", std::string(300, '\0'), repeated("\\0", 256) + "…(+44 bytes)"},
        {"a 100 KB name", std::string(100'000, 'x'), std::string(256, 'x') + "…(+99744 bytes)"},
    };
    for (const Case& c : cases) EXPECT_EQ(log_text(c.input), c.logged) << c.name;

    EXPECT_EQ(log_quoted("a\"b\n"), "\"a\\\"b\\n\"");
    EXPECT_EQ(log_quoted(std::string(260, 'q')), "\"" + std::string(256, 'q') + "\"…(+4 bytes)");
}

// Every bidirectional control is escaped, wherever text is shown: the marks
// too, since a right-to-left mark alone makes a terminal or viewer reverse the
// neutral characters around it. Both escapers share the one test of what a
// control is.
TEST(Text, EveryBidirectionalControlIsEscaped) {
    struct Case {
        const char* name;
        std::string raw;
        const char* escaped;
    };
    const Case cases[] = {
        {"Arabic letter mark U+061C", "\xd8\x9c", "\\u{61c}"},
        {"left-to-right mark U+200E", "\xe2\x80\x8e", "\\u{200e}"},
        {"right-to-left mark U+200F", "\xe2\x80\x8f", "\\u{200f}"},
        {"left-to-right embedding U+202A", "\xe2\x80\xaa", "\\u{202a}"},
        {"right-to-left embedding U+202B", "\xe2\x80\xab", "\\u{202b}"},
        {"pop directional formatting U+202C", "\xe2\x80\xac", "\\u{202c}"},
        {"left-to-right override U+202D", "\xe2\x80\xad", "\\u{202d}"},
        {"right-to-left override U+202E", "\xe2\x80\xae", "\\u{202e}"},
        {"left-to-right isolate U+2066", "\xe2\x81\xa6", "\\u{2066}"},
        {"right-to-left isolate U+2067", "\xe2\x81\xa7", "\\u{2067}"},
        {"first strong isolate U+2068", "\xe2\x81\xa8", "\\u{2068}"},
        {"pop directional isolate U+2069", "\xe2\x81\xa9", "\\u{2069}"},
    };
    for (const Case& c : cases) {
        const std::string name = "Safe" + c.raw + "gnp.exe";
        const std::string shown = std::string("Safe") + c.escaped + "gnp.exe";
        EXPECT_EQ(log_text(name), shown) << c.name;
        EXPECT_FALSE(log_message_is_clean(name)) << c.name;
        EXPECT_EQ(escape_log_message(name), shown) << c.name;
    }
    // Their neighbours stay: the Arabic semicolon and end-of-text mark around
    // U+061C, the zero-width joiner and the hyphen around U+200E and U+200F.
    for (const std::string plain : {"\xd8\x9b", "\xd8\x9d", "\xe2\x80\x8d", "\xe2\x80\x90"}) {
        EXPECT_EQ(log_text(plain), plain);
        EXPECT_TRUE(log_message_is_clean(plain));
    }
}

TEST(Text, LogMessageGuardKeepsLineFeedsAndBackslashes) {
    EXPECT_TRUE(log_message_is_clean("🚀 plain\nsecond line"));
    EXPECT_EQ(escape_log_message("🚀 plain\nsecond line"), "🚀 plain\nsecond line");
    // Already escaped text is left alone; raw controls and broken bytes are not.
    EXPECT_EQ(escape_log_message(std::string("a\\0 b\0c\td\xff", 10)), "a\\0 b\\0c\\td\\x{ff}");
    EXPECT_FALSE(log_message_is_clean("tab\there"));
    EXPECT_FALSE(log_message_is_clean("c1\xc2\x85"));
    // The whole-message guard catches a reordering control a call site let through.
    EXPECT_FALSE(log_message_is_clean("name=evil\xe2\x80\xaeTXT.exe"));
    EXPECT_EQ(escape_log_message("name=evil\xe2\x80\xaeTXT\xe2\x81\xa6"), "name=evil\\u{202e}TXT\\u{2066}");
}

// The page draws a peer's text by this same rule (format/logEscaped.ts): both
// sides read one table of cases.
TEST(Text, TheLogGuardFollowsTheTableThePageSharesToo) {
    const auto table = nlohmann::json::parse(testing::read_test_data("page", "log_escape_cases.json"));
    ASSERT_FALSE(table.at("cases").empty());
    for (const auto& c : table.at("cases")) {
        const std::string text = c.at("text").get<std::string>();
        EXPECT_EQ(escape_log_message(text), c.at("shown").get<std::string>()) << c.at("name").get<std::string>();
    }
}

}  // namespace
}  // namespace vexarin::core
