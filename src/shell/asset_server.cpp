/*
 * Turns a request path into a finished response: the path is resolved to a table entry, the entry
 * is decompressed into a string of its own, and an HTML body then gets its policy. An unknown path
 * is not an error, because resolution ends at the index page; a request fails when the table lacks
 * that page, when a stream does not match its record, or when the policy step fails. Entries
 * travel between the steps as pointers into the embedded table, with null meaning no match.
 */
#include "shell/asset_server.hpp"

#include <brotli/decode.h>

#include <memory>

#include "core/log.hpp"
#include "core/text.hpp"

namespace vexarin::shell {
namespace {

const core::Logger LOG{"vexarin::shell::asset_server"};

// The -1 lets decode_request_path tell a real escape from a literal "%".
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Invalid UTF-8 replaced by U+FFFD, one replacement per maximal invalid
// subpart (the rule browsers use when decoding).
std::string utf8_lossy(std::string_view in) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto lead = static_cast<unsigned char>(in[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t need = 0;
        // These bounds hold for the second byte only; later ones take 80..BF. E0 and F0 raise the
        // lower bound to shut out overlong forms such as E0 80 80.
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead == 0xE0) {
            need = 2, lower = 0xA0;
        } else if (lead == 0xED) {
            need = 2, upper = 0x9F;  // no UTF-16 surrogates
        } else if (lead >= 0xE1 && lead <= 0xEF) {
            need = 2;
        } else if (lead == 0xF0) {
            need = 3, lower = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            need = 3;
        } else if (lead == 0xF4) {
            need = 3, upper = 0x8F;  // nothing above U+10FFFF
        } else {
            // Stray continuation bytes, C0, C1 and F5..FF can begin no valid sequence, so each is
            // replaced on its own.
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (std::size_t k = 0; k < need; ++k, ++j) {
            const unsigned char lo = k == 0 ? lower : 0x80;
            const unsigned char hi = k == 0 ? upper : 0xBF;
            if (j >= in.size() || static_cast<unsigned char>(in[j]) < lo || static_cast<unsigned char>(in[j]) > hi) {
                complete = false;
                break;
            }
        }
        if (complete) {
            out.append(in.substr(i, j - i));
        } else {
            out += kReplacement;  // the offending byte starts the next round
        }
        // After a failure j is at the offending byte or the end, and at least i + 1, so the loop
        // advances: E2 82 41 gives one U+FFFD, then "A".
        i = j;
    }
    return out;
}

}  // namespace

const EmbeddedAsset* find_asset(std::string_view key) {
    for (const EmbeddedAsset& asset : embedded_assets()) {
        if (asset.path == key) return &asset;
    }
    return nullptr;
}

core::Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return core::make_error("out of memory creating the Brotli decoder");

    // One byte of room beyond the recorded size, so a longer stream shows.
    std::string out(asset.served_size + 1, '\0');
    std::size_t available_in = asset.stored_size;
    const std::uint8_t* next_in = asset.data;
    std::size_t available_out = out.size();
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                     &available_out, &next_out, nullptr);
    const std::size_t produced = out.size() - available_out;
    // A truncated stream fails the first test, bytes left after the stream's end the second, and a
    // shorter or one-byte-longer result the third.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || produced != asset.served_size) {
        return core::make_error(fmt::format("embedded asset {} is corrupt", asset.path));
    }
    out.resize(produced);
    return out;
}

std::string decode_request_path(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
            // "%4a" gives 4 * 16 + 10 = 74, "J". Output is not scanned again, so "%252F" becomes
            // "%2F" and not "/".
            bytes.push_back(static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2])));
            i += 2;
        } else {
            bytes.push_back(path[i]);
        }
    }
    // Repair waits until all bytes are decoded, since one character may span several escapes:
    // "%C3%A9" is a single letter.
    return utf8_lossy(bytes);
}

const EmbeddedAsset* resolve_request_path(std::string_view path) {
    // Query and trailing slash are cut before decoding, so an escaped "%3F" or a final "%2F"
    // remains part of the name.
    path = path.substr(0, path.find('?'));
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = decode_request_path(path);
    if (decoded.empty()) {
        decoded = "index.html";
    } else if (decoded.front() == '/') {
        decoded.erase(0, 1);
    }
    const std::string base = "/" + decoded;
    // The first hit wins: "/docs" tries "/docs", "/docs.html", then "/docs/index.html".
    for (const std::string& key : {base, base + ".html", base + "/index.html"}) {
        if (const EmbeddedAsset* asset = find_asset(key)) return asset;
    }
    return find_asset(kIndexPage);
}

core::Result<ServedAsset> serve_asset(std::string_view path, const CspContext& context) {
    const EmbeddedAsset* asset = resolve_request_path(path);
    if (asset == nullptr) {
        LOG.error("asset not found: {}", core::log_text(path));
        return core::make_error(fmt::format("asset not found: {}", path));
    }
    auto bytes = decompress_asset(*asset);
    if (!bytes) return bytes.take_error();

    ServedAsset served{std::string(asset->path), std::move(bytes).value(), std::string(asset->content_type), {}};
    // The test looks at the entry found, not the request, so an unknown path answered with the
    // index page gets a policy too. The text is repaired first, so that the policy is worked out
    // on the text being served.
    if (asset->path.ends_with(".html")) {
        served.body = utf8_lossy(served.body);
        auto policy = effective_policy(asset->path, served.body, context);
        if (!policy) return policy.take_error();
        served.content_security_policy = std::move(policy).value();
    }
    return served;
}

}  // namespace vexarin::shell
