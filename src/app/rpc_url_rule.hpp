// The one rule an RPC URL must meet before the settings take it, whichever
// command brings it (the first-run setup, the wallet form, the settings page):
//
//   https://<host>[:port][/path][?query]   any host
//   http://<host>[:port][/path][?query]    a loopback host only: localhost,
//                                          127.0.0.0/8 or [::1]
//
// The URL carries the provider's API key, so plain http is for a node or a
// market on this machine only. No user information, no spaces or control
// characters, a port in 1..65535. The page checks the same rule with the same
// words (web/src/settings/rpcUrl.ts); tests/data/rpc/rpc_url_cases.json holds
// the cases both sides are tested against.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexarin::app {

// Why `url` is refused, naming the endpoint by `label` ("Helius",
// "QuickNode"); nothing when the URL is accepted.
std::optional<std::string> rpc_url_problem(std::string_view label, std::string_view url);

}  // namespace vexarin::app
