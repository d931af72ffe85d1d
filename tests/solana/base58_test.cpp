/*
 * Pins base58 encoding and decoding to fixed pairs, refused texts and random bytes. Hex helpers
 * turn the fixtures into bytes and the results back into readable text. The plain and the secret
 * decoder get the same vectors and the same bad texts, so they must agree on what they accept; the
 * wording of errors is checked on the plain one alone.
 */
#include "solana/base58.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "solana/hex.hpp"

namespace vexarin::solana {
namespace {

using testing::from_hex;
using testing::to_hex;

TEST(Base58, KnownVectorsBothWays) {
    struct Case {
        std::string hex;
        std::string text;
    };
    // Each leading zero byte becomes one '1', and the rest is read as one big number. So ff is 255
    // = 4 * 58 + 23, digits '5' and 'Q', and 00ff is the same with a '1' in front.
    const Case cases[] = {
        {"", ""},
        {"00", "1"},
        {"0000000000", "11111"},
        {"61", "2g"},
        {"626262", "a3gV"},
        {"636363", "aPEr"},
        {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
        {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
        {"516b6fcd0f", "ABnLTmg"},
        {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
        {"572e4794", "3EFU7m"},
        {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
        {"10c8511e", "Rt5zm"},
        {"00000000000000000000", "1111111111"},
        // Every character of the alphabet once.
        {"000111d38e5fc9071ffcd20b4a763cc9ae4f252bb4e48fd66a835e252ada93ff480d6dd43dc62a641155a5",
         "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"},
        // The system program (32 zero bytes) and the token program.
        {std::string(64, '0'), std::string(32, '1')},
        {"06ddf6e1d765a193d9cbe146ceeb79ac1cb485ed5f5b37913a8cf5857eff00a9",
         "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"},
        {"ff", "5Q"},
        {"00ff", "15Q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encode_base58(from_hex(c.hex)), c.text);
        auto decoded = decode_base58(c.text);
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_EQ(to_hex(*decoded), c.hex);
        auto secret = decode_base58_secret(c.text);
        ASSERT_TRUE(secret.ok());
        EXPECT_EQ(to_hex(secret->bytes()), c.hex);
    }
}

TEST(Base58, RefusesTextsOutsideTheAlphabetWithThePositionOnly) {
    struct Case {
        std::string text;
        std::size_t position;
    };
    // Positions count from zero. The explicit length 3 keeps the NUL inside its text; without it
    // the string would end after "2" and decode without an error.
    const Case cases[] = {
        {"0", 0},           // zero is not in the alphabet
        {"1O", 1},          // nor capital O
        {"abIc", 2},        // nor capital I
        {"abl", 2},         // nor small l
        {" 2g", 0},         // white space is not trimmed
        {"2g\n", 2},
        {"2g+", 2},
        {std::string("2\0g", 3), 1},
        {"\xc3\xa9", 0},    // non-ASCII
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = decode_base58(c.text);
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error(), "invalid base58 character at position " + std::to_string(c.position));
        EXPECT_FALSE(decode_base58_secret(c.text).ok());
    }
}

TEST(Base58, RefusesOverlongTextsBeforeDecoding) {
    // Exactly at the limit is still accepted; one character more is refused.
    const std::string longest(kMaxBase58Chars, 'z');
    EXPECT_TRUE(decode_base58(longest).ok());
    const std::string too_long(kMaxBase58Chars + 1, 'z');
    for (auto result : {decode_base58(too_long).ok(), decode_base58_secret(too_long).ok()}) {
        EXPECT_FALSE(result);
    }
    EXPECT_EQ(decode_base58(too_long).error(), "base58 text too long (1025 characters, at most 1024)");
}

TEST(Base58, RandomBytesRoundTrip) {
    // A fixed seed draws the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(58);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 79, the empty input included.
        std::vector<std::uint8_t> bytes(rng() % 80);
        // At least a quarter of the bytes are made zero, so leading zeros turn up often; plain
        // random bytes would start with one only once in 256.
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng());
        const auto text = encode_base58(bytes);
        auto back = decode_base58(text);
        ASSERT_TRUE(back.ok());
        ASSERT_EQ(*back, bytes) << text;
    }
}

}  // namespace
}  // namespace vexarin::solana
