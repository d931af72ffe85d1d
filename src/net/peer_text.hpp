// A peer's own words in one of our error texts. A provider may answer an
// error with a body of any size (up to the client's body cap), and error
// texts travel on into command answers, events and log lines: only the
// beginning of what it said is kept.
//
//   return core::Error{"RPC error: " + net::peer_text(body)};
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexarin::net {

// At most this many bytes of a peer's text enter an error text.
inline constexpr std::size_t kPeerTextMaxBytes = 300;

// The text whole when it is short enough; otherwise its first
// kPeerTextMaxBytes bytes, cut back to a whole UTF-8 character, followed by
// "…(+N bytes)", N the bytes left out.
std::string peer_text(std::string_view text);

}  // namespace vexarin::net
