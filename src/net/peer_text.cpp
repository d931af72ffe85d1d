#include "net/peer_text.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace vexarin::net {

std::string peer_text(std::string_view text) {
    if (text.size() <= kPeerTextMaxBytes) return std::string(text);
    const std::string_view kept = core::truncate_utf8(text, kPeerTextMaxBytes);
    return fmt::format("{}…(+{} bytes)", kept, text.size() - kept.size());
}

std::string without_secret(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
        text.replace(at, secret.size(), kSecretMark);
        at += kSecretMark.size();
    }
    return text;
}

std::string without_secrets(std::string text, std::span<const std::string> secrets) {
    for (const std::string& secret : secrets) text = without_secret(std::move(text), secret);
    return text;
}

std::vector<std::string> url_secrets(std::string_view url) {
    std::vector<std::string> parts;
    auto add = [&](std::string_view part) {
        if (part.size() >= kUrlSecretMinBytes) parts.emplace_back(part);
    };
    // Each piece of `text` between two separators.
    auto split = [&](std::string_view text, char separator, auto&& each) {
        while (!text.empty()) {
            const auto end = text.find(separator);
            each(text.substr(0, end));
            text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        }
    };
    const auto scheme_end = url.find("://");
    std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find('#'));
    const auto authority_end = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, authority_end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user_info = authority.substr(0, at);
        add(user_info);
        split(user_info, ':', add);
    }
    if (authority_end == std::string_view::npos) return parts;
    rest.remove_prefix(authority_end);
    const auto query_start = rest.find('?');
    split(rest.substr(0, query_start), '/', add);
    if (query_start != std::string_view::npos) {
        split(rest.substr(query_start + 1), '&', [&](std::string_view pair) {
            const auto eq = pair.find('=');
            add(eq == std::string_view::npos ? pair : pair.substr(eq + 1));
        });
    }
    return parts;
}

}  // namespace vexarin::net
