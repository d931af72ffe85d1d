// The token rebuild's log target and the short form of a mint in its lines.
#pragma once

#include <string_view>

#include "core/log.hpp"

namespace vexarin::cache {

inline const core::Logger REBUILD_LOG{"vexarin::cache::mem_cache"};

// The first eight characters of a mint (whole UTF-8 characters), or all of
// it when shorter.
inline std::string_view short_mint(std::string_view mint) noexcept {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < mint.size(); ++i) {
        if ((static_cast<unsigned char>(mint[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (seen == 8) return mint.substr(0, i);
        ++seen;
    }
    return mint;
}

}  // namespace vexarin::cache
