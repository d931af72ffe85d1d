#include "support/sqlite_peer.hpp"

namespace vexarin::testing {

PeerRun run_sqlite_peer(const std::filesystem::path& file, const std::string& sql) {
    return run_program(VEXARIN_SQLITE_PEER, {file.string(), sql});
}

}  // namespace vexarin::testing
