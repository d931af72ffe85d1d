// How metadata fetching names tokens and optional texts in its log lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace vexarin::feed::metadata_text {

// Some("text") with the text escaped and cut as by core::log_quoted, or None.
inline std::string debug_option(const std::optional<std::string>& value) {
    return value ? "Some(" + core::log_quoted(*value) + ")" : std::string("None");
}

}  // namespace vexarin::feed::metadata_text
