// A text as a JSON string value written in one allocation of its final
// size: a secret written this way (an answer that carries a key text) leaves
// no grown-out copy of itself behind in freed memory.
#pragma once

#include <string>
#include <string_view>

namespace vexarin::core {

// Exactly the text dump_json writes for the string value.
std::string json_string_text(std::string_view text);

}  // namespace vexarin::core
