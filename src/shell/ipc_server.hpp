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
#pragma once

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
    struct Deps {
        std::shared_ptr<CommandRouter> router;
        std::shared_ptr<AppHandle> app;
        std::shared_ptr<WindowSessions> sessions;
    };

    // Binds 127.0.0.1:<port> (0: any free port) and starts accepting.
    static core::Result<std::shared_ptr<IpcServer>> start(core::Executor executor, std::uint16_t port, Deps deps);

    virtual ~IpcServer() = default;
    virtual std::uint16_t port() const = 0;
    // Stops accepting; open connections end with their next request.
    virtual void stop() = 0;
};

}  // namespace vexarin::shell
