// A plain TCP connection to 127.0.0.1 for tests that must send what no HTTP
// client would: a header without its body, bytes that are not HTTP, nothing at
// all. Every wait is bounded by the limit given to the call.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexarin::testing {

class RawConnection {
public:
    // Connects at once; connected() tells whether it worked.
    explicit RawConnection(std::uint16_t port);
    ~RawConnection();
    RawConnection(RawConnection&& other) noexcept;
    RawConnection& operator=(RawConnection&&) = delete;
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Sends all of it; false when the peer is gone.
    bool send(std::string_view bytes);
    // Everything the peer sends until it closes the connection (or the limit).
    std::string read_until_closed(std::chrono::milliseconds limit);
    // True when the peer closed the connection within the limit (whatever it
    // sent before is dropped).
    bool closed_within(std::chrono::milliseconds limit);
    // Closed by the peer already, without waiting.
    bool closed_now() { return closed_within(std::chrono::milliseconds(0)); }
    void close();

private:
    int fd_ = -1;
    bool peer_closed_ = false;
};

}  // namespace vexarin::testing
