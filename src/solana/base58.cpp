#include "solana/base58.hpp"

#include <sodium.h>

#include <array>
#include <fmt/format.h>

namespace vexarin::solana {
namespace {

constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

constexpr std::array<std::int8_t, 256> make_digits() {
    std::array<std::int8_t, 256> table{};
    for (auto& d : table) d = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}
constexpr auto kDigits = make_digits();

// Decodes into out (capacity at least text.size(): every character carries
// less than one byte) and answers the number of bytes written at the front.
core::Result<std::size_t> decode_into(std::string_view text, std::span<std::uint8_t> out) {
    if (text.size() > kMaxBase58Chars) {
        return core::make_error(
            fmt::format("base58 text too long ({} characters, at most {})", text.size(), kMaxBase58Chars));
    }
    std::size_t zeros = 0;
    while (zeros < text.size() && text[zeros] == '1') ++zeros;
    // Big-endian number in the tail of out, `used` bytes long.
    std::size_t used = 0;
    const std::size_t end = out.size();
    for (std::size_t i = zeros; i < text.size(); ++i) {
        const int digit = kDigits[static_cast<unsigned char>(text[i])];
        if (digit < 0) return core::make_error(fmt::format("invalid base58 character at position {}", i));
        unsigned carry = static_cast<unsigned>(digit);
        std::size_t k = 0;
        for (; k < used || carry != 0; ++k) {
            std::uint8_t& b = out[end - 1 - k];
            carry += (k < used ? b : 0u) * 58u;
            b = static_cast<std::uint8_t>(carry & 0xff);
            carry >>= 8;
        }
        used = k;
    }
    // Move the number right behind the leading zeros.
    const std::size_t total = zeros + used;
    for (std::size_t j = 0; j < used; ++j) out[zeros + j] = out[end - used + j];
    for (std::size_t j = 0; j < zeros; ++j) out[j] = 0;
    if (total < end) sodium_memzero(out.data() + total, end - total);
    return total;
}

}  // namespace

std::string encode_base58(std::span<const std::uint8_t> bytes) {
    std::size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
    // log(256)/log(58) < 1.37: digits of the rest, little-endian.
    std::vector<std::uint8_t> digits;
    digits.reserve((bytes.size() - zeros) * 138 / 100 + 1);
    for (std::size_t i = zeros; i < bytes.size(); ++i) {
        unsigned carry = bytes[i];
        for (auto& d : digits) {
            carry += static_cast<unsigned>(d) << 8;
            d = static_cast<std::uint8_t>(carry % 58);
            carry /= 58;
        }
        while (carry != 0) {
            digits.push_back(static_cast<std::uint8_t>(carry % 58));
            carry /= 58;
        }
    }
    std::string text(zeros, '1');
    text.reserve(zeros + digits.size());
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) text.push_back(kAlphabet[*it]);
    return text;
}

core::Result<std::vector<std::uint8_t>> decode_base58(std::string_view text) {
    std::vector<std::uint8_t> out(std::min(text.size(), kMaxBase58Chars + 1));
    auto n = decode_into(text, out);
    if (!n) return n.take_error();
    out.resize(*n);
    return out;
}

core::Result<SecretBytes> decode_base58_secret(std::string_view text) {
    if (text.size() > kMaxBase58Chars) {
        std::array<std::uint8_t, 1> none{};
        return decode_into(text, none).take_error();
    }
    SecretBytes scratch(text.size());
    auto n = decode_into(text, scratch.bytes());
    if (!n) return n.take_error();
    return scratch.prefix(*n);
}

}  // namespace vexarin::solana
