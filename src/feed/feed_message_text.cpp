#include "feed/feed_message_text.hpp"

#include "core/text.hpp"

#include <fmt/format.h>

namespace vexarin::feed {

std::string printable(std::string_view text) { return core::escape_control(text); }

std::string short_id(std::string_view text) {
    // Eight characters, not bytes: a continuation byte never starts one.
    std::size_t end = 0;
    int characters = 0;
    while (end < text.size()) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
            if (characters == 8) break;
            ++characters;
        }
        ++end;
    }
    return printable(text.substr(0, end));
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace vexarin::feed
