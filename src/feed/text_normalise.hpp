// Unicode text steps for comparing token names: white-space trimming, the
// full lower-case mapping and a letters-and-digits filter, on UTF-8 text.
// Ill-formed UTF-8 is read as U+FFFD (a symbol, so the filter drops it).
#pragma once

#include <string>
#include <string_view>

namespace vexarin::feed {

// Removes leading and trailing characters with the Unicode White_Space property.
std::string trim_white_space(std::string_view utf8);

// True when the text shows nothing: empty, or only characters with the
// White_Space or Default_Ignorable_Code_Point property (no-break and
// ideographic spaces, zero-width spaces and joiners, the byte-order mark) and
// control characters. The one test of a blank token name or symbol.
bool is_blank(std::string_view utf8);

// The full Unicode lower-case mapping, independent of any locale
// ("İ" becomes "i̇", a final "Σ" becomes "ς"); the result is well-formed UTF-8.
std::string lower_case_full(std::string_view utf8);

// Keeps the characters that are alphabetic (the Alphabetic property) or numeric
// (general categories Nd, Nl, No), of any script; drops everything else.
std::string keep_letters_and_digits(std::string_view utf8);

bool is_letter_or_digit(char32_t c);

}  // namespace vexarin::feed
