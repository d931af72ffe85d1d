#include "shell/window_sessions.hpp"

#include <sodium.h>

#include <array>

namespace vexarin::shell {

std::string random_token() {
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.pop_back();
    sodium_memzero(bytes.data(), bytes.size());
    return hex;
}

std::string WindowSessions::issue_launch_code(const std::string& window_label) {
    std::string code = random_token();
    std::lock_guard lock(mutex_);
    if (auto old = secrets_.find(window_label); old != secrets_.end()) {
        std::erase_if(codes_, [&](const auto& entry) { return entry.second == old->second; });
    }
    std::string secret = random_token();
    secrets_[window_label] = secret;
    codes_[code] = std::move(secret);
    return code;
}

std::optional<std::string> WindowSessions::redeem(const std::string& code) {
    std::lock_guard lock(mutex_);
    auto it = codes_.find(code);
    if (it == codes_.end()) return std::nullopt;
    std::string secret = std::move(it->second);
    codes_.erase(it);
    return secret;
}

std::optional<std::string> WindowSessions::window_for_secret(const std::string& secret) const {
    std::lock_guard lock(mutex_);
    std::optional<std::string> found;
    for (const auto& [label, known] : secrets_) {
        // Every entry is compared, so the time taken tells nothing.
        if (known.size() == secret.size() && sodium_memcmp(known.data(), secret.data(), known.size()) == 0) {
            found = label;
        }
    }
    return found;
}

}  // namespace vexarin::shell
