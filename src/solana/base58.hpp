// Base58 in the alphabet of Solana addresses and Bitcoin
// ("123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"): each leading
// zero byte is one leading '1'; the rest is the number in base 58.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "solana/secret_bytes.hpp"

namespace vexarin::solana {

// Nothing the chain writes in base58 is longer than a signature (88
// characters); decoding is quadratic in the length, so longer texts are
// refused before any work.
inline constexpr std::size_t kMaxBase58Chars = 1024;

std::string encode_base58(std::span<const std::uint8_t> bytes);

// The bytes of a base58 text; the empty text is zero bytes. Errors: a
// character outside the alphabet (white space included; the message gives
// its position, never the character or the text, which may be a secret) or a
// text longer than kMaxBase58Chars.
core::Result<std::vector<std::uint8_t>> decode_base58(std::string_view text);

// decode_base58 for secrets: the result and every intermediate stay in
// guarded memory that is wiped when released.
core::Result<SecretBytes> decode_base58_secret(std::string_view text);

}  // namespace vexarin::solana
