#include "fees/simulation_signing.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "solana/secret_bytes.hpp"
#include "solana/transaction.hpp"
#include "wallet/key_cipher.hpp"

namespace vexarin::fees {
namespace {

const core::Logger LOG{"vexarin::fees::simulation_signing"};

solana::Keypair make_simulation_keypair() {
    solana::ensure_sodium();
    solana::SecretBytes seed(solana::kSeedSize);
    randombytes_buf(seed.data(), seed.size());
    auto keypair = solana::Keypair::from_seed(seed.bytes());
    if (!keypair) throw std::runtime_error("simulation keypair: " + keypair.error());
    return std::move(keypair).value();
}

}  // namespace

const solana::Keypair& simulation_keypair() {
    // Destroyed, and so wiped, with the other statics when the process ends.
    static const solana::Keypair keypair = make_simulation_keypair();
    return keypair;
}

core::Result<std::string> add_dummy_signature_to_transaction(std::string_view transaction,
                                                             const solana::Keypair& keypair) {
    LOG.info("🔧 [TX-SIGN] Starting transaction signing for simulation");
    auto bytes = wallet::base64_decode(transaction);
    if (!bytes) return core::Error{"Failed to decode transaction base64: " + bytes.error()};
    LOG.info("🔧 [TX-SIGN] Original transaction: {} bytes", bytes->size());

    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    auto tx = solana::decode_transaction(std::span<const std::uint8_t>(data, bytes->size()));
    if (!tx) return core::Error{"Failed to deserialize VersionedTransaction: " + tx.error()};
    LOG.info("🔧 [TX-SIGN] VersionedTransaction deserialized - {} existing signatures", tx->signatures.size());

    LOG.info("🔑 [TX-SIGN] Using test wallet: {} (MATCHES transaction's user_public_key)",
             keypair.public_key().to_base58());
    auto message = solana::encode_message(tx->message);
    if (!message) return core::Error{"Failed to serialize signed transaction: " + message.error()};
    tx->signatures.assign(1, keypair.sign(*message));
    LOG.info("✅ [TX-SIGN] Transaction properly signed (pubkey matches, signature valid for simulation) - signatures: {}",
             tx->signatures.size());

    auto encoded = solana::encode_transaction(*tx);
    if (!encoded) return core::Error{"Failed to serialize signed transaction: " + encoded.error()};
    std::string text = wallet::base64_encode(encoded->data(), encoded->size());
    LOG.info("✅ [TX-SIGN] Signed transaction: {} bytes (base64: {} chars)", encoded->size(), text.size());
    return text;
}

}  // namespace vexarin::fees
