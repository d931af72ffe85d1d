// The wallet key cipher: a private key text and the user's password become
// an EncryptedPrivateKey and back.
//
// Records are written as version 2: Argon2id (libsodium crypto_pwhash) over
// the password and a 16-byte random salt gives the key of an
// XChaCha20-Poly1305 seal of the key text. A wrong password or an altered
// record fails authentication; nothing weaker is accepted in their place.
//
//   encoded_key    base64 of nonce (24 bytes) ‖ sealed text ‖ tag (16 bytes)
//   password_hash  "v2:argon2id:t={ops},m={KiB}:" + base64 of a 16-byte check
//                  value drawn from the same derivation (tells a wrong
//                  password from an altered record without opening the seal)
//   salt           base64 of the 16 salt bytes
//   version        2
//
// Version 1 records (the earlier, much weaker scheme) are still read, with
// the pepper of the settings; the storage rewrites them as version 2 after
// the first successful unlock. Base64 is the standard padded alphabet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "wallet/key_record.hpp"
#include "solana/secret_bytes.hpp"

namespace vexarin::wallet {

inline constexpr std::uint32_t kCurrentKeyVersion = 2;
inline constexpr std::uint32_t kLegacyKeyVersion = 1;
inline constexpr std::size_t kMinPasswordChars = 8;
// The pepper version 1 records were written with; a setting may name another.
inline constexpr std::string_view kDefaultLegacyPepper = "hollow_tinkerer_v9";

// Argon2id work for new records. The record names the limits it was written
// with, so records of other limits stay readable.
struct KdfLimits {
    std::uint64_t opslimit = 0;
    std::size_t memlimit = 0;  // bytes

    // libsodium's moderate limits (3 passes, 256 MiB): the production default.
    static KdfLimits moderate();
    // The least libsodium allows: for test suites that seal many records.
    static KdfLimits minimum();
};

class PrivateKeyEncryption {
public:
    // "Password must be at least 8 characters" (Unicode code points).
    static core::Result<EncryptedPrivateKey> encrypt(std::string_view key_text, std::string_view password,
                                                     const KdfLimits& limits = KdfLimits::moderate());
    // The key text, or "Invalid password", "Unsupported encryption version: {n}",
    // "Invalid salt format: {e}", "Invalid encoded key format: {e}",
    // "Encrypted key failed authentication: the stored record was altered",
    // "Invalid UTF-8 in decrypted key: {e}".
    static core::Result<solana::SecretBytes> decrypt(const EncryptedPrivateKey& record, std::string_view password,
                                            std::string_view legacy_pepper = kDefaultLegacyPepper);
    // False for a wrong password; an error for a record that cannot be checked.
    static core::Result<bool> verify_password(const EncryptedPrivateKey& record, std::string_view password,
                                              std::string_view legacy_pepper = kDefaultLegacyPepper);
};

// Unicode code points of a UTF-8 text (continuation bytes not counted).
std::size_t count_code_points(std::string_view text);

// Standard padded base64 (decoding refuses missing padding, stray characters
// and non-zero unused bits, with a short description of the fault).
std::string base64_encode(const unsigned char* bytes, std::size_t size);
core::Result<std::string> base64_decode(std::string_view text);

}  // namespace vexarin::wallet
