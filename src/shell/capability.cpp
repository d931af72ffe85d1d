/*
 * Decides by fixed tables whether a page may invoke a framework or plugin command, and whether the
 * opener may take a URL. A command must pass three tests together: its exact name is in the grant
 * table, the window is the capability's window, and the page is the application's own. is_granted
 * gives the bare answer and check_access the same answer with a reason, so a change to the
 * conditions belongs in both. The tables are compile-time constants, and no call leaves state
 * behind for the next.
 */
#include "shell/capability.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace vexarin::shell {
namespace {

// The default permission sets of the framework's core groups, the opener and
// the shell plugin, as wire names. Most come with the sets; the front end uses
// event listen/unlisten, shell open and opener open_url.
constexpr std::array<std::string_view, 89> kGranted{
    // app (5)
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|version",
    "plugin:app|framework_version",
    // event (4)
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // image (5)
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size",
    // menu (22)
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    // opener (2)
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
    // path (8)
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    // resources (1)
    "plugin:resources|close",
    // shell (1)
    "plugin:shell|open",
    // tray (11)
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    // webview (4)
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // window (26)
    "plugin:window|available_monitors", "plugin:window|current_monitor", "plugin:window|cursor_position",
    "plugin:window|get_all_windows", "plugin:window|inner_position", "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top", "plugin:window|is_closable",
    "plugin:window|is_decorated", "plugin:window|is_enabled", "plugin:window|is_focused",
    "plugin:window|is_fullscreen", "plugin:window|is_maximizable", "plugin:window|is_maximized",
    "plugin:window|is_minimizable", "plugin:window|is_minimized", "plugin:window|is_resizable",
    "plugin:window|is_visible", "plugin:window|monitor_from_point", "plugin:window|outer_position",
    "plugin:window|outer_size", "plugin:window|primary_monitor", "plugin:window|scale_factor",
    "plugin:window|theme", "plugin:window|title",
};

// The opener's scope patterns, each "<scheme>:" followed by anything.
constexpr std::array<std::string_view, 4> kOpenerSchemes{"mailto:", "tel:", "http://", "https://"};

// The whole name must match, case included; there are no patterns. Keep the array's declared size
// equal to its number of entries: with too few, the rest would be empty names, and an empty
// command would count as granted.
bool in_grants(std::string_view command) {
    return std::find(kGranted.begin(), kGranted.end(), command) != kGranted.end();
}

// Folds ASCII letters only and ignores the locale; other bytes pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

// The view points at static storage, so callers may keep it.
std::span<const std::string_view> granted_commands() { return kGranted; }

// Assumes the application's own page. A caller that may be serving a remote page has to pass the
// origin, or the origin test has no effect.
bool is_granted(std::string_view command, std::string_view window_label) {
    return is_granted(command, window_label, PageOrigin::Own);
}

bool is_granted(std::string_view command, std::string_view window_label, PageOrigin origin) {
    return origin == PageOrigin::Own && window_label == kCapabilityWindow && in_grants(command);
}

// "plugin:fs|read" gives "plugin:fs|read not allowed. Permissions associated with this command:
// none".
std::string refusal_text(std::string_view command) {
    return fmt::format("{} not allowed. Permissions associated with this command: none", command);
}

// The tests run one by one so that the text names the first that failed. An ungranted command from
// another window therefore gets the "none" text, and a granted one from a remote page in another
// window gets the window text. The origin text appears only when both earlier tests have passed.
core::Status check_access(std::string_view command, std::string_view window_label, PageOrigin origin) {
    if (!in_grants(command)) return core::Status::failure(refusal_text(command));
    if (window_label != kCapabilityWindow) {
        return core::Status::failure(fmt::format("{} not allowed on window \"{}\", allowed windows: {}", command,
                                                 window_label, kCapabilityWindow));
    }
    if (origin != PageOrigin::Own) {
        return core::Status::failure(
            fmt::format("{} not allowed for a page that is not the application's own", command));
    }
    return core::Status::success();
}

// Only the start of the text is compared and the URL is not parsed, so a bare "mailto:" passes,
// while "http:/a" or a leading space is refused.
bool opener_url_allowed(std::string_view url) {
    return std::any_of(kOpenerSchemes.begin(), kOpenerSchemes.end(),
                       [url](std::string_view scheme) { return starts_with_ignoring_case(url, scheme); });
}

}  // namespace vexarin::shell
