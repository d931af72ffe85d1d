// The version 1 wallet key cipher, kept so that records written by it can be
// read once and rewritten as version 2. It is weak by construction: a 64-bit
// SipHash-1-3 (zero key) of password and salt spread over a 32-byte XOR pad,
// a second hash with a pepper as the password check, no work factor and no
// integrity. Every step is kept byte for byte so old records stay readable.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "wallet/key_record.hpp"
#include "solana/secret_bytes.hpp"

namespace vexarin::wallet::legacy {

// SipHash with c compression and d finalisation rounds over `bytes`, keyed
// with two 64-bit little-endian words.
std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, const unsigned char* bytes,
                      std::size_t size);

// "v1:" + base64 of the 8-byte check value; "Invalid salt format: {e}".
core::Result<std::string> hash_password(std::string_view password, std::string_view salt_text,
                                        std::string_view pepper);
// The 32-byte XOR pad; "Invalid salt format: {e}".
core::Result<solana::SecretBytes> derive_key(std::string_view password, std::string_view salt_text);

core::Result<bool> verify_password(const EncryptedPrivateKey& record, std::string_view password,
                                   std::string_view pepper);
core::Result<solana::SecretBytes> decrypt(const EncryptedPrivateKey& record, std::string_view password,
                                 std::string_view pepper);

// Writes a record in the version 1 layout. The agent never stores one; this is the
// reader's counterpart, so the reader can be checked against the layout.
core::Result<EncryptedPrivateKey> encrypt(std::string_view key_text, std::string_view password,
                                          std::string_view pepper);

}  // namespace vexarin::wallet::legacy
