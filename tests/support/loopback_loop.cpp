/*
 * Gives the fakes a listening acceptor on a free loopback port and a thread that drives their
 * io_context until stop_and_join() ends it, logging exceptions from handlers and detached tasks.
 */
#include "support/loopback_loop.hpp"

namespace vexarin::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::uint16_t listen_on_loopback(tcp::acceptor& acceptor) {
    acceptor.open(tcp::v4());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    // Port 0 lets the system choose; the choice is read back from local_endpoint().
    acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor.listen();
    return acceptor.local_endpoint().port();
}

std::uint16_t refused_loopback_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io);
    const std::uint16_t port = listen_on_loopback(acceptor);
    acceptor.close();
    return port;
}

std::thread run_on_thread(asio::io_context& ioc, const core::Logger& log, std::string what) {
    return std::thread([&ioc, &log, what = std::move(what)] {
        for (;;) {
            try {
                // After an exception run() may be called again without restart(), and pending work
                // carries on. A normal return means stopped or out of work.
                ioc.run();
                return;
            } catch (const std::exception& e) {
                log.error("{}: {}", what, e.what());
            }
        }
    });
}

void stop_and_join(asio::io_context& ioc, std::thread& thread) {
    ioc.stop();
    if (thread.joinable()) thread.join();
}

void LogTaskFailure::operator()(std::exception_ptr failure) const {
    // A null pointer means the task ended normally.
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        log->warn("{}: {}", what, e.what());
    }
}

}  // namespace vexarin::testing
