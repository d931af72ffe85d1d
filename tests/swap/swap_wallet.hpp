// A wallet for the swap suites: a keypair made from a fixed seed, its
// base58 keypair text (the form the wallet cache holds) and its address.
#pragma once

#include <sodium.h>

#include <string>

#include "solana/base58.hpp"
#include "solana/secret_bytes.hpp"

namespace vexarin::swap::test {

struct SwapWallet {
    std::string keypair_base58;
    std::string public_key;

    solana::SecretBytes private_key() const { return solana::SecretBytes::copy_of(std::string_view(keypair_base58)); }
};

inline SwapWallet make_swap_wallet(unsigned char seed_byte) {
    solana::ensure_sodium();
    unsigned char seed[crypto_sign_SEEDBYTES];
    for (unsigned i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(seed_byte * 29 + i);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, seed);
    SwapWallet wallet;
    wallet.keypair_base58 = solana::encode_base58({sk, sizeof sk});
    wallet.public_key = solana::encode_base58({pk, sizeof pk});
    sodium_memzero(sk, sizeof sk);
    return wallet;
}

// A token mint of the tests (a real address form, no real token).
inline constexpr const char* kTestMint = "7GCihgDB8fe6KNjn2MYtkzZcRjQy3t9GHdC8uHYmW2hr";

}  // namespace vexarin::swap::test
