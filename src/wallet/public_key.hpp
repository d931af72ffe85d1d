// The wallet's public key from a private key text. Accepted texts: base58
// that decodes to 32 bytes (a secret key) or 64 bytes (a keypair), or a JSON
// array of 32 or 64 integers 0..255. The first 32 bytes are the Ed25519
// secret; the public key is always computed from it, never read from the
// input, and given as base58.
//
// Three callers want three sets of checks and messages:
//   extract_public_key_for_storage  saving and the status report:
//     "Invalid JSON array format", "Invalid keypair length in JSON: expected
//     32 or 64, got {n}", "Unsupported private key format"
//   extract_public_key_for_trading  unlocking for trading:
//     "Private key cannot be empty", "Unsupported private key format.
//     Supported: base58 string (32 or 64 bytes) or JSON array"
//   extract_public_key              the command and unlocking with a password:
//     "Private key cannot be empty", "Invalid private key format. Expected
//     base58 string or JSON array of 32 or 64 bytes"
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vexarin::wallet {

core::Result<std::string> extract_public_key_for_storage(std::string_view private_key);
core::Result<std::string> extract_public_key_for_trading(std::string_view private_key);
core::Result<std::string> extract_public_key(std::string_view private_key);

// A 64-byte keypair (in either text form) whose public half is not the public
// key of its secret half: "Invalid keypair: the public half is not the secret
// key's own". Every other text passes (the forms above judge those).
core::Status check_keypair_halves(std::string_view private_key);

// Whether a text may be stored as the wallet key: one of the forms the page
// accepts before it saves (its check is the extract_public_key command, so
// the same forms and words: "Private key cannot be empty", "Invalid private
// key format. Expected base58 string or JSON array of 32 or 64 bytes"), and
// a keypair whose halves belong together (check_keypair_halves). No error
// repeats the text.
core::Status check_private_key_to_store(std::string_view private_key);

}  // namespace vexarin::wallet
