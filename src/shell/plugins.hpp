// The framework's plugins: opening URLs and paths with the system handler
// (opener, shell), desktop notifications, and the clipboard. The page reaches
// the first two through "plugin:opener|open_url" and "plugin:shell|open"; the
// capability decides which window may.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.hpp"
#include "core/result.hpp"

namespace vexarin::shell {

// The plugins in registration order, by name.
const std::vector<std::string>& plugin_names();

// A plugin command the server answers itself (beside the router's table),
// with the argument keys it reads.
struct ServedPluginCommand {
    std::string_view name;
    std::span<const std::string_view> keys;
};

// "plugin:event|emit" (answered by the server), "plugin:opener|open_url" and
// "plugin:shell|open" (run_plugin_command below), in that order.
std::span<const ServedPluginCommand> served_plugin_commands();

// Starts `xdg-open <target>` (the target as one argument, no shell) and does
// not wait for it. Every child gets child_environment(), not ours.
core::Status open_with_system_handler(const std::string& target);

// The variables a started program receives: the session's (PATH, HOME,
// DISPLAY, XDG_*, locale, D-Bus …), never the RPC URLs or any other setting
// copied into this process's environment.
std::vector<std::string> child_environment();

// A log line, and a desktop notification where notify-send exists.
void notify(const std::string& title, const std::string& body);

// Runs one plugin command the capability has granted ("plugin:opener|open_url"
// with {"url": …}, "plugin:shell|open" with {"path": …}). The reply is the
// command's JSON text (null) or its error.
core::Result<std::string> run_plugin_command(std::string_view command, const core::Json& args);

// Which program opens things; tests point it at a recorder.
void set_system_opener_for_tests(std::string program);

}  // namespace vexarin::shell
