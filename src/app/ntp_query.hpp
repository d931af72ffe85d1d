// One SNTP query over UDP: ask a server for its time, with the checks that
// keep a stray or forged datagram from setting our clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"

namespace vexarin::app {

// Seconds from the NTP era (1900) to the Unix epoch.
inline constexpr std::int64_t kNtpToUnixSeconds = 2'208'988'800;
// An answer further than this (3650 days) from our own clock is not believed.
inline constexpr std::int64_t kNtpMaxSkewMillis = 315'360'000'000;

struct NtpAnswer {
    // The server's transmit time, whole seconds, in Unix milliseconds.
    std::int64_t server_time_millis = 0;
    // From sending the request to receiving the answer.
    std::int64_t latency_millis = 0;
};

struct NtpQueryOptions {
    // Times the receive wait and the latency.
    core::Clock* clock = &core::system_clock();
    // The machine's UTC clock in Unix milliseconds; empty: core::raw_now_millis.
    std::function<std::int64_t()> raw_clock;
    std::chrono::milliseconds resolve_timeout{5000};
    std::chrono::milliseconds receive_timeout{5000};
};

// Asks `server` ("host:port"; the port defaults to 123) once, from a fresh
// IPv4 socket. The request carries a random transmit timestamp; only a
// datagram from the address asked whose originate timestamp echoes it counts
// as the answer, others are ignored until the receive time-out. Error texts:
// "Failed to resolve {server}: …", "No IPv4 address found for {server}",
// "Failed to bind UDP socket: …", "Failed to send NTP request: …",
// "Failed to receive NTP response: …", "Invalid NTP response size: {n}",
// "NTP timestamp seems invalid: {time} (diff: {ms}ms)".
core::Task<core::Result<NtpAnswer>> ntp_query(std::string server, NtpQueryOptions options = {});

}  // namespace vexarin::app
