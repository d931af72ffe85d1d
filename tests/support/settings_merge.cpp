/*
 * Rewrites KEY=VALUE text so that the given settings take effect while comments, blank lines and
 * other keys stay as they are. The merge itself works on strings only; the file function reads the
 * current text, or starts from none, and replaces the file in one step with the merged result.
 */
#include "support/settings_merge.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "core/config_dir.hpp"
#include "core/file_replace.hpp"
#include "core/text.hpp"

namespace vexarin::testing {
namespace {

// The key of a KEY=VALUE line as the agent's parser reads it; empty for a
// comment, a blank line or a line without '='.
std::string_view key_of(std::string_view line) {
    // Spaces around the key are dropped: "  A = 1" gives "A".
    line = core::trim(line);
    if (line.empty() || line.front() == '#') return {};
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return {};
    return core::trim(line.substr(0, eq));
}

// The first entry wins when `settings` names a key twice.
const std::string* value_for(const SettingLines& settings, std::string_view key) {
    for (const auto& [k, v] : settings) {
        if (k == key) return &v;
    }
    return nullptr;
}

}  // namespace

// For example, "A=1\n#x\nB=2\nA=3" with A=9 and C=4 becomes "A=9\n#x\nB=2\nC=4\n": A is replaced
// where it first stood, its duplicate is dropped, and C is appended.
std::string merge_settings(std::string_view content, const SettingLines& settings) {
    std::string out;
    std::set<std::string, std::less<>> written;
    while (!content.empty()) {
        const auto nl = content.find('\n');
        // The line keeps its newline here, so untouched lines are copied byte for byte.
        const std::string_view whole = content.substr(0, nl == std::string_view::npos ? content.size() : nl + 1);
        content.remove_prefix(whole.size());
        const std::string_view line = whole.substr(0, whole.size() - (whole.ends_with('\n') ? 1 : 0));
        const std::string_view key = key_of(line);
        const std::string* value = key.empty() ? nullptr : value_for(settings, key);
        if (value == nullptr) {
            out += whole;
            continue;
        }
        if (!written.insert(std::string(key)).second) continue;  // a later duplicate
        out += std::string(key) + "=" + *value + "\n";
    }
    // A kept last line without a newline would otherwise run into the first appended setting.
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    for (const auto& [key, value] : settings) {
        // Skips keys replaced in place above, and repeats within `settings` itself.
        if (written.contains(key)) continue;
        out += key + "=" + value + "\n";
        written.insert(key);
    }
    return out;
}

core::Status merge_settings_into_file(const std::filesystem::path& file, const SettingLines& settings) {
    // A new file is readable by its owner only; an existing one keeps its permission bits, with
    // the file type masked out of st_mode.
    mode_t mode = 0600;
    std::string current;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
        std::ifstream in(file, std::ios::binary);
        if (!in) return core::Status::failure("cannot read " + file.string() + ": " + std::strerror(errno));
        std::ostringstream text;
        text << in.rdbuf();
        current = std::move(text).str();
    } else if (errno != ENOENT) {
        // Only a missing file counts as empty. Any other stat error stops here, so settings that
        // could not be read are not overwritten.
        return core::Status::failure("cannot read " + file.string() + ": " + std::strerror(errno));
    } else if (auto made = core::create_private_directories(file.parent_path()); !made) {
        return core::Status::failure("cannot create " + file.parent_path().string() + ": " + made.error());
    }
    if (auto replaced = core::replace_file_atomically(file, merge_settings(current, settings), mode); !replaced) {
        return core::Status::failure("cannot write " + file.string() + ": " + replaced.error());
    }
    return core::Status::success();
}

}  // namespace vexarin::testing
