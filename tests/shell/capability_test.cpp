/*
 * Tests the access rules for commands called by a page: a command passes only if it is in the
 * granted list, comes from the window "main" and is called by one of the application's own pages.
 * is_granted gives the bare answer and check_access the same decision with a refusal text, so the
 * tests run both over the same inputs. A separate check limits which URLs may be handed to the
 * opener.
 */
#include "shell/capability.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace vexarin::shell {
namespace {

TEST(Capability, GrantsTheDefaultSetsGroupByGroup) {
    const auto granted = granted_commands();
    // The total equals the sum of the group counts below, so granting or dropping a command means
    // changing both.
    EXPECT_EQ(granted.size(), 89u);
    EXPECT_EQ(std::set<std::string_view>(granted.begin(), granted.end()).size(), granted.size()) << "duplicates";

    std::map<std::string, int> per_group;
    for (const std::string_view command : granted) {
        ASSERT_TRUE(command.starts_with("plugin:")) << command;
        const std::size_t bar = command.find('|');
        ASSERT_NE(bar, std::string_view::npos) << command;
        // "plugin:" is 7 characters long. In "plugin:event|listen" the bar is at 12, so five
        // characters from position 7 give "event".
        ++per_group[std::string(command.substr(7, bar - 7))];
    }
    const std::map<std::string, int> expected{{"app", 5},   {"event", 4}, {"image", 5},     {"menu", 22},
                                              {"opener", 2}, {"path", 8},  {"resources", 1}, {"shell", 1},
                                              {"tray", 11},  {"webview", 4}, {"window", 26}};
    EXPECT_EQ(per_group, expected);
}

TEST(Capability, OnlyTheMainWindowOfOurOwnPagesIsGranted) {
    // The four the front end actually calls.
    for (const char* used : {"plugin:event|listen", "plugin:event|unlisten", "plugin:shell|open",
                             "plugin:opener|open_url"}) {
        EXPECT_TRUE(is_granted(used, "main")) << used;
    }
    for (const std::string_view command : granted_commands()) {
        EXPECT_TRUE(is_granted(command, "main")) << command;
        EXPECT_TRUE(check_access(command, "main").ok()) << command;
        // Window labels must match exactly: a different case, a trailing space or a longer name is
        // refused, and "*" is not treated as a wildcard.
        for (const char* other : {"splashscreen", "", "Main", "main ", "main2", "*"}) {
            EXPECT_FALSE(is_granted(command, other)) << command << " from " << other;
        }
        // The origin argument defaults to the application's own page; a remote page is refused
        // even with the right window label.
        EXPECT_FALSE(is_granted(command, "main", PageOrigin::Remote)) << command;
        EXPECT_FALSE(check_access(command, "main", PageOrigin::Remote).ok()) << command;
    }
}

// Matching is exact on the whole command, so changed case, a trailing space, a missing prefix or a
// bare group name gets nothing. Knowing a command natively does not grant it.
TEST(Capability, EverythingOutsideTheGrantsIsRefusedEvenForMain) {
    for (const char* command : {
             // notification and clipboard: registered natively, never granted
             "plugin:notification|notify", "plugin:notification|is_permission_granted",
             "plugin:notification|request_permission", "plugin:clipboard-manager|write_text",
             "plugin:clipboard-manager|read_text", "plugin:clipboard-manager|clear",
             // not in the default sets
             "plugin:window|close", "plugin:window|set_size", "plugin:shell|execute", "plugin:shell|spawn",
             "plugin:opener|open_path", "plugin:webview|create_webview_window",
             // near misses of granted names
             "plugin:event|listen ", "plugin:event|Listen", "plugin:Event|listen", "event|listen",
             "plugin:event|", "plugin:", "", "plugin:app|app_version"}) {
        EXPECT_FALSE(is_granted(command, "main")) << command;
        const auto access = check_access(command, "main");
        ASSERT_FALSE(access.ok()) << command;
        // From the main window, the refusal is the general text for an ungranted command, not the
        // one about windows.
        EXPECT_EQ(access.error(), refusal_text(command));
    }
}

// The wording depends on which rule failed: the command is granted to nobody, the window is wrong,
// or the page is remote. The last two use a granted command so that only the window or the origin
// can be the cause.
TEST(Capability, RefusalTexts) {
    EXPECT_EQ(refusal_text("plugin:notification|notify"),
              "plugin:notification|notify not allowed. Permissions associated with this command: none");
    EXPECT_EQ(check_access("plugin:event|listen", "splashscreen").error(),
              "plugin:event|listen not allowed on window \"splashscreen\", allowed windows: main");
    EXPECT_EQ(check_access("plugin:event|listen", "main", PageOrigin::Remote).error(),
              "plugin:event|listen not allowed for a page that is not the application's own");
}

TEST(Capability, OpenerUrlScope) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // The scheme is compared without regard to case and must start the string, so a leading space
    // fails. http and https need the full "://", while mailto and tel need only the colon:
    // "https:example.com" is refused but "tel:+15551234" passes.
    const Case cases[] = {
        {"https://x.com/vexarin", true},
        {"http://example.com", true},
        {"HTTPS://EXAMPLE.COM/Path", true},
        {"Http://example.com", true},
        {"mailto:someone@example.com", true},
        {"MAILTO:someone@example.com", true},
        {"tel:+15551234", true},
        {"https://", true},  // the pattern's "*" also matches nothing
        {"https:example.com", false},
        {"http:/example.com", false},
        {"https//example.com", false},
        {"httpx://example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<script>x</script>", false},
        {"ftp://example.com", false},
        {"vscode://open", false},
        {" https://example.com", false},
        {"/relative/path", false},
        {"example.com", false},
        {"", false},
        {"tel", false},
    };
    for (const Case& c : cases) EXPECT_EQ(opener_url_allowed(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace vexarin::shell
