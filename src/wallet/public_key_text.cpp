#include "wallet/public_key_text.hpp"

#include "solana/keys.hpp"

namespace vexarin::wallet {

core::Status check_public_key(std::string_view text) {
    auto key = solana::PublicKey::from_base58(text);
    if (!key) return core::Error{"Invalid public key: " + key.error()};
    return core::Status::success();
}

}  // namespace vexarin::wallet
