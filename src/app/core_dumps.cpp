#include "app/core_dumps.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vexarin::app {

core::Status disable_core_dumps() {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) {
        return core::Status::failure(std::string("core file limit not set: ") + std::strerror(errno));
    }
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        return core::Status::failure(std::string("process not marked undumpable: ") + std::strerror(errno));
    }
    return core::Status::success();
}

}  // namespace vexarin::app
