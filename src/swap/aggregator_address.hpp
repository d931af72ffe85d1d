// Where the swap aggregator is reached and how request values are put into
// its URLs.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vexarin::swap {

// The aggregator's public API, used when the settings name none.
inline constexpr std::string_view PUBLIC_AGGREGATOR_URL = "https://lite-api.jup.ag";

// The base address from the setting JUPITER_API_URL (trimmed, without a
// trailing '/'), or PUBLIC_AGGREGATOR_URL when it is absent or blank. The
// value earlier builds wrote as the setting's default names the retired v6
// quote host, which serves none of the paths in use now: it stands for the
// public address too.
std::string aggregator_base_url(const std::map<std::string, std::string>& settings);

// RFC 3986 percent-encoding of a query value: everything but the unreserved
// characters (letters, digits, '-', '.', '_', '~') as %XX.
std::string percent_encode(std::string_view value);

// A mint or wallet address before it goes into a request: base58 of exactly
// 32 bytes. Errors: "Invalid {what}: {reason}" (the reason names a position
// or a length, never the text).
core::Status check_address(std::string_view text, std::string_view what);

}  // namespace vexarin::swap
