/*
 * Checks Ed25519 key pairs, public keys, signatures and the texts they are read from, using
 * published vectors as the reference. The seed and public key of a vector are joined into the
 * 64-byte form, which then serves the binary, base58 and refusal tests. Reading a Keypair compares
 * the two halves, while public_key_of_secret looks at the first alone. Many errors are compared as
 * whole texts, so rewording one in the library breaks a test here.
 */
#include "solana/keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "solana/base58.hpp"
#include "solana/hex.hpp"

namespace vexarin::solana {
namespace {

using testing::from_hex;
using testing::to_hex;

// RFC 8032, section 7.1, tests 1 and 2.
struct RfcVector {
    // All four fields are lower-case hex, because the tests compare them directly with what to_hex
    // writes.
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
};
// The first vector signs an empty message, the second the single byte 0x72.
constexpr RfcVector kRfc[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595b"
     "be24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb430"
     "2aeeb00d291612bb0c00"},
};

// Puts the seed in bytes 0 to 31 and the public key in bytes 32 to 63, the order
// Keypair::from_bytes expects.
std::vector<std::uint8_t> keypair_bytes(const RfcVector& v) {
    auto bytes = from_hex(v.seed);
    const auto pub = from_hex(v.public_key);
    bytes.insert(bytes.end(), pub.begin(), pub.end());
    return bytes;
}

TEST(Keypair, DerivesSignsAndVerifiesAsRfc8032) {
    for (const auto& v : kRfc) {
        SCOPED_TRACE(v.public_key);
        auto kp = Keypair::from_seed(from_hex(v.seed));
        ASSERT_TRUE(kp.ok()) << kp.error();
        EXPECT_EQ(to_hex(kp->public_key().bytes), v.public_key);
        const auto message = from_hex(v.message);
        const auto sig = kp->sign(message);
        // Ed25519 signatures are deterministic, so the exact bytes can be compared, not just
        // whether the signature verifies.
        EXPECT_EQ(to_hex(sig.bytes), v.signature);
        EXPECT_TRUE(verify(kp->public_key(), message, sig));

        // The 64-byte form and its base58 text give the same key.
        const auto pair = keypair_bytes(v);
        auto from_pair = Keypair::from_bytes(pair);
        ASSERT_TRUE(from_pair.ok()) << from_pair.error();
        EXPECT_EQ(from_pair->public_key(), kp->public_key());
        auto from_text = Keypair::from_base58(encode_base58(pair));
        ASSERT_TRUE(from_text.ok()) << from_text.error();
        // For the same reason, an equal signature shows that the secret half survived the trip
        // through base58.
        EXPECT_EQ(from_text->sign(message), sig);
    }
}

TEST(Keypair, VerifyRefusesAnyAlteredPart) {
    auto kp = Keypair::from_seed(from_hex(kRfc[1].seed));
    ASSERT_TRUE(kp.ok());
    const std::vector<std::uint8_t> message = {1, 2, 3};
    const auto sig = kp->sign(message);
    // The unaltered parts must verify first; otherwise the refusals below could pass for a wrong
    // reason.
    ASSERT_TRUE(verify(kp->public_key(), message, sig));

    // The message and the signature each differ from the good ones by a single bit, and the other
    // key is a valid one, so nothing is refused merely for its size.
    auto other_message = message;
    other_message[2] ^= 1;
    auto other_sig = sig;
    other_sig.bytes[10] ^= 0x40;
    auto other_key = Keypair::from_seed(from_hex(kRfc[0].seed))->public_key();
    EXPECT_FALSE(verify(kp->public_key(), other_message, sig));
    EXPECT_FALSE(verify(kp->public_key(), message, other_sig));
    EXPECT_FALSE(verify(other_key, message, sig));
}

TEST(Keypair, RefusesBytesThatAreNotAKeypair) {
    auto mismatched = keypair_bytes(kRfc[0]);
    // Byte 40 lies in the public half. The length stays at 64, so only the comparison of the
    // halves can refuse these bytes.
    mismatched[40] ^= 1;
    auto seed_only = from_hex(kRfc[0].seed);
    auto too_long = keypair_bytes(kRfc[0]);
    too_long.push_back(0);

    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    const Case cases[] = {
        {mismatched, "keypair bytes do not match: the public half is not the secret key's own"},
        {seed_only, "keypair must be 64 bytes, got 32"},
        {too_long, "keypair must be 64 bytes, got 65"},
        {{}, "keypair must be 64 bytes, got 0"},
    };
    for (const auto& c : cases) {
        auto kp = Keypair::from_bytes(c.bytes);
        ASSERT_FALSE(kp.ok());
        EXPECT_EQ(kp.error(), c.error);
    }
    // from_seed takes exactly 32 bytes; it does not cut a longer input down to its first 32.
    EXPECT_EQ(Keypair::from_seed(too_long).error(), "secret key must be 32 bytes, got 65");
}

TEST(Keypair, Base58TextIsTheOnlySigningForm) {
    const auto pair = keypair_bytes(kRfc[0]);
    struct Case {
        std::string text;
        std::string error;
    };
    // The prefix tells the two stages apart: a character outside the alphabet fails to decode,
    // while valid base58 of the wrong length has an invalid format. Empty text is valid base58 for
    // no bytes, so it falls under the second. In the hex case the text begins 9d61b19deffd5a60,
    // which puts its first '0' at position 15.
    const Case cases[] = {
        // Hex text holds '0', outside the alphabet.
        {to_hex(pair), "Failed to decode private key: invalid base58 character at position 15"},
        {"[1,2,3]", "Failed to decode private key: invalid base58 character at position 0"},
        {encode_base58(from_hex(kRfc[0].seed)), "Invalid private key format: keypair must be 64 bytes, got 32"},
        {"", "Invalid private key format: keypair must be 64 bytes, got 0"},
        {" " + encode_base58(pair), "Failed to decode private key: invalid base58 character at position 0"},
    };
    for (const auto& c : cases) {
        auto kp = Keypair::from_base58(c.text);
        ASSERT_FALSE(kp.ok()) << c.text;
        EXPECT_EQ(kp.error(), c.error);
    }
}

TEST(KeyText, PublicKeyComesFromTheFirst32BytesOnly) {
    auto seed = from_hex(kRfc[0].seed);
    auto pair = keypair_bytes(kRfc[0]);
    // The seed of one vector with the public key of the other. Keypair::from_bytes refuses halves
    // that do not match, but here the second half must not influence the result.
    auto foreign_half = seed;
    const auto other_pub = from_hex(kRfc[1].public_key);
    foreign_half.insert(foreign_half.end(), other_pub.begin(), other_pub.end());

    // All three inputs begin with the same 32 bytes, so they must give the same public key.
    for (const auto& secret : {seed, pair, foreign_half}) {
        auto pub = public_key_of_secret(secret);
        ASSERT_TRUE(pub.ok()) << pub.error();
        EXPECT_EQ(to_hex(pub->bytes), kRfc[0].public_key);
    }
    std::vector<std::uint8_t> odd(33, 7);
    EXPECT_EQ(public_key_of_secret(odd).error(), "secret key must be 32 or 64 bytes, got 33");
}

TEST(KeyText, Base58KeyTextsOf32Or64BytesOnly) {
    const auto seed = from_hex(kRfc[0].seed);
    const auto pair = keypair_bytes(kRfc[0]);
    for (const auto& bytes : {seed, pair}) {
        auto decoded = decode_base58_key(encode_base58(bytes));
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_EQ(to_hex(decoded->bytes()), to_hex(bytes));
    }
    const std::vector<std::uint8_t> odd(33, 9);
    EXPECT_EQ(decode_base58_key(encode_base58(odd)).error(), "base58 key must be 32 or 64 bytes, got 33");
    // Empty text decodes to no bytes, so it is refused for its length and not for a character.
    EXPECT_FALSE(decode_base58_key("").ok());
    EXPECT_FALSE(decode_base58_key(" " + encode_base58(seed)).ok());
    EXPECT_FALSE(decode_base58_key("[1,2]").ok());
    // 64 bytes need at most 88 base58 characters, so a text of 200 is far too long for a key.
    EXPECT_FALSE(decode_base58_key(std::string(200, 'z')).ok());
}

TEST(KeyText, JsonByteArrays) {
    struct Good {
        std::string text;
        std::vector<std::uint8_t> bytes;
    };
    // White space is allowed around every token. An empty array parses and gives no bytes, so a
    // caller that needs a certain length must check it. Minus zero is accepted because its value
    // is in range.
    const Good good[] = {
        {"[]", {}},
        {"[0]", {0}},
        {"[1,2,255]", {1, 2, 255}},
        {" \t\r\n[ 7 ,\n8 ] \n", {7, 8}},
        {"[-0]", {0}},
    };
    for (const auto& g : good) {
        auto parsed = parse_json_byte_array(g.text);
        ASSERT_TRUE(parsed.ok()) << g.text << ": " << parsed.error();
        EXPECT_EQ(std::vector<std::uint8_t>(parsed->bytes().begin(), parsed->bytes().end()), g.bytes) << g.text;
    }

    struct Bad {
        std::string text;
        std::string error;
    };
    // Offsets count from zero and point to where reading stopped. In "[256]" that is the third
    // digit: 25 still fits, 256 does not. The long row of nines stops at its third digit too, at
    // 999, so its length cannot overflow the value. "[-1]" is refused just after its digit, and
    // "[01]" at the digit after the leading zero.
    const Bad bad[] = {
        {"", "expected '[' at offset 0"},
        {"   ", "expected '[' at offset 3"},
        {"{}", "expected '[' at offset 0"},
        {"[", "expected an integer at offset 1"},
        {"[1", "expected ',' or ']' at offset 2"},
        {"[1,]", "expected an integer at offset 3"},
        {"[,1]", "expected an integer at offset 1"},
        {"[256]", "value out of range 0 to 255 at offset 3"},
        {"[99999999999999999999]", "value out of range 0 to 255 at offset 3"},
        {"[-1]", "value out of range 0 to 255 at offset 3"},
        {"[1.0]", "expected an integer 0 to 255 at offset 2"},
        {"[1e2]", "expected an integer 0 to 255 at offset 2"},
        {"[01]", "expected an integer 0 to 255 at offset 2"},
        {"[1 2]", "expected ',' or ']' at offset 3"},
        {"[\"1\"]", "expected an integer at offset 1"},
        {"[1]x", "trailing characters at offset 3"},
        {"[1][2]", "trailing characters at offset 3"},
        {"[+1]", "expected an integer at offset 1"},
    };
    for (const auto& b : bad) {
        auto parsed = parse_json_byte_array(b.text);
        ASSERT_FALSE(parsed.ok()) << b.text;
        EXPECT_EQ(parsed.error(), b.error) << b.text;
    }
}

TEST(KeyText, PublicKeyTextForms) {
    auto token = PublicKey::from_base58("TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA");
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(token->to_base58(), "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA");
    auto wsol = PublicKey::from_base58("So11111111111111111111111111111111111111112");
    ASSERT_TRUE(wsol.ok());
    EXPECT_EQ(wsol->to_base58(), "So11111111111111111111111111111111111111112");

    EXPECT_EQ(PublicKey::from_base58("2g").error(), "invalid length: expected 32 bytes, got 1");
    EXPECT_EQ(PublicKey::from_base58("").error(), "invalid length: expected 32 bytes, got 0");
    // The error counts characters and not bytes here, unlike the cases that were decoded first.
    EXPECT_EQ(PublicKey::from_base58(std::string(65, 'z')).error(),
              "invalid length: expected 32 bytes, got a 65-character text");
    EXPECT_EQ(PublicKey::from_base58("So1111111111111111111111111111111111111111O").error(),
              "invalid base58 character at position 42");
    // 33 bytes in 44-45 characters: the length, not the text size, decides.
    const std::vector<std::uint8_t> thirty_three(33, 0xff);
    EXPECT_EQ(PublicKey::from_base58(encode_base58(thirty_three)).error(),
              "invalid length: expected 32 bytes, got 33");
    auto sig = Signature::from_base58(encode_base58(std::vector<std::uint8_t>(64, 0xab)));
    ASSERT_TRUE(sig.ok());
    // Looks at the last of the 64 bytes, which a copy cut short would not have filled.
    EXPECT_EQ(sig->bytes[63], 0xab);
}

TEST(SecretBytesBuffer, MovesAndCopiesLeaveNoSharedMemory) {
    auto a = SecretBytes::copy_of(std::string_view("wallet key text"));
    EXPECT_EQ(a.text(), "wallet key text");
    // Keeps the address so that the move can be shown to hand over the same buffer instead of
    // copying the secret into a second one.
    const auto* where = a.data();
    SecretBytes b = std::move(a);
    EXPECT_TRUE(a.empty());
    // The source gives up its pointer, which leaves b as the only owner of the buffer.
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(b.data(), where);
    auto head = b.prefix(6);
    EXPECT_EQ(head.text(), "wallet");
    // prefix() copies into a buffer of its own, so head does not depend on the life of b.
    EXPECT_NE(head.data(), b.data());
    // Assigning over b replaces its old buffer; the checks then expect the new size and a last
    // byte of zero.
    b = SecretBytes(4);
    EXPECT_EQ(b.size(), 4u);
    EXPECT_EQ(b.data()[3], 0);
    b.reset();
    EXPECT_TRUE(b.empty());
    EXPECT_TRUE(SecretBytes::copy_of(std::string_view()).empty());
}

}  // namespace
}  // namespace vexarin::solana
