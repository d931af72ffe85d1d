// A peer's own words in one of our error texts. A provider may answer an
// error with a body of any size (up to the client's body cap), and error
// texts travel on into command answers, events and log lines: only the
// beginning of what it said is kept. Nor may it bring back the agent's own
// key: a service that quotes the request (its error page, an echo of the key
// header, the URL) has the key cut out of its words by the client that holds
// the key, before anything reads them.
//
//   return core::Error{"RPC error: " + net::peer_text(body)};
//   response.body = net::without_secret(std::move(response.body), api_key);
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexarin::net {

// At most this many bytes of a peer's text enter an error text.
inline constexpr std::size_t kPeerTextMaxBytes = 300;

// The text whole when it is short enough; otherwise its first
// kPeerTextMaxBytes bytes, cut back to a whole UTF-8 character, followed by
// "…(+N bytes)", N the bytes left out.
std::string peer_text(std::string_view text);

// What stands in the place of a secret cut out of a peer's text.
inline constexpr std::string_view kSecretMark = "[key]";

// The text with every occurrence of `secret` replaced by kSecretMark
// (nothing is replaced for an empty secret).
std::string without_secret(std::string text, std::string_view secret);
std::string without_secrets(std::string text, std::span<const std::string> secrets);

// The parts of a URL that may hold its key, as a provider could quote them
// back: everything but the scheme and the host (the user information, each
// path segment, each query value), each part of at least
// kUrlSecretMinBytes bytes. Shorter parts (a version, a format) are no key,
// and cutting them out would make a text unreadable.
inline constexpr std::size_t kUrlSecretMinBytes = 8;
std::vector<std::string> url_secrets(std::string_view url);

}  // namespace vexarin::net
