// A new database file that appears at its place whole or not at all: it is
// built at a temporary name beside that place ("{file}.vexarin-setup") and
// renamed into it once complete, so a build cut short at any write leaves the
// place as it was (no file, or the empty file that was there) and the next
// build starts afresh.
//
// The temporary name is the agent's only while it holds what a build of the
// agent's left: a file that is born carrying the agent's mark (an SQLite
// header with the agent's application id, written before SQLite opens it).
// Anything else at that name, or a journal, log or index there without such a
// file, is someone else's: the build is refused and nothing of it is touched.
// Nor does the rename ever replace what appeared at the place while the
// build ran.
//
//   auto made = build_whole_file(path, replaces, [&](const fs::path& temp) { return set_up(temp); });
#pragma once

#include <filesystem>
#include <functional>

#include "core/file_identity.hpp"
#include "core/result.hpp"

namespace vexarin::database {

// The temporary name a build of `file` works at.
std::filesystem::path building_file_name(const std::filesystem::path& file);

// Removes what a cut-short build of the agent's left at the temporary name
// (the file and its journal, log and index), creates the file there anew
// (owner-only, exclusively, carrying the agent's mark), runs `build` on it
// (which must close every connection it opens), and renames it into `file`.
// `replaces_empty`: an empty file stands there (zero bytes, or a database
// without a schema object), whose journal, log and index go first, so that
// none of them is ever taken for the new file's; the rename replaces that
// file only while it is still the one that was there, still empty.
//
// Refused, with nothing touched: a file at the temporary name (or a side file
// of it) that no build of the agent's left ("… is in the way …"). Refused
// after the build: a file that appeared at `file` meanwhile, which is left as
// it is, the built file waiting at the temporary name for a retry (which
// builds afresh). A failed build removes the temporary file again. Errors
// name the system's reason. Answers the identity of the file it made (taken
// when it was created, kept by the rename): a caller that undoes its work
// later removes that file only, never one put at `file` since.
core::Result<core::FileIdentity> build_whole_file(const std::filesystem::path& file, bool replaces_empty,
                                                  const std::function<core::Status(const std::filesystem::path&)>& build);

}  // namespace vexarin::database
