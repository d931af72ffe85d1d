// The capability: which framework and plugin commands ("plugin:<group>|<command>")
// the front end may invoke, from which window, and which URLs the opener may
// open. The program's own commands (the router's table) are not governed here.
//
// Grants: the default sets of the core groups, of the opener and of the shell
// plugin, to the window labelled "main" and to the application's own pages
// only. Nothing of the notification and clipboard plugins is granted: the
// native side uses them, the front end never does.
//
// Refusal texts (check_access):
//   not granted at all:  "<command> not allowed. Permissions associated with this command: none"
//   another window:      "<command> not allowed on window \"<label>\", allowed windows: main"
//   a remote page:       "<command> not allowed for a page that is not the application's own"
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vexarin::shell {

// The only window the capability applies to.
inline constexpr std::string_view kCapabilityWindow = "main";

// Where the invoking page came from.
enum class PageOrigin { Own, Remote };

// Every granted command as the front end names it on the wire, by group.
std::span<const std::string_view> granted_commands();

// Granted for this window, for a page of the application's own origin.
bool is_granted(std::string_view command, std::string_view window_label);
bool is_granted(std::string_view command, std::string_view window_label, PageOrigin origin);

// The refusal text of a command that no capability grants; also the text for
// a caller that knows only the command.
std::string refusal_text(std::string_view command);

// Success when granted, else the refusal text above. The command must not run.
core::Status check_access(std::string_view command, std::string_view window_label,
                          PageOrigin origin = PageOrigin::Own);

// The opener's URL scope: "mailto:*", "tel:*", "http://*", "https://*", the
// scheme matched without regard to case. Anything else (file:, javascript:,
// custom schemes, relative paths) is refused.
bool opener_url_allowed(std::string_view url);

}  // namespace vexarin::shell
