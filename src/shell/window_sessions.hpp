// Access to the agent's loopback server: each window gets a fresh random
// secret, handed to its page through a one-time launch code in the URL
// fragment (never on a command line, never in a log). The page trades the code
// for the secret once; every command and the event socket carry the secret.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vexarin::shell {

class WindowSessions {
public:
    // A new secret for the window (replacing its earlier one) and the one-time
    // code that leads to it.
    std::string issue_launch_code(const std::string& window_label);

    // The secret for a code, once; nothing for an unknown or used code.
    std::optional<std::string> redeem(const std::string& code);

    // The window a secret belongs to; compared in constant time.
    std::optional<std::string> window_for_secret(const std::string& secret) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> codes_;    // launch code -> secret
    std::map<std::string, std::string> secrets_;  // window label -> secret
};

// 32 bytes from the system's secure random source, as 64 hex digits.
std::string random_token();

}  // namespace vexarin::shell
