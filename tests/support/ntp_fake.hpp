// A fake NTP server on 127.0.0.1 (a free UDP port) for tests, with the ways a
// real or hostile one can misbehave.
//
//   NtpFake ntp;
//   ntp.set_transmit_seconds(NtpFake::ntp_seconds(1'700'000'000'000));
//   co_await ntp_query(ntp.server(), options);
//
// Every request datagram is recorded before it is answered. Answers are
// served from the fake's own thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexarin::testing {

class NtpFake {
public:
    enum class Mode {
        Honest,       // a proper server answer echoing the request
        Silent,       // never answers
        WrongOrigin,  // the answer comes from another socket (another port)
        WrongEcho,    // from the right socket, but the originate field does not echo the request
        Malformed,    // an honest answer cut (or padded) to malformed_length() bytes
        Slow,         // the honest answer is held until release()
    };

    // Binds and starts serving at once; throws when the socket cannot be bound.
    NtpFake();
    ~NtpFake();
    NtpFake(const NtpFake&) = delete;
    NtpFake& operator=(const NtpFake&) = delete;

    std::uint16_t port() const;
    // "127.0.0.1:<port>", as the client takes it.
    std::string server() const;

    void set_mode(Mode mode);
    // After a WrongOrigin or WrongEcho datagram, also send the honest answer
    // (with `honest_seconds`), so a test can see which one the client took.
    void set_then_honest(bool then_honest, std::uint32_t honest_seconds = 0);
    // The transmit (and receive) seconds of the answers, NTP era.
    void set_transmit_seconds(std::uint32_t seconds);
    // Length of a Malformed answer; 47 unless set.
    void set_malformed_length(std::size_t length);

    // Sends the answers a Slow fake holds back, from the right socket.
    void release();

    std::vector<std::vector<unsigned char>> requests() const;
    // True once at least `count` requests have arrived; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Datagrams sent so far, from either socket.
    std::size_t datagrams_sent() const;
    bool wait_for_datagrams(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // The NTP-era seconds of a Unix time in milliseconds (the fraction dropped).
    static std::uint32_t ntp_seconds(std::int64_t unix_millis);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexarin::testing
