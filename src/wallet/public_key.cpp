/*
 * Derives the base58 public key from private key text, given as base58 or as a JSON byte array,
 * and vets a key before it is stored. The three extractors read the same two forms but word their
 * failures differently. check_private_key_to_store combines one of them with a check that the
 * halves of a 64-byte keypair belong together.
 */
#include "wallet/public_key.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "solana/base58.hpp"
#include "solana/keys.hpp"

namespace vexarin::wallet {
namespace {

bool key_length(std::size_t n) { return n == solana::kSeedSize || n == solana::kKeypairSize; }

core::Result<std::string> public_key_text(const solana::SecretBytes& secret) {
    auto key = solana::public_key_of_secret(secret.bytes());
    if (!key) return key.take_error();
    return key->to_base58();
}

// Base58 of 32 or 64 bytes (the whole text, untrimmed), then a JSON byte
// array of 32 or 64 (white space around it allowed); nothing for the rest.
std::optional<core::Result<std::string>> from_either_form(std::string_view text) {
    // An empty optional means neither form matched; an error inside it means the form matched but
    // no public key could be derived, and that error reaches the caller unchanged.
    if (auto secret = solana::decode_base58_key(text)) return public_key_text(*secret);
    if (auto array = solana::parse_json_byte_array(text); array && key_length(array->size())) {
        return public_key_text(*array);
    }
    return std::nullopt;
}

}  // namespace

core::Result<std::string> extract_public_key_for_storage(std::string_view private_key) {
    if (auto secret = solana::decode_base58_key(private_key)) return public_key_text(*secret);
    const std::string_view trimmed = core::trim(private_key);
    // Separates text of another kind from a broken array: a lone "[" passes here and fails at the
    // parse below, while an array of 33 bytes gets through the parse and fails on its length.
    if (trimmed.empty() || !trimmed.starts_with('[') || !trimmed.ends_with(']')) {
        return core::Error{"Unsupported private key format"};
    }
    auto array = solana::parse_json_byte_array(trimmed);
    if (!array) return core::Error{"Invalid JSON array format"};
    if (!key_length(array->size())) {
        return core::Error{fmt::format("Invalid keypair length in JSON: expected 32 or 64, got {}", array->size())};
    }
    return public_key_text(*array);
}

core::Result<std::string> extract_public_key_for_trading(std::string_view private_key) {
    if (core::trim(private_key).empty()) return core::Error{"Private key cannot be empty"};
    if (auto key = from_either_form(private_key)) return std::move(*key);
    return core::Error{"Unsupported private key format. Supported: base58 string (32 or 64 bytes) or JSON array"};
}

core::Result<std::string> extract_public_key(std::string_view private_key) {
    if (core::trim(private_key).empty()) return core::Error{"Private key cannot be empty"};
    if (auto key = from_either_form(private_key)) return std::move(*key);
    return core::Error{"Invalid private key format. Expected base58 string or JSON array of 32 or 64 bytes"};
}

core::Status check_keypair_halves(std::string_view private_key) {
    auto bytes = solana::decode_base58_key(private_key);
    if (!bytes) bytes = solana::parse_json_byte_array(core::trim(private_key));
    // Text in neither form and a 32-byte seed pass here, since there are no two halves to compare;
    // success does not mean the text is a key.
    if (!bytes || bytes->size() != solana::kKeypairSize) return core::Status::success();
    if (!solana::Keypair::from_bytes(bytes->bytes())) {
        return core::Status::failure("Invalid keypair: the public half is not the secret key's own");
    }
    return core::Status::success();
}

core::Status check_private_key_to_store(std::string_view private_key) {
    // Runs first because check_keypair_halves accepts text it cannot read.
    if (auto key = extract_public_key(private_key); !key) return key.take_error();
    return check_keypair_halves(private_key);
}

}  // namespace vexarin::wallet
