// Where the fee estimates go, and how the provider's URL may be shown.
//
// The user's provider URL (settings key HELIUS_RPC_URL) carries the API key,
// normally as an "api-key=" query parameter, sometimes in its path: a log
// line shows only its scheme and host (core::redact_url), never the URL with
// only its query cut. The priority-fee estimate is a method of the
// provider's mainnet endpoint alone (settings key HELIUS_MAINNET_URL), which
// the estimate is sent to with the key of the user's URL.
//
//   fees::helius_api_key("https://x.helius-rpc.com/?api-key=K") → "K"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexarin::fees {

inline constexpr std::string_view HELIUS_RPC_URL_SETTING = "HELIUS_RPC_URL";
inline constexpr std::string_view HELIUS_MAINNET_URL_SETTING = "HELIUS_MAINNET_URL";
// The provider's mainnet endpoint: scheme and host, no path, no key.
inline constexpr const char* DEFAULT_HELIUS_MAINNET_URL = "https://mainnet.helius-rpc.com";

// The text after the first "api-key=" up to the next "api-key=" or the end
// (later parameters stay attached; possibly empty); nothing when the URL has
// no "api-key=".
std::optional<std::string> helius_api_key(std::string_view url);

// The host of a URL in lower case: after "scheme://" and any "user@", up to
// the port, path, query or fragment. Empty when there is none.
std::string url_host(std::string_view url);

// Whether a provider URL is one of the provider's own: its host is the host of
// the mainnet endpoint, or ends in "helius-rpc.com".
bool is_helius_url(std::string_view url, std::string_view mainnet_url);

}  // namespace vexarin::fees
