#include "database/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexarin::database {

core::Status create_private_file(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) return core::Status::success();
    // O_EXCL: the descriptor closed below is always that of a new file, which
    // no connection of this process has open. Another program creating the
    // file in between leaves it to that program.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return core::Status::success();
        return core::Status::failure(std::strerror(errno));
    }
    ::close(fd);
    return core::Status::success();
}

}  // namespace vexarin::database
