#include "support/ntp_fake.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace vexarin::testing {
namespace {

constexpr std::size_t kPacket = 48;

int bound_udp_socket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        ::close(fd);
        throw std::system_error(e, std::generic_category(), "bind");
    }
    return fd;
}

std::uint16_t port_of(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

void put_u32(unsigned char* at, std::uint32_t v) {
    at[0] = static_cast<unsigned char>(v >> 24);
    at[1] = static_cast<unsigned char>(v >> 16);
    at[2] = static_cast<unsigned char>(v >> 8);
    at[3] = static_cast<unsigned char>(v);
}

}  // namespace

struct NtpFake::Impl {
    int socket = -1;
    int other_socket = -1;  // the wrong origin
    int stop_pipe[2] = {-1, -1};
    std::uint16_t port = 0;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Mode mode = Mode::Honest;
    bool then_honest = false;
    std::uint32_t honest_seconds = 0;
    std::uint32_t seconds = 0;
    std::size_t malformed_length = 47;
    std::vector<std::vector<unsigned char>> requests;
    std::vector<std::pair<std::vector<unsigned char>, sockaddr_in>> held;
    std::size_t sent = 0;

    Impl() {
        socket = bound_udp_socket();
        other_socket = bound_udp_socket();
        port = port_of(socket);
        if (::pipe2(stop_pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
        thread = std::thread([this] { serve(); });
    }

    ~Impl() {
        const char byte = 1;
        (void)!::write(stop_pipe[1], &byte, 1);
        if (thread.joinable()) thread.join();
        ::close(socket);
        ::close(other_socket);
        ::close(stop_pipe[0]);
        ::close(stop_pipe[1]);
    }

    static std::vector<unsigned char> answer(const unsigned char* request, std::size_t request_len,
                                             std::uint32_t secs) {
        std::vector<unsigned char> a(kPacket, 0);
        a[0] = 0x1C;  // leap indicator 0, version 3, mode 4 (server)
        a[1] = 1;     // stratum 1
        if (request_len >= kPacket) std::memcpy(a.data() + 24, request + 40, 8);  // originate = their transmit
        put_u32(a.data() + 32, secs);                                              // receive
        put_u32(a.data() + 40, secs);                                              // transmit
        return a;
    }

    void send(int from, const std::vector<unsigned char>& bytes, const sockaddr_in& to) {
        ::sendto(from, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        {
            std::lock_guard lock(mutex);
            ++sent;
        }
        changed.notify_all();
    }

    void serve() {
        for (;;) {
            pollfd fds[2] = {{socket, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            std::array<unsigned char, 512> buf{};
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            const ssize_t n =
                ::recvfrom(socket, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
            if (n < 0) continue;
            handle(buf.data(), static_cast<std::size_t>(n), from);
        }
    }

    void handle(const unsigned char* request, std::size_t len, const sockaddr_in& from) {
        Mode m;
        bool honest_after;
        std::uint32_t honest_secs;
        std::size_t bad_len;
        std::vector<unsigned char> reply;
        {
            // A held answer is in place before the request shows as seen, so
            // a test that saw the request can release it.
            std::lock_guard lock(mutex);
            m = mode;
            honest_after = then_honest;
            honest_secs = honest_seconds;
            bad_len = malformed_length;
            reply = answer(request, len, seconds);
            if (m == Mode::Slow) held.emplace_back(reply, from);
            requests.emplace_back(request, request + len);
        }
        changed.notify_all();
        switch (m) {
            case Mode::Honest:
                send(socket, reply, from);
                return;
            case Mode::Silent:
            case Mode::Slow:
                return;
            case Mode::WrongOrigin:
                send(other_socket, reply, from);
                break;
            case Mode::WrongEcho:
                for (std::size_t i = 24; i < 32; ++i) reply[i] ^= 0x5A;
                send(socket, reply, from);
                break;
            case Mode::Malformed:
                reply.resize(bad_len, 0);
                send(socket, reply, from);
                return;
        }
        if (honest_after) send(socket, answer(request, len, honest_secs), from);
    }
};

NtpFake::NtpFake() : impl_(std::make_unique<Impl>()) {}
NtpFake::~NtpFake() = default;

std::uint16_t NtpFake::port() const { return impl_->port; }
std::string NtpFake::server() const { return "127.0.0.1:" + std::to_string(impl_->port); }

void NtpFake::set_mode(Mode mode) {
    std::lock_guard lock(impl_->mutex);
    impl_->mode = mode;
}

void NtpFake::set_then_honest(bool then_honest, std::uint32_t honest_seconds) {
    std::lock_guard lock(impl_->mutex);
    impl_->then_honest = then_honest;
    impl_->honest_seconds = honest_seconds;
}

void NtpFake::set_transmit_seconds(std::uint32_t seconds) {
    std::lock_guard lock(impl_->mutex);
    impl_->seconds = seconds;
}

void NtpFake::set_malformed_length(std::size_t length) {
    std::lock_guard lock(impl_->mutex);
    impl_->malformed_length = length;
}

void NtpFake::release() {
    std::vector<std::pair<std::vector<unsigned char>, sockaddr_in>> held;
    {
        std::lock_guard lock(impl_->mutex);
        held.swap(impl_->held);
    }
    for (const auto& [bytes, to] : held) impl_->send(impl_->socket, bytes, to);
}

std::vector<std::vector<unsigned char>> NtpFake::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

bool NtpFake::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

std::size_t NtpFake::datagrams_sent() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sent;
}

bool NtpFake::wait_for_datagrams(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->sent >= count; });
}

std::uint32_t NtpFake::ntp_seconds(std::int64_t unix_millis) {
    return static_cast<std::uint32_t>(unix_millis / 1000 + 2'208'988'800LL);
}

}  // namespace vexarin::testing
