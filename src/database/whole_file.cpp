#include "database/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "core/log.hpp"
#include "database/private_file.hpp"

namespace vexarin::database {
namespace {

namespace fs = std::filesystem;

const core::Logger LOG{"vexarin::database::open"};

constexpr const char* kSideFiles[] = {"-journal", "-wal", "-shm"};

bool exists(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0;
}

core::Status remove_file(const fs::path& file) {
    if (::unlink(file.c_str()) == 0 || errno == ENOENT) return core::Status::success();
    return core::Status::failure(fmt::format("{}: {}", file.string(), std::strerror(errno)));
}

core::Status remove_side_files(const fs::path& file) {
    for (const char* suffix : kSideFiles) {
        if (auto removed = remove_file(file.string() + suffix); !removed) return removed;
    }
    return core::Status::success();
}

core::Status remove_with_side_files(const fs::path& file) {
    if (auto removed = remove_file(file); !removed) return removed;
    return remove_side_files(file);
}

// The rename is on the disk only once the folder is: until then a power cut
// may bring the place back as it was, which the next build handles like a cut.
void sync_directory(const fs::path& file) {
    const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        LOG.warn("⚠️ The folder of {} could not be synced: {}", file.string(), std::strerror(errno));
    }
    if (fd >= 0) ::close(fd);
}

}  // namespace

fs::path building_file_name(const fs::path& file) { return file.string() + ".vexarin-setup"; }

core::Status build_whole_file(const fs::path& file, bool replaces_empty,
                              const std::function<core::Status(const fs::path&)>& build) {
    const fs::path temp = building_file_name(file);
    // Only a build of the agent's ever works at this name: what is there was
    // left by one that was cut short.
    if (auto cleared = remove_with_side_files(temp); !cleared) return cleared;
    if (auto made = create_private_file(temp); !made) return made;
    auto built = build(temp);
    // The build's last connection closed with everything in the file: a log
    // or journal left beside it would not follow the rename.
    if (built && (exists(temp.string() + "-wal") || exists(temp.string() + "-journal"))) {
        built = core::Status::failure("the new file was not closed cleanly");
    }
    if (built && replaces_empty) built = remove_side_files(file);
    if (built && ::rename(temp.c_str(), file.c_str()) != 0) {
        built = core::Status::failure(std::strerror(errno));
    }
    if (!built) {
        if (auto removed = remove_with_side_files(temp); !removed) {
            LOG.warn("⚠️ The unfinished database file {} stays: {}", temp.string(), removed.error());
        }
        return built;
    }
    sync_directory(file);
    return core::Status::success();
}

}  // namespace vexarin::database
