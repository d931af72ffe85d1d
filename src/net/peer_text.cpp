#include "net/peer_text.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace vexarin::net {

std::string peer_text(std::string_view text) {
    if (text.size() <= kPeerTextMaxBytes) return std::string(text);
    const std::string_view kept = core::truncate_utf8(text, kPeerTextMaxBytes);
    return fmt::format("{}…(+{} bytes)", kept, text.size() - kept.size());
}

}  // namespace vexarin::net
