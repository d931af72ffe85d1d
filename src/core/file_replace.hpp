// A file's whole content replaced at once: written to a temporary file beside
// it (".{name}.XXXXXX"), flushed to disk, then renamed over it, so a reader
// sees either the old or the new content, never a partial one.
//
//   core::replace_file_atomically(dir / "settings.conf", text, 0600);
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vexarin::core {

// The new file gets `mode`; on any failure the temporary file is removed and
// the old file stays as it was. The error is the system's text.
core::Status replace_file_atomically(const std::filesystem::path& file, std::string_view content, mode_t mode);

}  // namespace vexarin::core
