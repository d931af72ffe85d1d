#include "app/ntp_query.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include "core/wall_clock.hpp"
#include "core/blocking_pool.hpp"
#include "core/timeout.hpp"

namespace vexarin::app {
namespace {

using asio::ip::udp;

constexpr std::size_t kPacketSize = 48;
constexpr std::size_t kOriginateAt = 24;
constexpr std::size_t kTransmitAt = 40;

using Packet = std::array<unsigned char, kPacketSize>;

core::Result<udp::endpoint> resolve_ipv4(const std::string& server, const std::string& host,
                                         const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) return core::Error{fmt::format("Failed to resolve {}: {}", server, ::gai_strerror(rc))};
    std::optional<udp::endpoint> v4;
    for (const addrinfo* a = found; a != nullptr && !v4; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        udp::endpoint endpoint;
        std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
        v4 = endpoint;
    }
    ::freeaddrinfo(found);
    if (!v4) return core::Error{fmt::format("No IPv4 address found for {}", server)};
    return *v4;
}

// Not a coroutine: the job owns copies of the texts from the start.
core::Task<core::Result<udp::endpoint>> resolve_on_pool(const std::string& server) {
    const auto colon = server.rfind(':');
    std::string host = colon == std::string::npos ? server : server.substr(0, colon);
    std::string port = colon == std::string::npos ? "123" : server.substr(colon + 1);
    return core::blocking_pool().run([server, host = std::move(host), port = std::move(port)] {
        return resolve_ipv4(server, host, port);
    });
}

// Eight random bytes, never all zero: a server that does not echo them
// (leaving zeros) must not pass for one that does.
std::array<unsigned char, 8> random_stamp() {
    std::random_device random;
    std::array<unsigned char, 8> stamp{};
    while (std::all_of(stamp.begin(), stamp.end(), [](unsigned char b) { return b == 0; })) {
        for (std::size_t i = 0; i < stamp.size(); i += 4) {
            const std::uint32_t r = random();
            std::memcpy(stamp.data() + i, &r, 4);
        }
    }
    return stamp;
}

struct Received {
    Packet packet{};
    std::size_t length = 0;
};

// Waits for the answer to our request; datagrams from elsewhere, or that do
// not echo our stamp, are skipped.
core::Task<core::Result<Received>> receive_answer(udp::socket& socket, udp::endpoint server,
                                                  std::array<unsigned char, 8> stamp) {
    for (;;) {
        Received r;
        udp::endpoint sender;
        auto [ec, length] = co_await socket.async_receive_from(asio::buffer(r.packet), sender,
                                                               asio::as_tuple(asio::use_awaitable));
        // A cancelled wait (the time-out) ends as an exception, so the race
        // reports the time-out rather than this wait's own error.
        if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
        if (ec) co_return core::Error{"Failed to receive NTP response: " + ec.message()};
        if (sender != server) continue;
        r.length = length;
        const bool echo_present = length >= kOriginateAt + stamp.size();
        if (echo_present && std::memcmp(r.packet.data() + kOriginateAt, stamp.data(), stamp.size()) != 0) continue;
        co_return r;
    }
}

// One request and its answer, once the server's address is known.
core::Task<core::Result<NtpAnswer>> exchange(udp::endpoint target, NtpQueryOptions options) {
    core::Clock& clock = *options.clock;
    const auto raw_clock = options.raw_clock ? options.raw_clock : std::function<std::int64_t()>(&core::raw_now_millis);

    udp::socket socket(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
    if (ec) co_return core::Error{"Failed to bind UDP socket: " + ec.message()};

    // Leap indicator 0, version 3, mode 3 (client); our stamp as transmit time.
    Packet request{};
    request[0] = 0x1B;
    const auto stamp = random_stamp();
    std::copy(stamp.begin(), stamp.end(), request.begin() + kTransmitAt);

    const auto start = clock.now();
    const auto deadline = start + options.receive_timeout;
    auto [send_ec, sent] =
        co_await socket.async_send_to(asio::buffer(request), target, asio::as_tuple(asio::use_awaitable));
    (void)sent;
    if (send_ec) co_return core::Error{"Failed to send NTP request: " + send_ec.message()};

    // The deadline counts from before the send, so time that passed
    // meanwhile is not given twice.
    const auto remaining = std::max(core::Clock::duration::zero(), deadline - clock.now());
    std::optional<core::Result<Received>> answer =
        co_await core::with_timeout(receive_answer(socket, target, stamp), remaining, clock);
    if (!answer) co_return core::Error{"Failed to receive NTP response: timed out"};
    if (!*answer) co_return answer->take_error();
    const Received& r = answer->value();
    if (r.length != kPacketSize) co_return core::Error{fmt::format("Invalid NTP response size: {}", r.length)};

    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
    const std::int64_t seconds = (std::int64_t{r.packet[kTransmitAt]} << 24) |
                                 (std::int64_t{r.packet[kTransmitAt + 1]} << 16) |
                                 (std::int64_t{r.packet[kTransmitAt + 2]} << 8) | std::int64_t{r.packet[kTransmitAt + 3]};
    const std::int64_t server_time = std::max<std::int64_t>(seconds - kNtpToUnixSeconds, 0) * 1000;
    const std::int64_t now = raw_clock();
    // Both values are far from the int64 limits: the seconds field has 32 bits.
    const std::int64_t difference = server_time > now ? server_time - now : now - server_time;
    if (difference > kNtpMaxSkewMillis) {
        co_return core::Error{fmt::format("NTP timestamp seems invalid: {} (diff: {}ms)", server_time, difference)};
    }
    co_return NtpAnswer{server_time, static_cast<std::int64_t>(latency)};
}

}  // namespace

core::Task<core::Result<NtpAnswer>> ntp_query(std::string server, NtpQueryOptions options) {
    // Name resolution blocks, so it runs on the pool; a resolver that hangs
    // is given up on (the lookup itself finishes in the background).
    std::optional<core::Result<udp::endpoint>> resolved =
        co_await core::with_timeout(resolve_on_pool(server), options.resolve_timeout, *options.clock);
    if (!resolved) co_return core::Error{fmt::format("Failed to resolve {}: timed out", server)};
    if (!*resolved) co_return resolved->take_error();
    co_return co_await exchange(resolved->value(), std::move(options));
}

}  // namespace vexarin::app
