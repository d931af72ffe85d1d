// The process: open the log, then run until asked to stop.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/signal_set.hpp>

#include "app/logging_setup.hpp"
#include "core/asio.hpp"
#include "core/log.hpp"

namespace {
const vexarin::core::Logger LOG{"vexarin"};
}

int main() {
    using namespace vexarin;
    if (auto opened = app::open_log_file(); !opened) {
        std::fprintf(stderr, "Failed to open log file: %s\n", opened.error().c_str());
        return 101;
    }
    LOG.info("🚀 Vexarin starting");

    asio::io_context io;
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    io.run();
    LOG.info("👋 Vexarin stopped");
    return 0;
}
