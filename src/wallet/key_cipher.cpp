/*
 * Seals a private key's text under a password and opens it again. One Argon2id run turns password
 * and salt into 48 bytes: the first 32 are the XChaCha20-Poly1305 key, the last 16 a check value
 * stored in the record. verify_password and decrypt both go through check_v2, which repeats that
 * run with the record's own parameters and compares check values before any seal is opened.
 * Records of the legacy version are passed to the legacy cipher, and other unknown versions are
 * refused.
 */
#include "wallet/key_cipher.hpp"

#include <sodium.h>

#include <charconv>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/text.hpp"
#include "wallet/legacy_key_cipher.hpp"

namespace vexarin::wallet {
namespace {

constexpr std::size_t kSaltBytes = crypto_pwhash_SALTBYTES;  // 16
constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
// Taken from the derivation after the key's 32 bytes, so the value stored in the record contains
// no part of the key itself.
constexpr std::size_t kCheckBytes = 16;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::string_view kHashPrefix = "v2:argon2id:";
// Hand-edited records may not ask for more than libsodium's sensitive limits.
constexpr std::uint64_t kMaxOpslimit = crypto_pwhash_OPSLIMIT_SENSITIVE;
constexpr std::size_t kMaxMemlimit = crypto_pwhash_MEMLIMIT_SENSITIVE;

const char* kWrongPassword = "Invalid password";

// The parameter part of password_hash ("t=3,m=262144") and its check value.
struct HashParts {
    KdfLimits limits;
    // Kept exactly as the record spells it, because the seal is bound to this text and not to the
    // parsed numbers.
    std::string params;
    std::string check;
};

// Writes the memory limit in KiB: 3 passes over 268435456 bytes become "t=3,m=262144". split_hash
// reads this form back and multiplies by 1024.
std::string params_text(const KdfLimits& limits) {
    return fmt::format("t={},m={}", limits.opslimit, limits.memlimit / 1024);
}

// The whole text must be a number: "3x", an empty text or a value too large for T is refused.
template <typename T>
bool parse_number(std::string_view text, T& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Takes apart prefix, parameters and base64 check value, in that order. A wrong shape gives one
// general error; well-formed parameters outside the limits get an error that names them.
core::Result<HashParts> split_hash(std::string_view hash) {
    const core::Error bad{"Invalid password hash format"};
    if (!hash.starts_with(kHashPrefix)) return bad;
    hash.remove_prefix(kHashPrefix.size());
    const auto colon = hash.find(':');
    if (colon == std::string_view::npos) return bad;
    HashParts parts;
    parts.params = std::string(hash.substr(0, colon));
    std::string_view params = hash.substr(0, colon);
    const auto comma = params.find(',');
    // These tests also keep the cuts below in range: "t=" at the start means comma is at least 2,
    // so comma - 2 cannot wrap, and "m=" after the comma makes comma + 3 a valid start.
    if (comma == std::string_view::npos || !params.starts_with("t=") || params.substr(comma + 1, 2) != "m=") return bad;
    std::size_t mem_kib = 0;
    if (!parse_number(params.substr(2, comma - 2), parts.limits.opslimit) ||
        !parse_number(params.substr(comma + 3), mem_kib)) {
        return bad;
    }
    // Checked in KiB, before the multiplication below, so that a huge number cannot overflow into
    // an acceptable one.
    if (parts.limits.opslimit < crypto_pwhash_OPSLIMIT_MIN || parts.limits.opslimit > kMaxOpslimit ||
        mem_kib < crypto_pwhash_MEMLIMIT_MIN / 1024 || mem_kib > kMaxMemlimit / 1024) {
        return core::Error{"Unsupported key derivation parameters: " + parts.params};
    }
    parts.limits.memlimit = mem_kib * 1024;
    auto check = base64_decode(hash.substr(colon + 1));
    // The length must be exact, since the comparison in check_v2 reads 16 bytes from it whatever
    // its size.
    if (!check || check->size() != kCheckBytes) return bad;
    parts.check = std::move(*check);
    return parts;
}

// Key (32 bytes) then check value (16 bytes) from one Argon2id run.
core::Result<solana::SecretBytes> derive(std::string_view password, const std::string& salt, const KdfLimits& limits) {
    solana::SecretBytes out(kKeyBytes + kCheckBytes);
    // libsodium reads 16 salt bytes without being told the length, so callers must pass a salt of
    // that size: encrypt creates one, check_v2 tests for it.
    if (crypto_pwhash(out.data(), out.size(), password.data(), password.size(),
                      reinterpret_cast<const unsigned char*>(salt.data()), limits.opslimit, limits.memlimit,
                      crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return core::Error{"Key derivation failed: not enough memory"};
    }
    return out;
}

// The record fields the seal is bound to besides the key.
std::string associated_data(const std::string& params, const std::string& salt_text) {
    // Rebuilt from the record at each opening and never stored on its own. A change to the label,
    // the separators or the salt's base64 text would make existing records fail authentication.
    return "vexarin-wallet-key/v2|" + params + "|" + salt_text;
}

// Carries the derivation along with the parsed hash, so that decrypt does not have to run the
// costly Argon2id a second time.
struct Opened {
    HashParts parts;
    solana::SecretBytes derived;
};

// Checks the password against a version 2 record; the derivation for the seal.
core::Result<std::optional<Opened>> check_v2(const EncryptedPrivateKey& record, std::string_view password) {
    auto parts = split_hash(record.password_hash);
    if (!parts) return parts.take_error();
    auto salt = base64_decode(record.salt);
    if (!salt) return core::Error{"Invalid salt format: " + salt.error()};
    if (salt->size() != kSaltBytes) return core::Error{"Invalid salt format: expected 16 bytes"};
    auto derived = derive(password, *salt, parts->limits);
    if (!derived) return derived.take_error();
    // Compared in constant time. A mismatch is an empty optional, not an error, and a record whose
    // salt or check value has changed ends here too, looking like a wrong password.
    if (sodium_memcmp(derived->data() + kKeyBytes, parts->check.data(), kCheckBytes) != 0) {
        return std::optional<Opened>();
    }
    return std::optional<Opened>(Opened{std::move(*parts), std::move(*derived)});
}

core::Error unsupported(std::uint32_t version) {
    return core::Error{fmt::format("Unsupported encryption version: {}", version)};
}

}  // namespace

KdfLimits KdfLimits::moderate() { return {crypto_pwhash_OPSLIMIT_MODERATE, crypto_pwhash_MEMLIMIT_MODERATE}; }
KdfLimits KdfLimits::minimum() {
    // One pass over the least memory libsodium's Argon2id accepts (8 KiB).
    return {crypto_pwhash_OPSLIMIT_MIN, 8192};
}

std::size_t count_code_points(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é" is C3 A9, where C3
        // counts and A9 does not, so it is one character.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string base64_encode(const unsigned char* bytes, std::size_t size) {
    // The length libsodium gives includes the terminating NUL: 16 bytes need 24 characters and 1
    // more, which is dropped below.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

core::Result<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return core::Error{fmt::format("invalid base64 length {}", text.size())};
    // Room for the largest possible result, cut to size at the end: 24 characters reserve 18
    // bytes, of which a padded 16-byte value uses 16. An empty text decodes to an empty string.
    std::string out(text.size() / 4 * 3, '\0');
    std::size_t written = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &written, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        const std::size_t at = end ? static_cast<std::size_t>(end - text.data()) : 0;
        return core::Error{fmt::format("invalid base64 symbol or padding at offset {}", at)};
    }
    out.resize(written);
    return out;
}

core::Result<EncryptedPrivateKey> PrivateKeyEncryption::encrypt(std::string_view key_text, std::string_view password,
                                                                const KdfLimits& limits) {
    // Counted in characters, not bytes, and asked only when sealing: verify_password and decrypt
    // accept a password of any length.
    if (count_code_points(password) < kMinPasswordChars) {
        return core::Error{"Password must be at least 8 characters"};
    }
    // Has to come before the first random bytes. It returns 1 when the library is already
    // initialised, so only a negative value is a failure.
    if (sodium_init() < 0) return core::Error{"Failed to initialise the crypto library"};
    std::string salt(kSaltBytes, '\0');
    randombytes_buf(salt.data(), salt.size());
    auto derived = derive(password, salt, limits);
    if (!derived) return derived.take_error();

    EncryptedPrivateKey record;
    record.version = kCurrentKeyVersion;
    record.salt = base64_encode(reinterpret_cast<const unsigned char*>(salt.data()), salt.size());
    const std::string params = params_text(limits);
    record.password_hash =
        std::string(kHashPrefix) + params + ":" + base64_encode(derived->data() + kKeyBytes, kCheckBytes);

    // Laid out as nonce, ciphertext, tag: a text of 88 bytes gives 24 + 88 + 16 = 128. decrypt
    // cuts at the same places.
    std::string sealed(kNonceBytes + key_text.size() + kTagBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(out, kNonceBytes);
    // Needs record.salt to be filled in already, as the text is bound in its base64 form.
    const std::string ad = associated_data(params, record.salt);
    unsigned long long sealed_len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + kNonceBytes, &sealed_len,
                                               reinterpret_cast<const unsigned char*>(key_text.data()),
                                               key_text.size(), reinterpret_cast<const unsigned char*>(ad.data()),
                                               ad.size(), nullptr, out, derived->data());
    record.encoded_key = base64_encode(out, kNonceBytes + sealed_len);
    return record;
}

// A wrong password is false; an unreadable record or a failed derivation is an error. The sealed
// key is not looked at, so true does not promise that decrypt will succeed.
core::Result<bool> PrivateKeyEncryption::verify_password(const EncryptedPrivateKey& record, std::string_view password,
                                                         std::string_view legacy_pepper) {
    if (record.version == kLegacyKeyVersion) return legacy::verify_password(record, password, legacy_pepper);
    if (record.version != kCurrentKeyVersion) return unsupported(record.version);
    auto opened = check_v2(record, password);
    if (!opened) return opened.take_error();
    return opened->has_value();
}

core::Result<solana::SecretBytes> PrivateKeyEncryption::decrypt(const EncryptedPrivateKey& record, std::string_view password,
                                                       std::string_view legacy_pepper) {
    if (record.version == kLegacyKeyVersion) return legacy::decrypt(record, password, legacy_pepper);
    if (record.version != kCurrentKeyVersion) return unsupported(record.version);
    auto opened = check_v2(record, password);
    if (!opened) return opened.take_error();
    // The error kind lets a caller tell a wrong password from a damaged record without comparing
    // texts.
    if (!opened->has_value()) return core::Error{kWrongPassword, core::ErrorKind::wrong_password};
    auto sealed = base64_decode(record.encoded_key);
    if (!sealed) return core::Error{"Invalid encoded key format: " + sealed.error()};
    // 40 bytes, nonce and tag around an empty text, is the least a seal can have. Without this
    // test the subtraction below would wrap to a huge size.
    if (sealed->size() < kNonceBytes + kTagBytes) return core::Error{"Invalid encoded key format: too short"};
    const auto* in = reinterpret_cast<const unsigned char*>(sealed->data());
    const std::string ad = associated_data((*opened)->parts.params, record.salt);
    solana::SecretBytes text(sealed->size() - kNonceBytes - kTagBytes);
    unsigned long long text_len = 0;
    // A zero-length text still needs a writable address.
    solana::SecretBytes scratch(1);
    unsigned char* target = text.empty() ? scratch.data() : text.data();
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(target, &text_len, nullptr, in + kNonceBytes,
                                                   sealed->size() - kNonceBytes,
                                                   reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), in,
                                                   (*opened)->derived.data()) != 0) {
        return core::Error{"Encrypted key failed authentication: the stored record was altered"};
    }
    if (!core::is_valid_utf8(text.text())) {
        return core::Error{"Invalid UTF-8 in decrypted key: the bytes are not UTF-8 text"};
    }
    return text;
}

}  // namespace vexarin::wallet
