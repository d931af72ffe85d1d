// Values put into a URL's query.
#pragma once

#include <string>
#include <string_view>

namespace vexarin::net {

// RFC 3986: every byte but the unreserved ones (letters, digits, "-._~") as %XX.
std::string percent_encode(std::string_view value);

}  // namespace vexarin::net
