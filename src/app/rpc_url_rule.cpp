#include "app/rpc_url_rule.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "net/websocket_client.hpp"

namespace vexarin::app {
namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Letters, digits and the unreserved marks of a registered name.
bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

bool is_v6_char(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.'; }

bool valid_port(std::string_view port) {
    if (!all_digits(port) || port.size() > 5) return false;
    int value = 0;
    for (const char c : port) value = value * 10 + (c - '0');
    return value >= 1 && value <= 65535;
}

}  // namespace

std::optional<std::string> rpc_url_problem(std::string_view label, std::string_view url) {
    const std::string scheme_problem = fmt::format(
        "{} RPC URL must start with https:// (http:// only for a loopback host: localhost, 127.0.0.0/8 or [::1])",
        label);
    const std::string address_problem = fmt::format("{} RPC URL is not a valid address", label);

    const bool secure = url.starts_with(kHttps);
    if (!secure && !url.starts_with(kHttp)) return scheme_problem;
    if (std::any_of(url.begin(), url.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte == 0x7f;
        })) {
        return address_problem;
    }
    const std::string_view rest = url.substr(secure ? kHttps.size() : kHttp.size());
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return address_problem;

    std::string_view host;
    std::string_view port;
    bool bracketed = false;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return address_problem;
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return address_problem;
            port = after.substr(1);
            if (!valid_port(port)) return address_problem;
        }
        bracketed = true;
        if (host.find(':') == std::string_view::npos || !std::all_of(host.begin(), host.end(), is_v6_char)) {
            return address_problem;
        }
    } else {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos && !valid_port(authority.substr(colon + 1))) return address_problem;
        if (host.empty() || !std::all_of(host.begin(), host.end(), is_name_char)) return address_problem;
    }

    if (secure) return std::nullopt;
    // A bracketed host only as the page writes it; a plain one is localhost or
    // a dotted 127.x.y.z (no leading zeros), the address reader's own rule.
    const bool loopback = bracketed ? host == "::1" : net::is_loopback_host(host);
    if (!loopback) return scheme_problem;
    return std::nullopt;
}

}  // namespace vexarin::app
