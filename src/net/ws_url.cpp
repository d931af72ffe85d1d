// Reading ws:// and wss:// URLs, and which hosts count as loopback.
#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/number_text.hpp"
#include "net/websocket_client.hpp"

namespace vexarin::net {
namespace {

using core::Result;

// The unsigned char parameter matters: std::tolower is undefined for negative values, which a
// plain char above 0x7f can be.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Letters, digits and the unreserved marks of a registered name.
bool is_name_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~';
}

Result<WsUrl> refuse(std::string why) { return Result<WsUrl>::failure(std::move(why)); }

}  // namespace

Result<WsUrl> parse_ws_url(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return refuse("missing scheme (ws:// or wss:// expected)");
    const std::string scheme = lower(url.substr(0, scheme_end));
    WsUrl out;
    if (scheme == "wss") {
        out.secure = true;
    } else if (scheme != "ws") {
        return refuse(fmt::format("unsupported scheme \"{}\" (ws or wss expected)", scheme));
    }
    std::string_view rest = url.substr(scheme_end + 3);
    if (rest.find('#') != std::string_view::npos) return refuse("a websocket URL has no fragment");

    // Without a path or query this is npos, which makes the authority the whole rest and leaves
    // the target empty.
    const auto authority_end = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, authority_end);
    std::string_view target = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    // Only the authority is searched, so an '@' in the path or query is accepted.
    if (authority.find('@') != std::string_view::npos) return refuse("user information is not supported");

    std::string_view host;
    std::string_view port_text;
    bool port_given = false;
    // Brackets keep the colons of an IPv6 address apart from the port's colon. In "[::1]:9000" the
    // closing bracket is at index 4, so the host becomes "::1" without brackets and the port text
    // "9000".
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return refuse("unterminated IPv6 address");
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return refuse("invalid host");
            port_given = true;
            port_text = after.substr(1);
        }
        boost::system::error_code ec;
        (void)boost::asio::ip::make_address_v6(std::string(host), ec);
        if (ec) return refuse("invalid IPv6 address");
    } else {
        // The first colon ends the host. An unbracketed "::1" therefore leaves an empty host and
        // is refused below.
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            port_given = true;
            port_text = authority.substr(colon + 1);
        }
        if (!std::all_of(host.begin(), host.end(), is_name_char)) return refuse("invalid host");
    }
    if (host.empty()) return refuse("empty host");
    out.host = std::string(host);

    if (port_given) {
        // The digit check stands beside the parse so that no other notation parse_u64 might take
        // gets through. The upper bound makes the cast to 16 bits lossless.
        const auto port = core::parse_u64(port_text);
        if (!port || *port == 0 || *port > 65535 ||
            !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return refuse("invalid port number");
        }
        out.port = static_cast<std::uint16_t>(*port);
    } else {
        out.port = out.secure ? 443 : 80;
    }

    if (target.empty()) {
        out.target = "/";
    } else if (target.front() == '?') {
        out.target = "/" + std::string(target);
    } else {
        out.target = std::string(target);
    }
    // Spaces and control characters, line breaks among them, would corrupt the HTTP request line
    // that carries the target. Bytes from 0x80 up pass; the unsigned cast keeps them from
    // comparing as negative numbers.
    for (const char c : out.target) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return refuse("invalid character in the path");
    }
    return out;
}

bool is_loopback_host(std::string_view host) {
    if (lower(host) == "localhost") return true;
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(std::string(host), ec);
    return !ec && address.is_loopback();
}

}  // namespace vexarin::net
