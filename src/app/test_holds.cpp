/*
 * Blocks the calling thread on a named FIFO until its writers have closed it, and does nothing if
 * the FIFO cannot be opened.
 */
#include "app/test_holds.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vexarin::app {

void hold_for_test(TestHold point) {
    const char* fifo =
        std::getenv(point == TestHold::shutdown_start ? "VEXARIN_TEST_HOLD_SHUTDOWN" : "VEXARIN_TEST_HOLD_EXIT");
    if (fifo == nullptr || *fifo == '\0') return;
    int fd;
    do {
        fd = ::open(fifo, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    char byte;
    ssize_t n;
    // Bytes received are discarded; only end of file or a real error ends the wait.
    do {
        n = ::read(fd, &byte, 1);
    } while (n > 0 || (n < 0 && errno == EINTR));
    ::close(fd);
}

}  // namespace vexarin::app
