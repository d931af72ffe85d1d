#include "solana/program_address.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>

namespace vexarin::solana {
namespace {

constexpr std::string_view kMarker = "ProgramDerivedAddress";

// Whether 32 bytes decode to a point of the curve, of any order: the chain's
// test (a point outside the prime-order subgroup is still on the curve).
// libsodium's point addition refuses exactly the encodings that decode to no
// point; its validity test would also refuse small-order ones.
bool on_curve(const std::array<std::uint8_t, 32>& bytes) {
    static const std::array<std::uint8_t, 32> base = [] {
        std::array<std::uint8_t, 32> b{};
        std::array<std::uint8_t, crypto_core_ed25519_SCALARBYTES> one{};
        one[0] = 1;
        (void)crypto_scalarmult_ed25519_base_noclamp(b.data(), one.data());
        return b;
    }();
    std::array<std::uint8_t, 32> sum{};
    return crypto_core_ed25519_add(sum.data(), bytes.data(), base.data()) == 0;
}

}  // namespace

std::optional<PublicKey> find_program_address(std::span<const std::span<const std::uint8_t>> seeds,
                                              const PublicKey& program) {
    if (seeds.size() > 15) return std::nullopt;
    for (const auto& seed : seeds) {
        if (seed.size() > 32) return std::nullopt;
    }
    for (int bump = 255; bump >= 0; --bump) {
        crypto_hash_sha256_state state;
        crypto_hash_sha256_init(&state);
        for (const auto& seed : seeds) crypto_hash_sha256_update(&state, seed.data(), seed.size());
        const std::uint8_t b = static_cast<std::uint8_t>(bump);
        crypto_hash_sha256_update(&state, &b, 1);
        crypto_hash_sha256_update(&state, program.bytes.data(), program.bytes.size());
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(kMarker.data()), kMarker.size());
        std::array<std::uint8_t, 32> hash{};
        crypto_hash_sha256_final(&state, hash.data());
        if (!on_curve(hash)) {
            PublicKey out;
            out.bytes = hash;
            return out;
        }
    }
    return std::nullopt;
}

PublicKey associated_token_address(const PublicKey& owner, const PublicKey& mint, const PublicKey& token_program) {
    static const PublicKey ata_program = PublicKey::from_base58(kAssociatedTokenProgramId).value();
    const std::array<std::span<const std::uint8_t>, 3> seeds = {owner.bytes, token_program.bytes, mint.bytes};
    // 255 bumps without an address off the curve: a chance of 2^-255.
    return find_program_address(seeds, ata_program).value();
}

}  // namespace vexarin::solana
