// The check every wallet address from the front end or the settings passes
// before it goes into a request: base58 text of exactly 32 bytes.
#pragma once

#include <string_view>

#include "core/result.hpp"

namespace vexarin::wallet {

// Errors: "Invalid public key: {e}", {e} the decoder's reason (a position or
// a length, never the text itself).
core::Status check_public_key(std::string_view text);

}  // namespace vexarin::wallet
