// The front end carried inside the program: every built file, Brotli-
// compressed, with its content type, plus the SHA-256 script hashes the
// content security policy needs. The table is generated at build time.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vexarin::shell {

struct EmbeddedAsset {
    std::string_view path;          // absolute, "/index.html"
    std::string_view content_type;
    const unsigned char* data;      // Brotli stream of the file's exact bytes
    std::size_t stored_size;
    std::size_t served_size;        // size after decompression
};

// The hashes of the text inside each <script> element of one page.
struct PageScriptHashes {
    std::string_view page;
    std::string_view hashes[8];
    std::size_t count;
};

std::span<const EmbeddedAsset> embedded_assets();
// One per script file of the build, as CSP sources: 'sha256-…'.
std::span<const std::string_view> global_script_hashes();
std::span<const PageScriptHashes> page_script_hashes();

}  // namespace vexarin::shell
