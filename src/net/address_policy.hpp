// Which resolved addresses a request to an outside URL may reach: only
// public unicast ones, so a link in a document cannot point the agent at the
// machine itself or at the local network.
#pragma once

#include <sys/socket.h>

#include <string_view>

namespace vexarin::net {

// False for loopback, private, shared (CGNAT), link-local, unspecified,
// multicast, broadcast and reserved IPv4 addresses, and for the IPv6
// equivalents (including IPv4-mapped and NAT64 forms of such addresses).
// Anything that is neither IPv4 nor IPv6 is refused too.
bool is_public_address(const sockaddr* address);

// The same for an address written as text ("10.0.0.1", "::1"); false when
// the text is no IP address.
bool is_public_address_text(std::string_view text);

}  // namespace vexarin::net
