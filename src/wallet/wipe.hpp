// Wiping a plain string that held a secret (a command argument, a settings
// value) before it is released.
#pragma once

#include <string>

#include "solana/wipe.hpp"

namespace vexarin::wallet {

// Overwrites the whole buffer (its capacity, so a text that was shortened
// leaves nothing behind) with zeros and empties the string.
inline void wipe(std::string& text) { solana::wipe(text); }

}  // namespace vexarin::wallet
