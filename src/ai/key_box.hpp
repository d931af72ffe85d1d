// The seal of the stored provider keys: libsodium's secretbox (XSalsa20-
// Poly1305) under a random 32-byte key kept in the file ai_keys.key (0600) of
// the configuration directory, made on first use. The database row then holds
// only the sealed text, so a copy of the database alone reveals no key.
//
//   auto sealed = ai::seal_key(dir, "sk-...");     // "sealed:v1:" + base64(nonce ‖ box)
//   auto plain  = ai::open_key(dir, *sealed);
//
// Errors never carry key material: "the key file cannot be read: {reason}",
// "the stored key was altered or sealed under another key file", ...
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "wallet/wipe.hpp"

namespace vexarin::ai {

inline constexpr const char* kKeyFileName = "ai_keys.key";
inline constexpr std::string_view kSealedPrefix = "sealed:v1:";

core::Result<std::string> seal_key(const std::filesystem::path& config_dir, std::string_view plain);
core::Result<std::string> open_key(const std::filesystem::path& config_dir, std::string_view sealed);

// Overwrites the text's whole buffer before it is dropped.
using wallet::wipe;

}  // namespace vexarin::ai
