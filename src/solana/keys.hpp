// Ed25519 keys and signatures as the chain uses them (RFC 8032 through
// libsodium), their base58 text forms, and the text forms in which a user
// hands over a wallet key.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "solana/secret_bytes.hpp"

namespace vexarin::solana {

// N public bytes with a base58 text form: addresses, blockhashes, signatures.
template <std::size_t N>
struct FixedBytes {
    std::array<std::uint8_t, N> bytes{};

    // The value of a base58 text that decodes to exactly N bytes. Errors: the
    // base58 decoder's message, or "invalid length: expected N bytes, got M".
    static core::Result<FixedBytes> from_base58(std::string_view text);
    static FixedBytes from_span(std::span<const std::uint8_t, N> b) {
        FixedBytes out;
        for (std::size_t i = 0; i < N; ++i) out.bytes[i] = b[i];
        return out;
    }
    std::string to_base58() const;
    std::span<const std::uint8_t, N> span() const noexcept { return bytes; }

    friend bool operator==(const FixedBytes&, const FixedBytes&) = default;
    friend auto operator<=>(const FixedBytes&, const FixedBytes&) = default;
};

using PublicKey = FixedBytes<32>;  // an account address
using Hash = FixedBytes<32>;       // a blockhash
using Signature = FixedBytes<64>;  // an ed25519 signature

inline constexpr std::size_t kSeedSize = 32;     // the secret key proper
inline constexpr std::size_t kKeypairSize = 64;  // secret key, then public key

// A signing key. The secret half stays in guarded memory and is wiped when the
// keypair is released; moving is allowed, copying is not (a moved-from
// keypair holds no key and must not sign).
class Keypair {
public:
    // The keypair of a 32-byte secret key (RFC 8032 seed).
    static core::Result<Keypair> from_seed(std::span<const std::uint8_t> seed);
    // The 64-byte keypair form: the secret key followed by its public key. A
    // public half that is not the secret key's own is refused (it would make
    // signatures that verify against nothing).
    static core::Result<Keypair> from_bytes(std::span<const std::uint8_t> bytes);
    // from_bytes of a base58 text. Errors: "Failed to decode private key: {e}" (not base58)
    // and "Invalid private key format: {e}" (not a 64-byte keypair).
    static core::Result<Keypair> from_base58(std::string_view text);
    // The wallet key as the wallet stores it: base58 of the 64-byte keypair
    // or of the 32-byte secret key, or a JSON array of 64 or 32 bytes (white
    // space around it allowed). Every form saving takes signs. Errors never
    // repeat the text.
    static core::Result<Keypair> from_key_text(std::string_view text);

    const PublicKey& public_key() const noexcept { return public_key_; }
    Signature sign(std::span<const std::uint8_t> message) const;

private:
    Keypair() = default;
    SecretBytes secret_;  // libsodium's 64-byte form: seed, then public key
    PublicKey public_key_;
};

// Whether signature is public_key's ed25519 signature of message.
bool verify(const PublicKey& public_key, std::span<const std::uint8_t> message,
            const Signature& signature);

// The bytes of a JSON array of integers 0 to 255 ("[12, 255, 0]"), white
// space around and between the elements allowed, in guarded memory. The
// result has as many bytes as the array has elements (possibly 0); the caller
// decides which lengths it takes. Errors name the fault and its offset, never
// the values.
core::Result<SecretBytes> parse_json_byte_array(std::string_view text);

// The secret bytes of a base58 key text when it decodes to exactly 32 or 64
// bytes; nothing for any other text (the whole text is decoded, untrimmed).
core::Result<SecretBytes> decode_base58_key(std::string_view text);

// The public key of a 32-byte secret key, or of the first half of a 64-byte
// keypair (the second half is not read: the public key is always computed).
// Errors for any other length.
core::Result<PublicKey> public_key_of_secret(std::span<const std::uint8_t> secret);

}  // namespace vexarin::solana
