/*
 * Shortens and upper-cases feed text for output; only short_id escapes its result, so
 * ascii_upper's still has to go through core::log_text.
 */
#include "feed/feed_message_text.hpp"

#include "core/text.hpp"

#include <fmt/format.h>

namespace vexarin::feed {

std::string short_id(std::string_view text) { return core::log_text(core::short_id(text)); }

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace vexarin::feed
