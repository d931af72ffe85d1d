// The content security policy of the application's pages: the configured
// policy, and the effective policy of one HTML response (script hashes of the
// build, fresh nonces written into the page, the loopback WebSocket of the
// IPC server).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vexarin::shell {

// The policy as configured, used for development and production alike.
inline constexpr std::string_view kConfiguredPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: https:; connect-src 'self' wss: https:;";

// A page writes these as the value of a nonce attribute; each occurrence is
// replaced by its own fresh nonce when the page is served.
inline constexpr std::string_view kScriptNoncePlaceholder = "{{VEXARIN_SCRIPT_NONCE}}";
inline constexpr std::string_view kStyleNoncePlaceholder = "{{VEXARIN_STYLE_NONCE}}";

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

struct CspPolicy {
    std::vector<CspDirective> directives;  // in the order of the text

    // Directives split on ";", sources on white space; empty directives dropped.
    static CspPolicy parse(std::string_view text);

    const CspDirective* find(std::string_view name) const;
    // The named directive, appended with no sources when absent.
    CspDirective& directive(std::string_view name);

    // "name src src; name src", nothing after the last directive.
    std::string render() const;
};

// What the policy needs to know of the server that serves the pages.
struct CspContext {
    std::uint16_t port;  // the IPC server's loopback port
};

// The configured policy plus the IPC server's event WebSocket in connect-src
// (ws://127.0.0.1:<port> and ws://localhost:<port>): not every web view
// counts a ws: URL of its own origin as 'self'.
CspPolicy base_policy(const CspContext& context);

// The script hashes of one page as CSP sources: every script file of the
// build first, then the hashes of the page's own <script> elements.
std::vector<std::string_view> page_script_sources(std::string_view page_key);

// A nonce, or nothing when the random source failed.
using NonceSource = std::function<std::optional<std::uint64_t>()>;

// 8 bytes of the system's secure random source read as one number.
std::optional<std::uint64_t> random_nonce();

// The Content-Security-Policy value of one HTML response. Replaces every
// nonce placeholder in html_text with a fresh nonce and lists the nonces and
// the page's script hashes in script-src / style-src (after 'self'). With
// hashes listed, browsers ignore 'unsafe-inline' for scripts: only the
// build's own inline scripts run. On failure ("failed to get random bytes")
// html_text is left unchanged.
core::Result<std::string> effective_policy(std::string_view page_key, std::string& html_text,
                                           const CspContext& context, const NonceSource& nonces = random_nonce);

}  // namespace vexarin::shell
