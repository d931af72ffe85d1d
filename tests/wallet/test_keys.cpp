/*
 * Derives an Ed25519 keypair from a single seed byte, so the same byte gives the same key in each
 * run, and writes it in the text forms of TestKey.
 */
#include <sodium.h>

#include <string>

#include "solana/base58.hpp"
#include "wallet_fixture.hpp"

namespace vexarin::wallet::test {

TestKey make_test_key(unsigned char seed_byte) {
    unsigned char seed[crypto_sign_SEEDBYTES];
    // The sum wraps modulo 256: for seed_byte 21, 21 * 31 = 651 makes the seed start at 139.
    for (unsigned i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(seed_byte * 31 + i);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, seed);
    TestKey key;
    key.keypair_base58 = solana::encode_base58({sk, sizeof sk});
    key.public_key = solana::encode_base58({pk, sizeof pk});
    key.secret_json = "[";
    char hex[2 * crypto_sign_SEEDBYTES + 1];
    sodium_bin2hex(hex, sizeof hex, seed, sizeof seed);
    key.secret_hex = hex;
    for (unsigned i = 0; i < sizeof seed; ++i) key.secret_json += (i ? "," : "") + std::to_string(seed[i]);
    key.secret_json += "]";
    return key;
}

}  // namespace vexarin::wallet::test
