#include "core/standard_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

namespace vexarin::core {
namespace {

bool is_pipe_or_socket(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

// Waits until the reader of standard output is gone (the write end of a pipe
// reports POLLERR, a socket POLLHUP), then puts /dev/null in its place.
void watch_stdout_reader() {
    pthread_setname_np(pthread_self(), "stdout-watch");
    pollfd out{STDOUT_FILENO, 0, 0};
    for (;;) {
        const int n = ::poll(&out, 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        if ((out.revents & (POLLERR | POLLHUP)) != 0) break;
        if ((out.revents & POLLNVAL) != 0) return;
    }
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;  // the writes then fail with EPIPE, which is harmless too
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
}

}  // namespace

void survive_lost_stdout_reader() {
    ::signal(SIGPIPE, SIG_IGN);
    if (!is_pipe_or_socket(STDOUT_FILENO)) return;
    std::thread(watch_stdout_reader).detach();
}

}  // namespace vexarin::core
