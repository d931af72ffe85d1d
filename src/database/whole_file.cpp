#include "database/whole_file.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/file_identity.hpp"
#include "core/log.hpp"
#include "database/file_check.hpp"
#include "database/sqlite_library.hpp"

namespace vexarin::database {
namespace {

namespace fs = std::filesystem;

const core::Logger LOG{"vexarin::database::open"};

constexpr std::array<const char*, 3> kSideFiles{"-journal", "-wal", "-shm"};

fs::path side_file(const fs::path& file, const char* suffix) { return file.string() + suffix; }

std::optional<struct stat> status_of(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
    return st;
}

bool present(const fs::path& file) { return status_of(file).has_value(); }

core::Status system_failure(std::string_view what) {
    return core::Status::failure(fmt::format("{}: {}", what, std::strerror(errno)));
}

core::Status remove_file(const fs::path& file) {
    if (::unlink(file.c_str()) == 0 || errno == ENOENT) return core::Status::success();
    return system_failure(file.string());
}

core::Status remove_side_files(const fs::path& file) {
    for (const char* suffix : kSideFiles) {
        if (auto removed = remove_file(side_file(file, suffix)); !removed) return removed;
    }
    return core::Status::success();
}

// The side files first: the file that marks them as the agent's goes last, so
// that a removal cut short never leaves side files nobody can tell the owner of.
core::Status remove_with_side_files(const fs::path& file) {
    if (auto removed = remove_side_files(file); !removed) return removed;
    return remove_file(file);
}

// ------------------------------------------------------------ the agent's mark

// The first bytes of every SQLite file, and where its header keeps the
// application id (big-endian).
constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};
constexpr std::size_t kApplicationIdOffset = 68;

// An empty database of one page whose header carries the agent's application
// id: what a build's file holds from the moment it has its name. Made by
// SQLite itself, in memory, so the header is one SQLite reads as its own.
core::Result<std::string> marked_empty_database() {
    (void)configure_sqlite_library();
    sqlite3* db = nullptr;
    if (::sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK) {
        const std::string e = db ? ::sqlite3_errmsg(db) : "out of memory";
        ::sqlite3_close(db);
        return core::Error{e};
    }
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> closing(db, ::sqlite3_close);
    const std::string mark = fmt::format("PRAGMA application_id = {}", kVexarinApplicationId);
    if (::sqlite3_exec(db, mark.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return core::Error{::sqlite3_errmsg(db)};
    sqlite3_int64 size = 0;
    unsigned char* bytes = ::sqlite3_serialize(db, "main", &size, 0);
    if (bytes == nullptr || size <= 0) {
        ::sqlite3_free(bytes);
        return core::Error{"the empty database could not be made"};
    }
    std::string page(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    ::sqlite3_free(bytes);
    return page;
}

// Whether the file at the temporary name is one a build of the agent's left:
// a regular file of this user's that begins with an SQLite header carrying
// the agent's application id. Every build's file carries it from its first
// byte to its rename (the set-up only ever writes the same id there).
bool left_by_a_build(const fs::path& temp) {
    const auto st = status_of(temp);
    if (!st || !S_ISREG(st->st_mode) || st->st_uid != ::geteuid()) return false;
    const int fd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    std::array<unsigned char, kApplicationIdOffset + 4> header{};
    const ssize_t n = ::pread(fd, header.data(), header.size(), 0);
    ::close(fd);
    if (n != static_cast<ssize_t>(header.size())) return false;
    if (std::memcmp(header.data(), kSqliteMagic.data(), kSqliteMagic.size()) != 0) return false;
    const std::uint32_t id = (std::uint32_t{header[kApplicationIdOffset]} << 24) |
                             (std::uint32_t{header[kApplicationIdOffset + 1]} << 16) |
                             (std::uint32_t{header[kApplicationIdOffset + 2]} << 8) |
                             std::uint32_t{header[kApplicationIdOffset + 3]};
    return id == static_cast<std::uint32_t>(kVexarinApplicationId);
}

core::Status in_the_way(const fs::path& what) {
    return core::Status::failure(fmt::format(
        "{} is in the way: it is no file an unfinished Vexarin set-up left, so it is kept as it is (move it away, "
        "then try again)",
        what.string()));
}

// Clears the temporary name for a new build: what an earlier build of the
// agent's left goes; anything else there stops the build untouched.
core::Status clear_building_name(const fs::path& temp) {
    if (present(temp)) {
        if (!left_by_a_build(temp)) return in_the_way(temp);
        LOG.info("🧹 Removing what an unfinished set-up left at {}", temp.string());
        return remove_with_side_files(temp);
    }
    for (const char* suffix : kSideFiles) {
        if (present(side_file(temp, suffix))) return in_the_way(side_file(temp, suffix));
    }
    return core::Status::success();
}

core::Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return core::Status::failure(std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return core::Status::success();
}

// The marked file written where no one can see it yet (an unnamed file of the
// folder), then given the temporary name, which fails when anything holds it:
// the name never stands for a file without the mark, even in a process killed
// half way. Nothing when the system makes no unnamed files (then the caller
// creates the name exclusively and writes the mark at once). The identity is
// the file's own, taken from its descriptor: whatever is put at its names
// later is never taken for it.
std::optional<core::Result<core::FileIdentity>> create_marked_unnamed(const fs::path& temp, std::string_view mark) {
#ifdef O_TMPFILE
    const fs::path dir = temp.has_parent_path() ? temp.parent_path() : fs::path(".");
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    const auto identity = core::identity_of_descriptor(fd);
    auto written = identity ? write_all(fd, mark) : core::Status::failure(std::strerror(errno));
    if (written && ::fsync(fd) != 0) written = core::Status::failure(std::strerror(errno));
    if (written) {
        const std::string self = fmt::format("/proc/self/fd/{}", fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) {
                written = in_the_way(temp);
            } else {
                ::close(fd);
                return std::nullopt;  // no /proc, or a folder without links: the named way
            }
        }
    }
    ::close(fd);
    if (!written) return core::Result<core::FileIdentity>(written.take_error());
    return core::Result<core::FileIdentity>(*identity);
#else
    (void)temp;
    (void)mark;
    return std::nullopt;
#endif
}

// The build's file at the temporary name, owner-only, carrying the agent's
// mark; created exclusively, so a file that appeared there meanwhile is
// never taken over. Its identity, taken from its descriptor.
core::Result<core::FileIdentity> create_building_file(const fs::path& temp) {
    auto mark = marked_empty_database();
    if (!mark) return mark.take_error();
    if (auto made = create_marked_unnamed(temp, *mark)) return std::move(*made);
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? in_the_way(temp).take_error() : core::Error{std::strerror(errno)};
    const auto identity = core::identity_of_descriptor(fd);
    auto written = identity ? write_all(fd, *mark) : core::Status::failure(std::strerror(errno));
    if (written && ::fsync(fd) != 0) written = core::Status::failure(std::strerror(errno));
    ::close(fd);
    if (!written) {
        (void)remove_file(temp);
        return written.take_error();
    }
    return *identity;
}

// ------------------------------------------------------------ the rename

// What stood at the place when the build began: the empty file it replaces.
struct PlaceFile {
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec modified;
};

bool same_unchanged(const PlaceFile& was, const struct stat& now) {
    return now.st_dev == was.device && now.st_ino == was.inode && now.st_size == was.size &&
           now.st_mtim.tv_sec == was.modified.tv_sec && now.st_mtim.tv_nsec == was.modified.tv_nsec;
}

std::optional<PlaceFile> place_file(const fs::path& file) {
    const auto st = status_of(file);
    if (!st) return std::nullopt;
    return PlaceFile{st->st_dev, st->st_ino, st->st_size, st->st_mtim};
}

// How a rename ended: a file that appeared at the place leaves the built one
// waiting at the temporary name; any other failure leaves nothing.
struct Renamed {
    core::Status status;
    bool appeared = false;
};

Renamed failed(std::string reason) { return {core::Status::failure(std::move(reason))}; }
Renamed failed_now() { return failed(std::strerror(errno)); }

Renamed appeared_meanwhile(const fs::path& file, const fs::path& temp) {
    return {core::Status::failure(fmt::format(
        "a file appeared at {} while the set-up built the database; it is kept as it is, and the new database waits "
        "at {} (move the other file away, then try again)",
        file.string(), temp.string())),
            true};
}

bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// Into a place where nothing stood: never over a file that appeared there.
Renamed rename_into_free_place(const fs::path& temp, const fs::path& file) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) return appeared_meanwhile(file, temp);
    if (!unsupported(errno)) return failed_now();
    // A file system without that rename: a link fails just as surely on a
    // name that is taken.
    if (::link(temp.c_str(), file.c_str()) != 0) {
        if (errno == EEXIST) return appeared_meanwhile(file, temp);
        return failed_now();
    }
    if (::unlink(temp.c_str()) != 0) {
        LOG.warn("⚠️ A second name of the new database stays at {}: {}", temp.string(), std::strerror(errno));
    }
    return {};
}

// Over the empty file that stood there, and only while it still is that one,
// unchanged: the two are swapped in one step, and swapped back should the file
// swapped out have changed since the build began.
Renamed rename_over_empty_file(const fs::path& temp, const fs::path& file, const PlaceFile& was) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) == 0) {
        const auto swapped_out = status_of(temp);
        if (swapped_out && same_unchanged(was, *swapped_out)) {
            // The new database is in place: the empty file left behind only
            // takes its temporary name.
            if (auto removed = remove_file(temp); !removed) {
                LOG.warn("⚠️ The empty file the new database replaced stays at {}: {}", temp.string(), removed.error());
            }
            return {};
        }
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) != 0) {
            return {system_failure(fmt::format("the file that appeared at {} could not be put back from {}",
                                               file.string(), temp.string())),
                    true};
        }
        return appeared_meanwhile(file, temp);
    }
    if (errno == ENOENT && !present(file)) return rename_into_free_place(temp, file);
    if (!unsupported(errno)) return failed_now();
    const auto now = status_of(file);
    if (!now) return rename_into_free_place(temp, file);
    if (!same_unchanged(was, *now)) return appeared_meanwhile(file, temp);
    if (::rename(temp.c_str(), file.c_str()) != 0) return failed_now();
    return {};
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

