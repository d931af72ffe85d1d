#include "solana/wipe.hpp"

#include <sodium.h>

#include "core/json.hpp"

namespace vexarin::solana {

void wipe(std::string& text) noexcept {
    if (text.capacity() > 0) sodium_memzero(text.data(), text.capacity());
    text.clear();
}

void wipe(core::Json& value) noexcept {
    if (value.is_string()) {
        wipe(*value.get_ptr<std::string*>());
    } else if (value.is_structured()) {
        for (auto& member : value) wipe(member);
    }
}

}  // namespace vexarin::solana
