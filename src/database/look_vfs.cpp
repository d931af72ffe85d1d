#include "database/look_vfs.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "database/sqlite_library.hpp"

namespace vexarin::database {
namespace {

constexpr const char* kName = "vexarin-look";

// What SQLite wrote through one file: writes and truncations in their order,
// replayed over the file's own bytes at every read.
struct Change {
    sqlite3_int64 offset = 0;  // a truncation: the new size
    std::string bytes;         // empty for a truncation
    bool truncation = false;
};

struct FileState {
    std::vector<Change> changes;
    // The level SQLite believes it holds; the system's file holds SHARED at most.
    int lock = SQLITE_LOCK_NONE;
    // The log's shared index is the one beside the file, opened read-only.
    bool shared_index = false;
};

// The allocation SQLite makes for each file: this header, then the system
// VFS's own file.
struct LookFile {
    sqlite3_file base;
    FileState* state;
};

constexpr std::size_t kSystemFileOffset = (sizeof(LookFile) + alignof(std::max_align_t) - 1) /
                                          alignof(std::max_align_t) * alignof(std::max_align_t);

sqlite3_vfs* system_vfs(sqlite3_vfs* look) { return static_cast<sqlite3_vfs*>(look->pAppData); }

LookFile* look_file(sqlite3_file* file) { return reinterpret_cast<LookFile*>(file); }

sqlite3_file* system_file(sqlite3_file* file) {
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<unsigned char*>(file) + kSystemFileOffset);
}

const sqlite3_io_methods& system_methods(sqlite3_file* file) { return *system_file(file)->pMethods; }

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------- the file

int file_size(sqlite3_file* file, sqlite3_int64* size) {
    sqlite3_int64 real = 0;
    if (int rc = system_methods(file).xFileSize(system_file(file), &real); rc != SQLITE_OK) return rc;
    for (const Change& c : look_file(file)->state->changes) {
        real = c.truncation ? c.offset : std::max<sqlite3_int64>(real, c.offset + static_cast<sqlite3_int64>(c.bytes.size()));
    }
    *size = real;
    return SQLITE_OK;
}

int look_close(sqlite3_file* file) {
    const int rc = system_methods(file).xClose(system_file(file));
    delete look_file(file)->state;
    look_file(file)->state = nullptr;
    return rc;
}

int look_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    auto* buffer = static_cast<unsigned char*>(out);
    const auto& changes = look_file(file)->state->changes;
    if (changes.empty()) return system_methods(file).xRead(system_file(file), out, amount, offset);

    sqlite3_int64 size = 0;
    if (int rc = file_size(file, &size); rc != SQLITE_OK) return rc;
    const int rc = system_methods(file).xRead(system_file(file), out, amount, offset);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;  // a short read is zero-filled
    const sqlite3_int64 end = offset + amount;
    for (const Change& c : changes) {
        if (c.truncation) {
            if (c.offset < end) {
                const sqlite3_int64 from = std::max(c.offset, offset);
                std::memset(buffer + (from - offset), 0, static_cast<std::size_t>(end - from));
            }
            continue;
        }
        const sqlite3_int64 c_end = c.offset + static_cast<sqlite3_int64>(c.bytes.size());
        const sqlite3_int64 from = std::max(c.offset, offset);
        const sqlite3_int64 to = std::min(c_end, end);
        if (from < to) {
            std::memcpy(buffer + (from - offset), c.bytes.data() + (from - c.offset), static_cast<std::size_t>(to - from));
        }
    }
    return end > size ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

int look_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    auto& changes = look_file(file)->state->changes;
    const sqlite3_int64 end = offset + amount;
    // A rewrite of the same range that nothing has touched since replaces the
    // earlier one, so that a journal replayed at every read transaction does
    // not pile up.
    for (auto c = changes.rbegin(); c != changes.rend(); ++c) {
        if (!c->truncation && c->offset == offset && c->bytes.size() == static_cast<std::size_t>(amount)) {
            c->bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(amount));
            return SQLITE_OK;
        }
        const sqlite3_int64 c_end = c->offset + static_cast<sqlite3_int64>(c->bytes.size());
        if (c->truncation ? c->offset < end : (c->offset < end && offset < c_end)) break;
    }
    changes.push_back({offset, std::string(static_cast<const char*>(data), static_cast<std::size_t>(amount)), false});
    return SQLITE_OK;
}

