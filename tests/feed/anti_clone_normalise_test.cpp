// How token names and symbols are reduced before two tokens are compared:
// trimmed, lower-cased with the full Unicode mapping (not case-folded), and
// stripped to the letters and digits of any script.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "feed/anti_clone_filter.hpp"
#include "feed/text_normalise.hpp"

namespace vexarin::feed {
namespace {

struct NormaliseCase {
    const char* label;
    std::string input;
    std::string expected;
};
void PrintTo(const NormaliseCase& c, std::ostream* os) { *os << c.label; }

class NormaliseTable : public testing::TestWithParam<NormaliseCase> {};

TEST_P(NormaliseTable, ReducesToLowerCaseLettersAndDigits) {
    const NormaliseCase& c = GetParam();
    EXPECT_EQ(AntiCloneFilter::normalize_string(c.input), c.expected) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    AntiCloneNormalise, NormaliseTable,
    testing::Values(
        // The three spellings that must meet.
        NormaliseCase{"ascii_punctuation", "Pepe Coin!", "pepecoin"},
        NormaliseCase{"ascii_spaces_around", "  pepe coin  ", "pepecoin"},
        NormaliseCase{"ascii_upper", "PEPECOIN", "pepecoin"},
        NormaliseCase{"ascii_digits_kept", "Doge 2.0", "doge20"},
        // Lower-casing beyond ASCII.
        NormaliseCase{"latin_accents", "ÀÉÎÕÜ Ÿ", "àéîõüÿ"},
        NormaliseCase{"cyrillic", "МЕМ Коин", "мемкоин"},
        NormaliseCase{"greek_final_sigma", "ΟΔΟΣ", "\u03bf\u03b4\u03bf\u03c2"},
        NormaliseCase{"greek_sigma_not_final", "ΣΑ Σ", "σασ"},
        NormaliseCase{"titlecase_digraph", "ǅemal", "ǆemal"},
        NormaliseCase{"capital_sharp_s", "STRAẞE", "straße"},
        // Lower case, not case folding: ß stays ß.
        NormaliseCase{"sharp_s_not_folded", "Straße", "straße"},
        // İ lower-cases to i plus a combining dot, which is not a letter.
        NormaliseCase{"dotted_capital_i", "İSTANBUL", "istanbul"},
        NormaliseCase{"fullwidth_latin", "ＰＥＰＥ", "ｐｅｐｅ"},
        NormaliseCase{"circled_letter_is_alphabetic", "Ⓐ Coin", "ⓐcoin"},
        // Letters and digits of other scripts stay.
        NormaliseCase{"han", "狗狗币 Coin", "狗狗币coin"},
        NormaliseCase{"katakana", "ペペ・コイン", "ペペコイン"},
        NormaliseCase{"arabic", "عملة ميم", "عملةميم"},
        NormaliseCase{"thai", "ไทย", "ไทย"},
        NormaliseCase{"devanagari_vowel_signs_kept_virama_dropped", "हिन्दी", "हिनदी"},
        NormaliseCase{"arabic_indic_digits", "Coin ٣٤٥", "coin٣٤٥"},
        NormaliseCase{"devanagari_digits", "१२३", "१२३"},
        NormaliseCase{"roman_numeral_letter_number", "Ⅻ", "ⅻ"},
        NormaliseCase{"other_numbers", "½ ²", "½²"},
        // Symbols, punctuation, emoji and every kind of space go.
        NormaliseCase{"ticker_sign", "$PEPE", "pepe"},
        NormaliseCase{"emoji_around", "🐸PEPE🚀", "pepe"},
        NormaliseCase{"emoji_zwj_sequence", "👨‍👩‍👧 Family", "family"},
        NormaliseCase{"keycap_keeps_digit", "1️⃣", "1"},
        NormaliseCase{"trademark_and_currency", "Pepe™ €£", "pepe"},
        NormaliseCase{"no_break_and_ideographic_spaces", "\u00a0Pepe\u3000Coin\u2003", "pepecoin"},
        NormaliseCase{"tabs_and_newlines", "\tPe\npe\r\n", "pepe"},
        NormaliseCase{"zero_width_joiner_inside", "Pe\u200dpe", "pepe"},
        NormaliseCase{"combining_accent_dropped", "Cafe\u0301", "cafe"},
        NormaliseCase{"precomposed_accent_kept", "Café", "café"},
        NormaliseCase{"ill_formed_utf8_dropped", "\xff" "PE\xc3PE\x80", "pepe"},
        NormaliseCase{"empty", "", ""},
        NormaliseCase{"only_spaces", "   ", ""},
        NormaliseCase{"only_emoji", "🚀🚀", ""}),
    [](const testing::TestParamInfo<NormaliseCase>& info) { return std::string(info.param.label); });

TEST(AntiCloneNormalise, EmptyResultFromNonBlankInputWarnsWithInputAndByteLength) {
    struct Case {
        std::string input;
        bool warns;
        std::string line;
    };
    const Case cases[] = {
        {"🚀🚀", true, "⚠️ [ANTI-CLONE] Normalization resulted in empty string for input: '🚀🚀' (len: 8)"},
        // The input as passed, untrimmed, and its length in bytes.
        {"  !!  ", true, "⚠️ [ANTI-CLONE] Normalization resulted in empty string for input: '  !!  ' (len: 6)"},
        {"", false, ""},
        {" \t\u3000", false, ""},  // blank: nothing was lost, nothing to say
        {"ok", false, ""},
    };
    for (const Case& c : cases) {
        core::LogCapture capture;
        (void)AntiCloneFilter::normalize_string(c.input);
        const auto records = capture.records();
        if (!c.warns) {
            EXPECT_TRUE(records.empty()) << c.input;
            continue;
        }
        ASSERT_EQ(records.size(), 1u) << c.input;
        EXPECT_EQ(records[0].level, core::LogLevel::Warn);
        EXPECT_EQ(records[0].message, c.line);
    }
}

TEST(AntiCloneNormalise, TrimRemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
    struct Case {
        std::string input, expected;
    };
    const Case cases[] = {
        {"  a b  ", "a b"},
        {"\u00a0\u2003a\u3000b\u205f\u00a0", "a\u3000b"},
        {"\u0085x\u2028", "x"},
        {"\u200bx", "\u200bx"},  // zero-width space is not white space
        {"\t\n\r ", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.input), c.expected) << c.input;
}

TEST(AntiCloneNormalise, BlankMeansNothingVisible) {
    struct Case {
        std::string input;
        bool blank;
    };
    const Case cases[] = {
        {"", true},
        {" \t\r\n", true},
        {"\u00a0\u2003\u3000\u205f", true},  // no-break, em, ideographic, math spaces
        {"\u200b\u200d\ufeff", true},         // zero-width space and joiner, byte-order mark
        {std::string("\x01\x00\x7f", 3), true},
        {"\u0085\u2028", true},
        {" x ", false},
        {"\u200bx", false},
        {"\xff", false},  // ill-formed: read as U+FFFD, which shows
        {"\U0001F438", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_blank(c.input), c.blank) << c.input;
}

TEST(AntiCloneNormalise, LowerCaseIsTheFullMappingWithoutLocale) {
    struct Case {
        std::string input, expected;
    };
    const Case cases[] = {
        {"İ", "i\u0307"},          // one character becomes two
        {"I", "i"},                // no Turkish dotless ı
        {"ΑΣ.", "ας."},            // final sigma by context
        {"ẞ", "ß"},
        {"ß", "ß"},                // lower case already: untouched (folding would give "ss")
        {"Ⅻ", "ⅻ"},
        {"\xff", "\ufffd"},       // ill-formed bytes come out well-formed
    };
    for (const Case& c : cases) EXPECT_EQ(lower_case_full(c.input), c.expected) << c.input;
}

TEST(AntiCloneNormalise, LetterOrDigitFollowsAlphabeticAndNumericCategories) {
    struct Case {
        char32_t c;
        bool kept;
    };
    const Case cases[] = {
        {U'a', true},     {U'Z', true},     {U'7', true},     {U'ж', true},     {U'币', true},
        {U'٣', true},     {U'Ⅻ', true},     {U'½', true},     {U'²', true},     {U'ⓐ', true},
        {U'ि', true},     {U'_', false},    {U'-', false},    {U' ', false},    {U'$', false},
        {U'€', false},    {U'™', false},    {U'🚀', false},   {U'\u0301', false}, {U'\u200d', false},
        {U'\ufe0f', false}, {U'\ufffd', false}, {U'्', false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_letter_or_digit(c.c), c.kept) << "U+" << std::hex << static_cast<std::uint32_t>(c.c);
    }
}

}  // namespace
}  // namespace vexarin::feed