core::Result<core::FileIdentity> build_whole_file(const fs::path& file, bool replaces_empty,
                                                  const std::function<core::Status(const fs::path&)>& build) {
    const fs::path temp = building_file_name(file);
    const std::optional<PlaceFile> was = replaces_empty ? place_file(file) : std::nullopt;
    if (auto cleared = clear_building_name(temp); !cleared) return cleared.take_error();
    auto made = create_building_file(temp);
    if (!made) return made.take_error();
    auto built = build(temp);
    // The build's last connection closed with everything in the file: a log
    // or journal left beside it would not follow the rename.
    if (built && (present(side_file(temp, "-wal")) || present(side_file(temp, "-journal")))) {
        built = core::Status::failure("the new file was not closed cleanly");
    }
    if (!built) {
        if (auto removed = remove_with_side_files(temp); !removed) {
            LOG.warn("⚠️ The unfinished database file {} stays: {}", temp.string(), removed.error());
        }
        return built.take_error();
    }
    if (was) {
        if (auto cleared = remove_side_files(file); !cleared) {
            (void)remove_with_side_files(temp);
            return cleared.take_error();
        }
    }
    Renamed renamed = was ? rename_over_empty_file(temp, file, *was) : rename_into_free_place(temp, file);
    if (!renamed.status) {
        if (!renamed.appeared) (void)remove_with_side_files(temp);
        return renamed.status.take_error();
    }
    sync_directory(file);
    return *made;
}

}  // namespace vexarin::database
