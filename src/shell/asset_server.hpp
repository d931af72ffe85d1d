// Serving the embedded front end by request path: lookup with the fallbacks
// of a single-page application, decompression, and the per-response content
// security policy of HTML pages. The table is immutable and every request
// decompresses its own copy, so all of this is safe from any thread.
//
// Only table keys can ever be served: a request path selects an entry or
// falls back to index.html, it is never joined to a file-system path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "shell/csp.hpp"
#include "shell/embedded_assets.hpp"

namespace vexarin::shell {

// The page every unknown path falls back to.
inline constexpr std::string_view kIndexPage = "/index.html";

struct ServedAsset {
    std::string key;  // the table key that answered, "/index.html"
    std::string body;
    std::string content_type;
    // The Content-Security-Policy header value; HTML pages only.
    std::optional<std::string> content_security_policy;
};

// Exact match on the full key ("/index.html"), or nullptr.
const EmbeddedAsset* find_asset(std::string_view key);

// The entry's bytes in full; fails when the stream is corrupt or its length
// differs from the recorded served size.
core::Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// Percent-decodes a request path ("%2D" -> "-"; a "%" not followed by two hex
// digits stays as it is); byte sequences that are not UTF-8 become U+FFFD.
std::string decode_request_path(std::string_view path);

// The entry a request path selects. The query string is ignored; one trailing
// "/" is dropped; then "/p", "/p.html", "/p/index.html", else index.html.
// Null only when the table has no index.html.
const EmbeddedAsset* resolve_request_path(std::string_view path);

// The response for a request path: body, content type and, for HTML, the
// effective policy, with fresh nonces written into the served text.
core::Result<ServedAsset> serve_asset(std::string_view path, const CspContext& context);

}  // namespace vexarin::shell
