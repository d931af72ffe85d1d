// What every JSON text from outside (pages, the feed, documents, peers) must
// satisfy before it is parsed. parse_json, parse_ordered_json and the record
// readers apply it; nothing else parses outside text.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/result.hpp"

namespace vexarin::core {

// How deep arrays and objects may nest. Copying, dumping and comparing values
// recurse once per level, so a deeper document is refused before parsing.
inline constexpr std::size_t kMaxJsonDepth = 512;

// No NUL byte anywhere (the parser would stop there and take the rest for the
// end of the text) and no nesting beyond kMaxJsonDepth. The error names the
// fault and its offset.
Status check_json_text(std::string_view text);

}  // namespace vexarin::core
