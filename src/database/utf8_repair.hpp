// Text from the database may hold bytes that are not UTF-8 (feed data written
// by older versions); JSON strings must not.
#pragma once

#include <string>
#include <string_view>

namespace vexarin::database {

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view text);

}  // namespace vexarin::database