int look_truncate(sqlite3_file* file, sqlite3_int64 size) {
    look_file(file)->state->changes.push_back({size, {}, true});
    return SQLITE_OK;
}

int look_sync(sqlite3_file*, int) { return SQLITE_OK; }

int look_file_size(sqlite3_file* file, sqlite3_int64* size) { return file_size(file, size); }

// A shared lock is taken on the file itself, so that a writer of another
// program cannot commit into what is being read; a higher level is only
// believed, since nothing is ever written there.
int look_lock(sqlite3_file* file, int level) {
    FileState& state = *look_file(file)->state;
    if (state.lock == SQLITE_LOCK_NONE && level >= SQLITE_LOCK_SHARED) {
        if (int rc = system_methods(file).xLock(system_file(file), SQLITE_LOCK_SHARED); rc != SQLITE_OK) return rc;
    }
    state.lock = std::max(state.lock, level);
    return SQLITE_OK;
}

int look_unlock(sqlite3_file* file, int level) {
    FileState& state = *look_file(file)->state;
    if (level == SQLITE_LOCK_NONE && state.lock != SQLITE_LOCK_NONE) {
        if (int rc = system_methods(file).xUnlock(system_file(file), SQLITE_LOCK_NONE); rc != SQLITE_OK) return rc;
    }
    state.lock = std::min(state.lock, level);
    return SQLITE_OK;
}

int look_check_reserved(sqlite3_file* file, int* out) {
    return system_methods(file).xCheckReservedLock(system_file(file), out);
}

int look_file_control(sqlite3_file* file, int op, void* arg) {
    // A size hint would grow the file on the disk; what SQLite writes stays
    // in memory.
    if (op == SQLITE_FCNTL_SIZE_HINT) return SQLITE_OK;
    return system_methods(file).xFileControl(system_file(file), op, arg);
}

int look_sector_size(sqlite3_file* file) { return system_methods(file).xSectorSize(system_file(file)); }

int look_device_characteristics(sqlite3_file* file) {
    return system_methods(file).xDeviceCharacteristics(system_file(file));
}

// The log's index: the one beside the file, read-only, when there is one (its
// owner may be at work and its locks count); otherwise none, and SQLite reads
// the log into the connection's own memory.
int look_shm_map(sqlite3_file* file, int page, int page_size, int extend, void volatile** out) {
    if (look_file(file)->state->shared_index) {
        return system_methods(file).xShmMap(system_file(file), page, page_size, extend, out);
    }
    *out = nullptr;
    return SQLITE_READONLY_CANTINIT;
}

int look_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
    if (look_file(file)->state->shared_index) return system_methods(file).xShmLock(system_file(file), offset, n, flags);
    return SQLITE_OK;
}

