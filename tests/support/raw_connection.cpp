/*
 * Wraps one blocking loopback TCP socket, where `fd_` of -1 means there is no connection. Reading
 * waits in poll against a fixed deadline and remembers in `peer_closed_` that the peer has ended,
 * so later calls return at once.
 */
#include "support/raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vexarin::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as no limit at all.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

RawConnection::RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) close();
}

RawConnection::~RawConnection() { close(); }

// The source gives up the descriptor, so its destructor does not close the socket under the new
// owner.
RawConnection::RawConnection(RawConnection&& other) noexcept : fd_(other.fd_), peer_closed_(other.peer_closed_) {
    other.fd_ = -1;
}

void RawConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty() && fd_ >= 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would end the test process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return bytes.empty();
}

std::string RawConnection::read_until_closed(std::chrono::milliseconds limit) {
    std::string got;
    // Fixed once, so neither a peer that keeps trickling bytes nor repeated signals push the end
    // of the wait back.
    const auto deadline = Clock::now() + limit;
    char chunk[8192];
    while (fd_ >= 0 && !peer_closed_) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        // An orderly end (0) and an error such as a reset both count as closed by the peer.
        if (n <= 0) {
            peer_closed_ = true;
            break;
        }
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

bool RawConnection::closed_within(std::chrono::milliseconds limit) {
    (void)read_until_closed(limit);
    // Closing our own side does not set this flag, so after close() or a failed connect the answer
    // is false unless the peer had ended before.
    return peer_closed_;
}

}  // namespace vexarin::testing
