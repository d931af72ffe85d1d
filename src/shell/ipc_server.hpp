// IpcServer: the loopback HTTP + WebSocket server through which the windows'
// pages reach the native side.
//
//   GET  /…            the embedded front end (HTML with its security policy)
//   POST /session      {"code": launch code} -> {"secret": window secret}, once
//   POST /ipc/<name>   JSON arguments -> {"ok":true,"value":…} | {"ok":false,"error":"…"}
//   GET  /events       WebSocket: hello with the secret, then listen/unlisten
//                      with acknowledgements; events arrive in emit order
//
// Every request must name our own loopback address and port in Host (no DNS
// rebinding), carry our own Origin when it carries one, and use JSON bodies.
// Commands and the event socket need the window's secret. No CORS headers are
// ever sent. Request bodies are never logged.
//
// Hostile local clients: every check that the header allows is made before a
// byte of the body is read; bodies have a limit per route (413 beyond it); a
// request that is not HTTP gets 400; the number of open connections, the time
// a request may take to arrive, the time an event socket may take to say hello
// and the number of events a page may listen to are all bounded (Limits). A
// connection that sends nothing is closed soon, and a share of the connection
// slots is kept for connections that prove a window's secret
// (connection_slots.hpp), so silent connections cannot lock a page out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/asio.hpp"
#include "core/result.hpp"

namespace vexarin::shell {

class AppHandle;
class CommandRouter;
class WindowSessions;

class IpcServer {
public:
    struct Limits {
        // Connections beyond this many are closed as soon as they are accepted.
        std::size_t max_connections = 256;
        // Of max_connections, this many only stay with connections whose first
        // request carries a window's secret (or whose event socket says hello
        // with one).
        std::size_t reserved_connections = 64;
        // A connection that has sent nothing by then is closed.
        std::chrono::milliseconds first_byte_deadline{2'000};
        std::size_t session_body_bytes = 1024;
        std::size_t ipc_body_bytes = 1024 * 1024;
        // A request must arrive whole within this time of the connection's
        // start or of the previous answer; an idle connection ends after it.
        std::chrono::milliseconds request_deadline{10'000};
        // An event socket that has not proven its secret by then is closed.
        std::chrono::milliseconds hello_deadline{5'000};
        // A failed accept (out of file descriptors) waits this long, doubling
        // up to the maximum, instead of trying again at once.
        std::chrono::milliseconds accept_backoff_first{10};
        std::chrono::milliseconds accept_backoff_max{1'000};
        // Distinct event names one page may listen to.
        std::size_t listened_events_per_page = 1024;
    };

    struct Deps {
        std::shared_ptr<CommandRouter> router;
        std::shared_ptr<AppHandle> app;
        std::shared_ptr<WindowSessions> sessions;
        Limits limits{};
    };

    // Binds 127.0.0.1:<port> (0: any free port) and starts accepting.
    static core::Result<std::shared_ptr<IpcServer>> start(core::Executor executor, std::uint16_t port, Deps deps);

    virtual ~IpcServer() = default;
    virtual std::uint16_t port() const = 0;
    // Connections holding a slot now (of max_connections): those served,
    // those waiting to be read and those on probation.
    virtual std::size_t connections_in_use() const = 0;
    // Stops accepting; open connections end with their next request.
    virtual void stop() = 0;
};

}  // namespace vexarin::shell
