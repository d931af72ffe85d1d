// One command call as the transport hands it to the router, its answer, and
// the fixed failure texts every command shares.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "shell/app_handle.hpp"

namespace vexarin::shell {

struct CommandRequest {
    std::string command;
    // Normally a JSON object; keys the command does not take are ignored.
    core::Json args = core::Json::object();
    // The call carried a raw bytes body instead of JSON: no keyed parameter can be taken.
    bool bytes_payload = false;
    // The calling window; the router itself never reads it.
    std::string window_label;
    // Set by the router for a command that carries secrets (see
    // CommandRouter::mark_secret): the arguments, the parameters taken from
    // them and the value the body returned are wiped once the answer is made.
    bool carries_secrets = false;
    // The calling application: supplies AppHandle and managed-state
    // parameters, and the executor of asynchronous commands.
    std::shared_ptr<AppHandle> app;
};

// ok: `text` is the result as JSON text. Failure: `text` is the error text,
// which the transport wraps as a JSON string.
struct CommandReply {
    bool ok = false;
    std::string text;

    bool operator==(const CommandReply&) const = default;
};

// Called exactly once for every request the router reports as handled.
using CommandAnswer = std::function<void(CommandReply)>;

// What the transport answers for a name the router does not know.
std::string not_found_text(std::string_view command);

// "invalid args `{key}` for command `{command}`: {detail}".
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail);
// The {detail} for a required key that is missing.
std::string missing_key_detail(std::string_view command, std::string_view key);
// The {detail} for a call that carried a raw bytes payload.
std::string bytes_payload_detail(std::string_view command, std::string_view key);

}  // namespace vexarin::shell
