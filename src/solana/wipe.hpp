// Wiping the plain buffers that held a secret on its way in or out (a
// request body, a parsed argument, an answer text) before they go: only
// SecretBytes keeps a secret for longer.
#pragma once

#include <string>

#include "core/json_fwd.hpp"

namespace vexarin::solana {

// Overwrites the whole buffer of a string (its capacity, so a text that was
// shortened leaves nothing behind) with zeros and empties it.
void wipe(std::string& text) noexcept;
// Wipes every string value of a JSON document in place (members and array
// elements at any depth), leaving each one empty; object keys are names, not
// secrets, and stay.
void wipe(core::Json& value) noexcept;

}  // namespace vexarin::solana
