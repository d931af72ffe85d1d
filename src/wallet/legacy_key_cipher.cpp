/*
 * Hashes a password and a salt into one 64-bit SipHash value, stretches it into a 32-byte pad and
 * XORs the key text with that pad. A second hash over the same fields plus the pepper gives the
 * check value kept in the record. Opening a record goes in a fixed order: version, check value,
 * pad, XOR, then a UTF-8 test of the result. Writing and reading share the hashing helpers, so a
 * change to field order, byte order or constants stops existing records from opening.
 */
#include "wallet/legacy_key_cipher.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"
#include "wallet/key_cipher.hpp"

namespace vexarin::wallet::legacy {
namespace {

// The step between the four words of the pad: fixed for the life of the data.
constexpr std::uint64_t kKeySpread = 0x9E3779B9u;
constexpr std::size_t kPadBytes = 32;
constexpr std::size_t kSaltBytes = 16;

// b must be 1 to 63: b = 0 would shift by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    // One SipRound. Later statements read words that earlier ones changed, so their order is part
    // of the result; the additions wrap modulo 2^64.
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

// Takes at most 8 bytes, lowest first: 01 02 gives 0x0201. With n = 0 it reads nothing and returns
// 0, which the tail of siphash relies on.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < n; ++i) w |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return w;
}

// The hashed message: text fields end in 0xFF, byte fields start with their
// length as 8 little-endian bytes.
class Message {
public:
    ~Message() { sodium_memzero(bytes_.data(), bytes_.size()); }
    void text(std::string_view s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        bytes_.push_back(0xFF);
    }
    void bytes(const std::string& b) {
        // A 16-byte salt adds the hex bytes 10 00 00 00 00 00 00 00 and then its own 16 bytes.
        std::uint64_t n = b.size();
        for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<unsigned char>(n >> (8 * i)));
        bytes_.insert(bytes_.end(), b.begin(), b.end());
    }
    std::uint64_t hash() const { return siphash(1, 3, 0, 0, bytes_.data(), bytes_.size()); }

private:
    std::vector<unsigned char> bytes_;
};

core::Result<std::string> decode_salt(std::string_view salt_text) {
    auto salt = base64_decode(salt_text);
    if (!salt) return core::Error{"Invalid salt format: " + salt.error()};
    return salt;
}

void put_le(std::uint64_t w, unsigned char* out) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(w >> (8 * i));
}

}  // namespace

std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, const unsigned char* bytes,
                      std::size_t size) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const std::size_t whole = size - size % 8;
    for (std::size_t at = 0; at < whole; at += 8) {
        const std::uint64_t m = load_le(bytes + at, 8);
        s.v3 ^= m;
        for (int i = 0; i < c_rounds; ++i) s.round();
        s.v0 ^= m;
    }
    // The last word carries the size modulo 256 in its top byte and the 0 to 7 leftover bytes
    // below it. For 19 bytes, whole is 16 and the word is 19 << 56 plus three bytes; for 16 bytes
    // it is just 16 << 56, and it is still mixed in.
    const std::uint64_t last = (static_cast<std::uint64_t>(size & 0xFF) << 56) | load_le(bytes + whole, size % 8);
    s.v3 ^= last;
    for (int i = 0; i < c_rounds; ++i) s.round();
    s.v0 ^= last;
    s.v2 ^= 0xFF;
    for (int i = 0; i < d_rounds; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

core::Result<std::string> hash_password(std::string_view password, std::string_view salt_text,
                                        std::string_view pepper) {
    auto salt = decode_salt(salt_text);
    if (!salt) return salt.take_error();
    Message m;
    // The order password, salt, pepper is part of the format. derive_key hashes the first two
    // only, so a different pepper changes the check value but not the pad.
    m.text(password);
    m.bytes(*salt);
    m.text(pepper);
    unsigned char g[8];
    put_le(m.hash(), g);
    return "v1:" + base64_encode(g, sizeof g);
}

core::Result<solana::SecretBytes> derive_key(std::string_view password, std::string_view salt_text) {
    auto salt = decode_salt(salt_text);
    if (!salt) return salt.take_error();
    Message m;
    m.text(password);
    m.bytes(*salt);
    const std::uint64_t h = m.hash();
    solana::SecretBytes pad(kPadBytes);
    // With K = kKeySpread the words are h, h + K, h + 2K and h + 3K, wrapping modulo 2^64, written
    // lowest byte first at offsets 0, 8, 16 and 24.
    for (std::uint64_t i = 0; i < 4; ++i) put_le(h + i * kKeySpread, pad.data() + 8 * i);
    return pad;
}

core::Result<bool> verify_password(const EncryptedPrivateKey& record, std::string_view password,
                                   std::string_view pepper) {
    if (record.version != kLegacyKeyVersion) {
        return core::Error{fmt::format("Unsupported encryption version: {}", record.version)};
    }
    auto computed = hash_password(password, record.salt, pepper);
    if (!computed) return computed.take_error();
    // sodium_memcmp takes one length for both sides, so the sizes are compared first; its time
    // does not depend on where the texts differ.
    return computed->size() == record.password_hash.size() &&
           sodium_memcmp(computed->data(), record.password_hash.data(), computed->size()) == 0;
}

core::Result<solana::SecretBytes> decrypt(const EncryptedPrivateKey& record, std::string_view password,
                                 std::string_view pepper) {
    auto matches = verify_password(record, password, pepper);
    if (!matches) return matches.take_error();
    if (!*matches) return core::Error{"Invalid password", core::ErrorKind::wrong_password};
    auto pad = derive_key(password, record.salt);
    if (!pad) return pad.take_error();
    auto sealed = base64_decode(record.encoded_key);
    if (!sealed) return core::Error{"Invalid encoded key format: " + sealed.error()};
    solana::SecretBytes text(sealed->size());
    for (std::size_t j = 0; j < sealed->size(); ++j) {
        // The pad repeats every 32 bytes: j = 33 uses pad byte 1 again.
        text.data()[j] = static_cast<unsigned char>((*sealed)[j]) ^ pad->data()[j % kPadBytes];
    }
    if (!core::is_valid_utf8(text.text())) {
        return core::Error{"Invalid UTF-8 in decrypted key: the bytes are not UTF-8 text"};
    }
    return text;
}

core::Result<EncryptedPrivateKey> encrypt(std::string_view key_text, std::string_view password,
                                          std::string_view pepper) {
    if (count_code_points(password) < kMinPasswordChars) {
        return core::Error{"Password must be at least 8 characters"};
    }
    unsigned char salt[kSaltBytes];
    randombytes_buf(salt, sizeof salt);
    EncryptedPrivateKey record;
    record.salt = base64_encode(salt, sizeof salt);
    record.version = kLegacyKeyVersion;
    // Needs record.salt already set: the pad and the check value both come from the encoded salt,
    // as they do on reading.
    auto pad = derive_key(password, record.salt);
    if (!pad) return pad.take_error();
    std::vector<unsigned char> out(key_text.size());
    for (std::size_t j = 0; j < key_text.size(); ++j) {
        out[j] = static_cast<unsigned char>(key_text[j]) ^ pad->data()[j % kPadBytes];
    }
    record.encoded_key = base64_encode(out.data(), out.size());
    auto check = hash_password(password, record.salt, pepper);
    if (!check) return check.take_error();
    record.password_hash = std::move(*check);
    return record;
}

}  // namespace vexarin::wallet::legacy
