// vexarin_setup_cut: the agent's set-up of its database file (the file check,
// then the opening that creates or upgrades the file), cut short as a killed
// process is, at one of the writes SQLite makes on the way.
//
//   vexarin_setup_cut FILE 0         the whole set-up; prints how many writes it made
//   vexarin_setup_cut FILE N         ends the process (status 86) just before the Nth write
//   vexarin_setup_cut FILE N after   ... just after the Nth write
//
// A write is every call by which SQLite changes a file: a write, a
// truncation, a deletion, the creation of a file. The process ends with
// _exit: nothing is rolled back, closed or cleaned up, as after a kill.
// Exit status 0 when the set-up ran whole, 1 with its error on standard error.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "database/database.hpp"
#include "database/file_check.hpp"
#include "database/sqlite_library.hpp"

namespace {

constexpr int kCutStatus = 86;

long writes = 0;
long cut_at = 0;
bool cut_after = false;

void before_write() {
    ++writes;
    if (!cut_after && writes == cut_at) ::_exit(kCutStatus);
}
void after_write() {
    if (cut_after && writes == cut_at) ::_exit(kCutStatus);
}

using WriteCall = ssize_t (*)(int, const void*, size_t);
using PwriteCall = ssize_t (*)(int, const void*, size_t, off_t);
using TruncateCall = int (*)(int, off_t);
using UnlinkCall = int (*)(const char*);
using OpenCall = int (*)(const char*, int, int);

WriteCall system_write;
PwriteCall system_pwrite;
PwriteCall system_pwrite64;
TruncateCall system_ftruncate;
UnlinkCall system_unlink;
OpenCall system_open;

ssize_t counted_write(int fd, const void* data, size_t size) {
    before_write();
    const ssize_t n = system_write(fd, data, size);
    after_write();
    return n;
}
ssize_t counted_pwrite(int fd, const void* data, size_t size, off_t offset) {
    before_write();
    const ssize_t n = system_pwrite(fd, data, size, offset);
    after_write();
    return n;
}
ssize_t counted_pwrite64(int fd, const void* data, size_t size, off_t offset) {
    before_write();
    const ssize_t n = system_pwrite64(fd, data, size, offset);
    after_write();
    return n;
}
int counted_ftruncate(int fd, off_t size) {
    before_write();
    const int rc = system_ftruncate(fd, size);
    after_write();
    return rc;
}
int counted_unlink(const char* path) {
    before_write();
    const int rc = system_unlink(path);
    after_write();
    return rc;
}
int counted_open(const char* path, int flags, int mode) {
    struct stat st {};
    const bool creates = (flags & O_CREAT) != 0 && ::stat(path, &st) != 0;
    if (creates) before_write();
    const int fd = system_open(path, flags, mode);
    if (creates) after_write();
    return fd;
}

template <typename Call>
void replace(sqlite3_vfs* vfs, const char* name, Call& saved, Call counted) {
    saved = reinterpret_cast<Call>(vfs->xGetSystemCall(vfs, name));
    if (saved != nullptr) vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(counted));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "after") != 0)) {
        std::fprintf(stderr, "usage: vexarin_setup_cut FILE N [after]\n");
        return 2;
    }
    cut_at = std::strtol(argv[2], nullptr, 10);
    cut_after = argc == 4;

    (void)vexarin::database::configure_sqlite_library();
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    replace(vfs, "write", system_write, &counted_write);
    replace(vfs, "pwrite", system_pwrite, &counted_pwrite);
    replace(vfs, "pwrite64", system_pwrite64, &counted_pwrite64);
    replace(vfs, "ftruncate", system_ftruncate, &counted_ftruncate);
    replace(vfs, "unlink", system_unlink, &counted_unlink);
    replace(vfs, "open", system_open, &counted_open);

    if (auto checked = vexarin::database::check_database_file(argv[1]); !checked) {
        std::fprintf(stderr, "%s\n", checked.error().c_str());
        return 1;
    }
    auto db = vexarin::database::Database::open(argv[1]);
    if (!db) {
        std::fprintf(stderr, "%s\n", db.error().c_str());
        return 1;
    }
    std::printf("%ld\n", writes);
    return 0;
}
