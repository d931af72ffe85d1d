/*
 * Runs a program in a forked child with its standard output and error on one pipe, so the two
 * streams mix in the order they are written. The parent drains the pipe to its end before it reaps
 * the child; waiting first could hang once the child fills the pipe.
 */
#include "support/program_run.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexarin::testing {

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args) {
    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers reach into `texts`, which must not grow or change from here until the exec.
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    ProgramRun run;
    int out[2];
    // O_CLOEXEC covers the pipe's own descriptors; dup2 clears the flag on its copies, so 1 and 2
    // survive the exec.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        run.output = std::string("pipe2 failed: ") + std::strerror(errno);
        return run;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::close_range(3, ~0U, 0);
        ::execv(texts[0].c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        run.output = std::string("fork failed: ") + std::strerror(errno);
        return run;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            run.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal keeps -1, while a failed exec shows as 127.
    if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    return run;
}

}  // namespace vexarin::testing
