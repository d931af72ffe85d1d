// Which file a name stands for: its device and inode. A process that made a
// file notes them when it makes it, so that it later tells its own file from
// one that was put at the same name meanwhile (a rename, a restore), whoever
// made that one.
//
//   const auto mine = core::identity_of_descriptor(fd);
//   ...
//   if (core::identity_of(path) == mine) ::unlink(path.c_str());
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace vexarin::core {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The entry at `path` itself (a symbolic link is not followed); nullopt when
// nothing stands there or it cannot be looked at.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path);

// The file an open descriptor refers to, whatever name it has now.
std::optional<FileIdentity> identity_of_descriptor(int fd);

}  // namespace vexarin::core