void look_shm_barrier(sqlite3_file* file) {
    if (look_file(file)->state->shared_index) {
        system_methods(file).xShmBarrier(system_file(file));
    } else {
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
}

int look_shm_unmap(sqlite3_file* file, int) {
    // Never with the system's delete flag: the index stays for its owner.
    if (look_file(file)->state->shared_index) return system_methods(file).xShmUnmap(system_file(file), 0);
    return SQLITE_OK;
}

// Version 2: no memory-mapped reads, which would pass by what was written
// here.
const sqlite3_io_methods kMethods = {
    2,
    look_close,
    look_read,
    look_write,
    look_truncate,
    look_sync,
    look_file_size,
    look_lock,
    look_unlock,
    look_check_reserved,
    look_file_control,
    look_sector_size,
    look_device_characteristics,
    look_shm_map,
    look_shm_lock,
    look_shm_barrier,
    look_shm_unmap,
    nullptr,
    nullptr,
};

// ---------------------------------------------------------------- the VFS

int look_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    file->pMethods = nullptr;
    // The database, its journal and its log; a look needs no other file (no
    // temporary one either: it changes nothing that would need one).
    constexpr int kKinds = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL;
    if (name == nullptr || (flags & kKinds) == 0) return SQLITE_CANTOPEN;
    const int read_only = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE |
                                     SQLITE_OPEN_DELETEONCLOSE)) |
                          SQLITE_OPEN_READONLY;
    sqlite3_vfs* system = system_vfs(vfs);
    sqlite3_file* real = system_file(file);
    real->pMethods = nullptr;
    if (int rc = system->xOpen(system, name, real, read_only, nullptr); rc != SQLITE_OK) {
        if (real->pMethods != nullptr) real->pMethods->xClose(real);
        return rc;
    }
    auto* state = new FileState;
    // Only with readonly_shm: the system VFS then opens the index read-only
    // and never creates or truncates it.
    state->shared_index = (flags & SQLITE_OPEN_MAIN_DB) != 0 && sqlite3_uri_boolean(name, "readonly_shm", 0) != 0 &&
                          exists(std::string(name) + "-shm");
    look_file(file)->state = state;
    file->pMethods = &kMethods;
    // What was asked: a connection that replays a journal believes it may write.
    if (out_flags != nullptr) *out_flags = flags;
    return SQLITE_OK;
}

// Nothing is deleted: a journal replayed into memory stays for its owner.
int look_delete(sqlite3_vfs*, const char*, int) { return SQLITE_OK; }

int look_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return system_vfs(vfs)->xAccess(system_vfs(vfs), name, flags, out);
}

int look_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return system_vfs(vfs)->xFullPathname(system_vfs(vfs), name, size, out);
}

int look_randomness(sqlite3_vfs* vfs, int size, char* out) {
    return system_vfs(vfs)->xRandomness(system_vfs(vfs), size, out);
}

int look_sleep(sqlite3_vfs* vfs, int microseconds) { return system_vfs(vfs)->xSleep(system_vfs(vfs), microseconds); }

int look_current_time(sqlite3_vfs* vfs, double* out) { return system_vfs(vfs)->xCurrentTime(system_vfs(vfs), out); }

int look_last_error(sqlite3_vfs* vfs, int size, char* out) {
    return system_vfs(vfs)->xGetLastError(system_vfs(vfs), size, out);
}

int look_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    sqlite3_vfs* system = system_vfs(vfs);
    if (system->iVersion >= 2 && system->xCurrentTimeInt64 != nullptr) return system->xCurrentTimeInt64(system, out);
    double days = 0;
    const int rc = system->xCurrentTime(system, &days);
    *out = static_cast<sqlite3_int64>(days * 86400000.0);
    return rc;
}

}  // namespace

const char* look_vfs() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Before SQLite starts: finding the system VFS starts it.
        (void)configure_sqlite_library();
        static sqlite3_vfs vfs{};
        sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
        vfs.iVersion = 2;
        vfs.szOsFile = static_cast<int>(kSystemFileOffset) + system->szOsFile;
        vfs.mxPathname = system->mxPathname;
        vfs.zName = kName;
        vfs.pAppData = system;
        vfs.xOpen = look_open;
        vfs.xDelete = look_delete;
        vfs.xAccess = look_access;
        vfs.xFullPathname = look_full_pathname;
        vfs.xRandomness = look_randomness;
        vfs.xSleep = look_sleep;
        vfs.xCurrentTime = look_current_time;
        vfs.xGetLastError = look_last_error;
        vfs.xCurrentTimeInt64 = look_current_time_int64;
        sqlite3_vfs_register(&vfs, 0);
    });
    return kName;
}

}  // namespace vexarin::database
