/*
 * Classifies an address by ruling ranges out: one that matches no listed range counts as public.
 * Text is first parsed into a socket address and then takes the same path as a binary one, where
 * the family picks the IPv4 or IPv6 test. An IPv6 address that embeds an IPv4 one is judged by the
 * IPv4 test. No state is kept between calls.
 */
#include "net/address_policy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace vexarin::net {
namespace {

bool is_public_v4(std::uint32_t a) {  // host byte order
    const auto in = [a](std::uint32_t net, int bits) {
        const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
        return (a & mask) == net;
    };
    return !(in(0x00000000, 8)        // "this network"
             || in(0x0A000000, 8)     // 10/8
             || in(0x64400000, 10)    // 100.64/10 shared address space
             || in(0x7F000000, 8)     // loopback
             || in(0xA9FE0000, 16)    // link-local
             || in(0xAC100000, 12)    // 172.16/12
             || in(0xC0000000, 24)    // IETF protocol assignments
             || in(0xC0A80000, 16)    // 192.168/16
             || in(0xC6120000, 15)    // benchmarking
             || in(0xE0000000, 4)     // multicast
             || in(0xF0000000, 4));   // reserved and broadcast
}

std::uint32_t v4_at(const unsigned char* bytes) {
    // Widening before the shift keeps a first byte of 128 or more out of the sign bit of an int.
    // The result is in host order on any machine, so it needs no ntohl.
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

bool is_public_v6(const unsigned char* b) {
    static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static constexpr unsigned char kNat64Prefix[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(b, kMappedPrefix, 12) == 0 || std::memcmp(b, kNat64Prefix, 12) == 0) {
        return is_public_v4(v4_at(b + 12));
    }
    bool all_zero_but_last = true;
    for (int i = 0; i < 15; ++i) all_zero_but_last = all_zero_but_last && b[i] == 0;
    if (all_zero_but_last && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
    if (b[0] == 0xFF) return false;                                     // multicast
    if ((b[0] & 0xFE) == 0xFC) return false;                            // unique local fc00::/7
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;            // link-local fe80::/10
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;            // site-local fec0::/10
    return true;
}

}  // namespace

bool is_public_address(const sockaddr* address) {
    if (address == nullptr) return false;
    if (address->sa_family == AF_INET) {
        sockaddr_in v4{};
        // Reads a whole sockaddr_in, so the caller's storage must be that large; copying avoids
        // alignment and aliasing trouble.
        std::memcpy(&v4, address, sizeof v4);
        return is_public_v4(ntohl(v4.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        return is_public_v6(v6.sin6_addr.s6_addr);
    }
    return false;
}

bool is_public_address_text(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string s(text);
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, s.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return is_public_address(reinterpret_cast<const sockaddr*>(&v4));
    }
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET6, s.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        return is_public_address(reinterpret_cast<const sockaddr*>(&v6));
    }
    return false;
}

}  // namespace vexarin::net
