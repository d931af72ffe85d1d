#include "shell/csp.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "shell/embedded_assets.hpp"

namespace vexarin::shell {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// Replaces every occurrence of the placeholder with its own nonce and returns
// the nonces in text order.
core::Result<std::vector<std::uint64_t>> insert_nonces(std::string& text, std::string_view placeholder,
                                                       const NonceSource& nonces) {
    std::vector<std::uint64_t> used;
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, from)) {
        const std::optional<std::uint64_t> nonce = nonces();
        if (!nonce) return core::make_error("failed to get random bytes");
        out.append(text, from, at - from);
        out += std::to_string(*nonce);
        used.push_back(*nonce);
        from = at + placeholder.size();
    }
    if (used.empty()) return used;
    out.append(text, from, std::string::npos);
    text = std::move(out);
    return used;
}

void add_sources(CspPolicy& policy, std::string_view name, const std::vector<std::uint64_t>& nonces,
                 const std::vector<std::string_view>& hashes) {
    if (nonces.empty() && hashes.empty()) return;
    CspDirective& directive = policy.directive(name);
    if (std::find(directive.sources.begin(), directive.sources.end(), "'self'") == directive.sources.end()) {
        directive.sources.emplace_back("'self'");
    }
    for (const std::uint64_t nonce : nonces) directive.sources.push_back(fmt::format("'nonce-{}'", nonce));
    for (const std::string_view hash : hashes) directive.sources.emplace_back(hash);
}

}  // namespace

CspPolicy CspPolicy::parse(std::string_view text) {
    CspPolicy policy;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        std::vector<std::string> words = split_words(text.substr(start, end - start));
        if (!words.empty()) {
            CspDirective directive{std::move(words.front()), {}};
            directive.sources.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
            policy.directives.push_back(std::move(directive));
        }
        start = end + 1;
    }
    return policy;
}

const CspDirective* CspPolicy::find(std::string_view name) const {
    for (const CspDirective& d : directives) {
        if (d.name == name) return &d;
    }
    return nullptr;
}

CspDirective& CspPolicy::directive(std::string_view name) {
    for (CspDirective& d : directives) {
        if (d.name == name) return d;
    }
    directives.push_back(CspDirective{std::string(name), {}});
    return directives.back();
}

std::string CspPolicy::render() const {
    std::string out;
    for (const CspDirective& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const std::string& source : d.sources) {
            out += ' ';
            out += source;
        }
    }
    return out;
}

CspPolicy base_policy(const CspContext& context) {
    CspPolicy policy = CspPolicy::parse(kConfiguredPolicy);
    CspDirective& connect = policy.directive("connect-src");
    connect.sources.push_back(fmt::format("ws://127.0.0.1:{}", context.port));
    connect.sources.push_back(fmt::format("ws://localhost:{}", context.port));
    return policy;
}

std::vector<std::string_view> page_script_sources(std::string_view page_key) {
    std::vector<std::string_view> sources;
    for (const std::string_view hash : global_script_hashes()) sources.push_back(hash);
    for (const PageScriptHashes& page : page_script_hashes()) {
        if (page.page != page_key) continue;
        for (std::size_t i = 0; i < page.count && i < std::size(page.hashes); ++i) sources.push_back(page.hashes[i]);
    }
    return sources;
}

std::optional<std::uint64_t> random_nonce() {
    if (sodium_init() < 0) return std::nullopt;
    unsigned char bytes[8];
    randombytes_buf(bytes, sizeof bytes);
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

core::Result<std::string> effective_policy(std::string_view page_key, std::string& html_text,
                                           const CspContext& context, const NonceSource& nonces) {
    // Work on a copy so a failed random source leaves the caller's text alone.
    std::string text = html_text;
    CspPolicy policy = base_policy(context);

    auto script_nonces = insert_nonces(text, kScriptNoncePlaceholder, nonces);
    if (!script_nonces) return script_nonces.take_error();
    add_sources(policy, "script-src", *script_nonces, page_script_sources(page_key));

    auto style_nonces = insert_nonces(text, kStyleNoncePlaceholder, nonces);
    if (!style_nonces) return style_nonces.take_error();
    add_sources(policy, "style-src", *style_nonces, {});

    html_text = std::move(text);
    return policy.render();
}

}  // namespace vexarin::shell
