/*
 * Builds the fixed failure texts by plain formatting; the two detail functions supply the last
 * part of invalid_args_text, so the command and key appear twice in the finished message.
 */
#include "shell/command.hpp"

#include <fmt/format.h>

namespace vexarin::shell {

std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

// For "open" and "id" this gives "command open missing required key id".
std::string missing_key_detail(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_detail(std::string_view command, std::string_view key) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

}  // namespace vexarin::shell
