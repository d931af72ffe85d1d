#include "solana/keys.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include "core/json.hpp"
#include "solana/base58.hpp"

namespace vexarin::solana {

template <std::size_t N>
core::Result<FixedBytes<N>> FixedBytes<N>::from_base58(std::string_view text) {
    // N bytes never need more than 2N base58 characters; longer texts cannot
    // be a value of this size and are refused before the quadratic decoding.
    if (text.size() > 2 * N) {
        return core::make_error(fmt::format("invalid length: expected {} bytes, got a {}-character text", N,
                                            text.size()));
    }
    auto decoded = decode_base58(text);
    if (!decoded) return decoded.take_error();
    if (decoded->size() != N) {
        return core::make_error(fmt::format("invalid length: expected {} bytes, got {}", N, decoded->size()));
    }
    FixedBytes out;
    std::copy(decoded->begin(), decoded->end(), out.bytes.begin());
    return out;
}

template <std::size_t N>
std::string FixedBytes<N>::to_base58() const {
    return encode_base58(bytes);
}

template struct FixedBytes<32>;
template struct FixedBytes<64>;

core::Result<Keypair> Keypair::from_seed(std::span<const std::uint8_t> seed) {
    if (seed.size() != kSeedSize) {
        return core::make_error(fmt::format("secret key must be {} bytes, got {}", kSeedSize, seed.size()));
    }
    ensure_sodium();
    Keypair kp;
    kp.secret_ = SecretBytes(crypto_sign_SECRETKEYBYTES);
    if (crypto_sign_seed_keypair(kp.public_key_.bytes.data(), kp.secret_.data(), seed.data()) != 0) {
        return core::make_error("ed25519 key derivation failed");
    }
    return kp;
}

core::Result<Keypair> Keypair::from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kKeypairSize) {
        return core::make_error(fmt::format("keypair must be {} bytes, got {}", kKeypairSize, bytes.size()));
    }
    auto kp = from_seed(bytes.first(kSeedSize));
    if (!kp) return kp;
    if (sodium_memcmp(kp->public_key_.bytes.data(), bytes.data() + kSeedSize, 32) != 0) {
        return core::make_error("keypair bytes do not match: the public half is not the secret key's own");
    }
    return kp;
}

core::Result<Keypair> Keypair::from_base58(std::string_view text) {
    auto bytes = decode_base58_secret(text);
    if (!bytes) return core::make_error("Failed to decode private key: " + bytes.error());
    auto kp = from_bytes(bytes->bytes());
    if (!kp) return core::make_error("Invalid private key format: " + kp.error());
    return kp;
}

core::Result<Keypair> Keypair::from_key_text(std::string_view text) {
    auto bytes = decode_base58_key(text);
    if (!bytes) {
        auto array = parse_json_byte_array(text);
        if (!array) {
            return core::make_error("Failed to decode private key: neither base58 of 32 or 64 bytes nor a JSON byte array");
        }
        bytes = std::move(array);
    }
    if (bytes->size() == kSeedSize) return from_seed(bytes->bytes());
    if (bytes->size() != kKeypairSize) {
        return core::make_error(fmt::format("Invalid private key format: key must be 32 or 64 bytes, got {}", bytes->size()));
    }
    auto kp = from_bytes(bytes->bytes());
    if (!kp) return core::make_error("Invalid private key format: " + kp.error());
    return kp;
}

Signature Keypair::sign(std::span<const std::uint8_t> message) const {
    Signature sig;
    crypto_sign_detached(sig.bytes.data(), nullptr, message.data(), message.size(), secret_.data());
    return sig;
}

bool verify(const PublicKey& public_key, std::span<const std::uint8_t> message, const Signature& signature) {
    ensure_sodium();
    return crypto_sign_verify_detached(signature.bytes.data(), message.data(), message.size(),
                                       public_key.bytes.data()) == 0;
}

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

core::Result<SecretBytes> parse_json_byte_array(std::string_view text) {
    std::size_t i = 0;
    const auto skip_space = [&] {
        while (i < text.size() && is_json_space(text[i])) ++i;
    };
    const auto fail = [&](std::string_view what) {
        return core::make_error(fmt::format("{} at offset {}", what, i));
    };
    skip_space();
    if (i >= text.size() || text[i] != '[') return fail("expected '['");
    ++i;
    // Never more elements than half the text's length (a digit and a comma each).
    SecretBytes scratch(text.size() / 2 + 1);
    std::size_t count = 0;
    skip_space();
    if (i < text.size() && text[i] == ']') {
        ++i;
    } else {
        for (;;) {
            skip_space();
            // A JSON integer: optional minus, then 0 or a digit string without
            // a leading zero; fractions and exponents are not byte values.
            const bool negative = i < text.size() && text[i] == '-';
            if (negative) ++i;
            if (i >= text.size() || !is_digit(text[i])) return fail("expected an integer");
            unsigned value = 0;
            if (text[i] == '0') {
                ++i;
            } else {
                while (i < text.size() && is_digit(text[i])) {
                    value = value * 10 + static_cast<unsigned>(text[i] - '0');
                    if (value > 255) return fail("value out of range 0 to 255");
                    ++i;
                }
            }
            if (i < text.size() && (text[i] == '.' || text[i] == 'e' || text[i] == 'E' || is_digit(text[i]))) {
                return fail("expected an integer 0 to 255");
            }
            if (negative && value != 0) return fail("value out of range 0 to 255");
            scratch.data()[count++] = static_cast<std::uint8_t>(value);
            skip_space();
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            if (i < text.size() && text[i] == ']') {
                ++i;
                break;
            }
            return fail("expected ',' or ']'");
        }
    }
    skip_space();
    if (i != text.size()) return fail("trailing characters");
    return scratch.prefix(count);
}

core::Result<SecretBytes> decode_base58_key(std::string_view text) {
    // 64 bytes take at most 88 base58 characters.
    if (text.size() > 2 * kKeypairSize) return core::make_error("not a base58 key text");
    auto bytes = decode_base58_secret(text);
    if (!bytes) return bytes.take_error();
    if (bytes->size() != kSeedSize && bytes->size() != kKeypairSize) {
        return core::make_error(fmt::format("base58 key must be 32 or 64 bytes, got {}", bytes->size()));
    }
    return bytes;
}

core::Result<PublicKey> public_key_of_secret(std::span<const std::uint8_t> secret) {
    if (secret.size() != kSeedSize && secret.size() != kKeypairSize) {
        return core::make_error(fmt::format("secret key must be 32 or 64 bytes, got {}", secret.size()));
    }
    auto kp = Keypair::from_seed(secret.first(kSeedSize));
    if (!kp) return kp.take_error();
    return kp->public_key();
}

}  // namespace vexarin::solana
