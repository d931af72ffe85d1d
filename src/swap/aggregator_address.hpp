// Where the swap aggregator is reached, and the two checks every request to
// it passes before it is built: addresses are base58 of 32 bytes, query
// values are percent-encoded.
//
//   std::string base = swap::aggregator_base_url(settings);   // "https://lite-api.jup.ag"
//   auto mint = swap::checked_address(text, "mint");         // error before any request
//   url += "&taker=" + swap::percent_encode(*taker);
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "net/url_encode.hpp"

namespace vexarin::swap {

// The aggregator's public API; the Ultra service lives under "/ultra/v1".
inline constexpr std::string_view PUBLIC_AGGREGATOR_URL = "https://lite-api.jup.ag";

// The settings key that points the agent (or a test) at another aggregator.
inline constexpr std::string_view AGGREGATOR_URL_SETTING = "JUPITER_API_URL";

// Settings files written before the Ultra service carry the retired quote
// address as this key's default; it serves no order, so it counts as unset.
inline constexpr std::string_view RETIRED_AGGREGATOR_URL = "https://quote-api.jup.ag/v6";

// The setting's value without blanks around it or a trailing '/', or
// PUBLIC_AGGREGATOR_URL when it is blank, missing or the retired default.
std::string aggregator_base_url(const std::map<std::string, std::string>& settings);

// RFC 3986 percent-encoding of a query value.
using net::percent_encode;

// The text when it is base58 of exactly 32 bytes. Error: "Invalid {what}: {e}",
// {e} the decoder's message (it never repeats the text).
core::Result<std::string> checked_address(std::string_view text, std::string_view what);

// The same check where only the verdict is wanted.
core::Status check_address(std::string_view text, std::string_view what);

}  // namespace vexarin::swap
