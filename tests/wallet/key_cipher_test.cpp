/*
 * Checks how a private key text is sealed under a password into a stored record, and how that
 * record opens again. Most cases go through seal and open_error, which turn a record or a failure
 * into something a table can compare. The tests cover the round trip, the password rule, altered
 * records, the default derivation cost, the JSON forms of a record and strict base64. The last two
 * deal with the version 1 layout: its hash is compared with libsodium's, and its records must
 * still open through the same decrypt call as the new ones.
 */
#include "wallet/key_cipher.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "wallet/legacy_key_cipher.hpp"

namespace vexarin::wallet {
namespace {

using core::Json;

// The cheapest derivation allowed, to keep the many seals quick. The alteration cases depend on it
// too: they look for the text "t=1" in the password hash.
const KdfLimits kFast = KdfLimits::minimum();
const std::string kPassword = "correct horse";

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed seal is
// reported here and yields an empty record, so the caller carries on and fails in its own checks.
EncryptedPrivateKey seal(const std::string& text, const std::string& password = kPassword) {
    auto record = PrivateKeyEncryption::encrypt(text, password, kFast);
    EXPECT_TRUE(record) << (record ? "" : record.error());
    return record ? *record : EncryptedPrivateKey{};
}

// Folds both outcomes into one string: "opened" on success, the error text otherwise.
std::string open_error(const EncryptedPrivateKey& record, const std::string& password = kPassword) {
    auto opened = PrivateKeyEncryption::decrypt(record, password);
    return opened ? "opened" : opened.error();
}

// Flips one bit of the decoded bytes of a base64 field at `offset` (from the end when negative).
std::string flip_bit(const std::string& field, long offset) {
    auto bytes = base64_decode(field);
    EXPECT_TRUE(bytes);
    std::string b = *bytes;
    // An offset of -1 gives size - 1, the last byte; 0 and above count from the front. The field
    // must be long enough for the offset, as nothing here checks it.
    const std::size_t at = offset >= 0 ? static_cast<std::size_t>(offset) : b.size() - static_cast<std::size_t>(-offset);
    b[at] = static_cast<char>(b[at] ^ 0x01);
    // Encoding again keeps the field valid base64, so a later failure comes from the changed byte
    // and not from the format.
    return base64_encode(reinterpret_cast<const unsigned char*>(b.data()), b.size());
}

TEST(KeyCipher, RoundTripsEveryKeyTextUnchanged) {
    // Covers the empty text, several lengths, surrounding white space with a newline, and
    // characters outside ASCII: the text must come back byte for byte, neither trimmed nor
    // normalized.
    const std::vector<std::string> texts{
        "",
        "short",
        std::string(32, 'k'),
        std::string(88, 'Z'),
        "  [1,2,3]\n",
        "ключ-🔑",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const auto record = seal(text);
        EXPECT_EQ(record.version, 2u);
        auto opened = PrivateKeyEncryption::decrypt(record, kPassword);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->text(), text);
        // Searching for an empty string would match at position 0, so the empty case looks for a
        // raw control byte instead, which JSON text cannot contain.
        EXPECT_EQ(record.to_json_text().find(text.empty() ? "\x01" : text), std::string::npos);
    }
}

TEST(KeyCipher, PasswordLengthCountsCharactersNotBytes) {
    struct Case {
        std::string password;
        bool accepted;
    };
    // The two accented cases separate the two ways of counting. "éééé" takes 8 bytes and would
    // pass a byte count, but it is only 4 characters and must be refused.
    const std::vector<Case> cases{
        {"12345678", true},
        {"ééééaaaa", true},   // 8 characters, 12 bytes
        {"1234567", false},
        {"éééé", false},      // 4 characters, 8 bytes
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        auto record = PrivateKeyEncryption::encrypt("key", c.password, kFast);
        EXPECT_EQ(record.ok(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(record.error(), "Password must be at least 8 characters");
        }
    }
}

TEST(KeyCipher, TwoSealsOfOneTextDifferAndBothOpen) {
    const auto a = seal("same key");
    const auto b = seal("same key");
    // Salt, sealed text and check value all differ, so equal keys under one password cannot be
    // recognized from their records.
    EXPECT_NE(a.salt, b.salt);
    EXPECT_NE(a.encoded_key, b.encoded_key);
    EXPECT_NE(a.password_hash, b.password_hash);
    EXPECT_EQ(open_error(a), "opened");
    EXPECT_EQ(open_error(b), "opened");
}

TEST(KeyCipher, WrongPasswordFailsAndVerifyAnswersFalse) {
    const auto record = seal("the key");
    EXPECT_EQ(open_error(record, "wrong password"), "Invalid password");
    // A wrong password is a successful answer of false here, while decrypt reports it as an error.
    // The result is therefore tested first and its value afterwards.
    auto verified = PrivateKeyEncryption::verify_password(record, "wrong password");
    ASSERT_TRUE(verified);
    EXPECT_FALSE(*verified);
    verified = PrivateKeyEncryption::verify_password(record, kPassword);
    ASSERT_TRUE(verified);
    EXPECT_TRUE(*verified);
}

// Every alteration of a stored record fails; none yields a key.
TEST(KeyCipher, AlteredRecordsFailAuthentication) {
    // Sealed once and copied for each case, so the alterations never add up.
    const auto good = seal("the real key text");
    const std::string altered = "Encrypted key failed authentication: the stored record was altered";
    struct Case {
        const char* what;
        std::function<void(EncryptedPrivateKey&)> change;
        std::string expected;
    };
    // Changes to the sealed field are reported as failed authentication. Changes to the salt, the
    // check value or the work factor surface earlier, as "Invalid password", because the value
    // derived from the password no longer matches the stored one. Malformed fields and unknown
    // versions have messages of their own.
    const std::vector<Case> cases{
        {"sealed byte", [](auto& r) { r.encoded_key = flip_bit(r.encoded_key, 30); }, altered},
        {"tag byte", [](auto& r) { r.encoded_key = flip_bit(r.encoded_key, -1); }, altered},
        {"nonce byte", [](auto& r) { r.encoded_key = flip_bit(r.encoded_key, 0); }, altered},
        {"record of another seal", [&](auto& r) { r.encoded_key = seal("other").encoded_key; }, altered},
        {"salt", [](auto& r) { r.salt = flip_bit(r.salt, 3); }, "Invalid password"},
        {"check value", [](auto& r) {
             // The check value is whatever follows the last colon. Only that part is decoded,
             // altered and put back, so the layout before it stays readable.
             const auto colon = r.password_hash.rfind(':');
             r.password_hash = r.password_hash.substr(0, colon + 1) + flip_bit(r.password_hash.substr(colon + 1), 0);
         }, "Invalid password"},
        {"work factor", [](auto& r) {
             // Still an acceptable cost, so the derivation runs and merely ends in a different
             // value.
             r.password_hash.replace(r.password_hash.find("t=1"), 3, "t=2");
         }, "Invalid password"},
        {"huge work factor", [](auto& r) {
             // Refused for its cost instead of being tried, so an edited record cannot demand an
             // arbitrary amount of work.
             r.password_hash.replace(r.password_hash.find("t=1"), 3, "t=99");
         }, "Unsupported key derivation parameters: t=99,m=8"},
        {"hash layout", [](auto& r) { r.password_hash = "v2:something"; }, "Invalid password hash format"},
        {"version 0", [](auto& r) { r.version = 0; }, "Unsupported encryption version: 0"},
        {"version 3", [](auto& r) { r.version = 3; }, "Unsupported encryption version: 3"},
        {"salt not base64", [](auto& r) { r.salt = "***"; }, "Invalid salt format: "},
        {"truncated key", [](auto& r) { r.encoded_key = "AAAA"; }, "Invalid encoded key format: too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EncryptedPrivateKey record = good;
        c.change(record);
        const std::string error = open_error(record);
        // Compares only the beginning, since some messages go on with a detail the table leaves
        // open.
        EXPECT_EQ(error.substr(0, c.expected.size()), c.expected) << error;
    }
    // The untouched record still opens, so the failures above come from the changes alone.
    EXPECT_EQ(open_error(good), "opened");
}

TEST(KeyCipher, NewRecordsUseModerateArgon2idByDefault) {
    EXPECT_EQ(KdfLimits::moderate().opslimit, crypto_pwhash_OPSLIMIT_MODERATE);
    EXPECT_EQ(KdfLimits::moderate().memlimit, crypto_pwhash_MEMLIMIT_MODERATE);
    // Leaving out the limits is the point here. It is also the costly path: m=262144 counts KiB,
    // so this derivation fills 256 MiB.
    auto record = PrivateKeyEncryption::encrypt("key", kPassword);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->password_hash.rfind("v2:argon2id:t=3,m=262144:", 0), 0u) << record->password_hash;
    EXPECT_EQ(base64_decode(record->salt)->size(), 16u);
}

TEST(KeyRecord, JsonFormsReadBackToTheSameRecord) {
    // Initialized by position: encoded key, password hash, salt, version. The array form below
    // relies on the same order. The values need not be a real seal, since parsing does not check
    // them.
    EncryptedPrivateKey r{"ZW5j", "v2:h", "c2FsdA==", 2};
    EXPECT_EQ(r.to_json_text(), R"({"encoded_key":"ZW5j","password_hash":"v2:h","salt":"c2FsdA==","version":2})");
    // Field order does not matter, an unknown field is ignored, and a bare array is read by
    // position.
    const std::vector<std::string> same{
        r.to_json_text(),
        R"({"version":2,"salt":"c2FsdA==","password_hash":"v2:h","encoded_key":"ZW5j","extra":true})",
        R"(["ZW5j","v2:h","c2FsdA==",2])",
    };
    for (const auto& text : same) {
        SCOPED_TRACE(text);
        auto read = EncryptedPrivateKey::from_json_text(text);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, r);
    }
    struct Bad {
        std::string text;
        std::string error;
    };
    // A version of -1 has the right type but lies out of range, hence "invalid value"; a number
    // where text belongs is "invalid type".
    const std::vector<Bad> bad{
        {R"({"encoded_key":"a","password_hash":"b","salt":"c"})", "missing field `version`"},
        {R"(["a","b","c"])", "invalid length 3, expected struct EncryptedPrivateKey with 4 elements"},
        {R"({"encoded_key":"a","password_hash":"b","salt":"c","version":-1})", "invalid value"},
        {R"({"encoded_key":1,"password_hash":"b","salt":"c","version":1})", "invalid type"},
        {R"("text")", "invalid type"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        auto read = EncryptedPrivateKey::from_json_text(b.text);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().substr(0, b.error.size()), b.error) << read.error();
    }
}

TEST(Base64, StrictStandardAlphabet) {
    // Chosen so that the output holds both '+' and '/', the two characters in which the standard
    // and URL alphabets differ; the fourth byte forces "==" padding.
    const unsigned char bytes[] = {0xfb, 0xff, 0x00, 0x10};
    EXPECT_EQ(base64_encode(bytes, 4), "+/8AEA==");
    EXPECT_EQ(*base64_decode("+/8AEA=="), std::string(reinterpret_cast<const char*>(bytes), 4));
    // In turn: padding left out, unused bits of the last character set, the URL alphabet, one
    // padding sign short, and a space inside.
    for (const char* bad : {"+/8AEA", "+/8AEB==", "-_8AEA==", "+/8AEA=", "+/8A EA="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64_decode(bad));
    }
}

// The old layout's hash is SipHash with 1 and 3 rounds; the same code with 2
// and 4 rounds must agree with libsodium's SipHash-2-4.
TEST(LegacyKeyCipher, SipHashRoundsAgreeWithLibsodium) {
    unsigned char key[crypto_shorthash_siphash24_KEYBYTES];
    for (unsigned i = 0; i < sizeof key; ++i) key[i] = static_cast<unsigned char>(i);
    std::uint64_t k0 = 0, k1 = 0;
    // Loads both key halves as little-endian numbers, the way SipHash defines them. Starting from
    // byte 7, the key bytes 0 to 7 become 0x0706050403020100.
    for (int i = 7; i >= 0; --i) {
        k0 = (k0 << 8) | key[i];
        k1 = (k1 << 8) | key[8 + i];
    }
    std::vector<unsigned char> message;
    // The message grows by one byte a round, so lengths 0 to 63 cover each possible remainder
    // after the 8-byte blocks, including none.
    for (unsigned len = 0; len < 64; ++len) {
        unsigned char out[8];
        crypto_shorthash_siphash24(out, message.data(), message.size(), key);
        std::uint64_t expected = 0;
        for (int i = 7; i >= 0; --i) expected = (expected << 8) | out[i];
        EXPECT_EQ(legacy::siphash(2, 4, k0, k1, message.data(), message.size()), expected) << len;
        message.push_back(static_cast<unsigned char>(len));
    }
}

TEST(LegacyKeyCipher, OldRecordsOpenWithTheirPepperOnly) {
    auto record = legacy::encrypt("legacy key text", kPassword, kDefaultLegacyPepper);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->version, 1u);
    // "v1:" and 12 more characters.
    EXPECT_EQ(record->password_hash.size(), 15u);
    EXPECT_EQ(record->password_hash.rfind("v1:", 0), 0u);
    // Called without a pepper, so the default must be the one the record was made with, and
    // version 1 must be recognized from the record itself.
    auto opened = PrivateKeyEncryption::decrypt(*record, kPassword);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->text(), "legacy key text");
    EXPECT_EQ(open_error(*record, "wrong password"), "Invalid password");
    // The right password under another pepper is indistinguishable from a wrong password.
    auto other_pepper = PrivateKeyEncryption::decrypt(*record, kPassword, "another_pepper");
    ASSERT_FALSE(other_pepper);
    EXPECT_EQ(other_pepper.error(), "Invalid password");

    // No integrity in the old layout: a flipped high bit is caught only as bad UTF-8.
    EncryptedPrivateKey bent = *record;
    auto bytes = *base64_decode(bent.encoded_key);
    bytes[0] = static_cast<char>(bytes[0] ^ 0x80);
    bent.encoded_key = base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Salt and check value are untouched, so the password is still accepted and the failure
    // appears only when the decrypted bytes are read as text.
    const std::string error = open_error(bent);
    EXPECT_EQ(error.rfind("Invalid UTF-8 in decrypted key: ", 0), 0u) << error;
}

}  // namespace
}  // namespace vexarin::wallet
