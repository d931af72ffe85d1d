// How the feed's handling writes outside text into log and console lines.
// Token texts from the feed are data: they never get to start a line of their
// own or move the cursor.
#pragma once

#include <string>
#include <string_view>

namespace vexarin::feed {

// The first eight characters of a mint or address (the whole text when
// shorter), escaped as by core::log_text().
std::string short_id(std::string_view text);

// ASCII letters in upper case, other bytes unchanged.
std::string ascii_upper(std::string_view text);

}  // namespace vexarin::feed
