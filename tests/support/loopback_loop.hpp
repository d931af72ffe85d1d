// What every loopback fake runs on: an acceptor on 127.0.0.1 at a free port,
// an io_context on a thread of its own, and logging of detached tasks that fail.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <exception>
#include <string>
#include <thread>

#include "core/log.hpp"

namespace vexarin::testing {

// Binds the acceptor to 127.0.0.1 on a free port and listens; returns the port.
std::uint16_t listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor);

// A port of 127.0.0.1 where nothing listens (bound for a moment, then
// released): connections to it are refused.
std::uint16_t refused_loopback_port();

// Runs the context on a new thread until it is stopped; a handler that throws
// is logged and the loop goes on.
std::thread run_on_thread(boost::asio::io_context& ioc, const core::Logger& log, std::string what);

// Stops the context and joins its thread: whatever is in flight (a delayed
// answer, an idle connection) is abandoned, so clients cannot hold it up.
void stop_and_join(boost::asio::io_context& ioc, std::thread& thread);

// A co_spawn completion handler that logs a task's failure.
struct LogTaskFailure {
    const core::Logger* log;
    const char* what;
    void operator()(std::exception_ptr failure) const;
};

}  // namespace vexarin::testing
