// EncryptedPrivateKey: the stored form of the wallet key, kept as one compact
// JSON line in the settings file:
//
//   {"encoded_key":"…","password_hash":"…","salt":"…","version":2}
//
// Readers take the keys in any order, skip unknown ones, and also take the
// array of the four values in field order.
#pragma once

#include <cstdint>
#include <string>

#include "core/json_fwd.hpp"
#include "core/result.hpp"

namespace vexarin::wallet {

struct EncryptedPrivateKey {
    std::string encoded_key;
    std::string password_hash;
    std::string salt;
    std::uint32_t version = 0;

    // The compact JSON text, keys in field order.
    std::string to_json_text() const;
    static core::Result<EncryptedPrivateKey> from_json(const core::Json& value);
    static core::Result<EncryptedPrivateKey> from_json_text(std::string_view text);

    bool operator==(const EncryptedPrivateKey&) const = default;
};

}  // namespace vexarin::wallet
