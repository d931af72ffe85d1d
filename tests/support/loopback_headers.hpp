// Header lists as the loopback servers record them: every field in the order
// it arrived, with a case-insensitive lookup.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexarin::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline bool header_name_equals(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// The first value of the named field, if present.
inline std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (header_name_equals(key, name)) return value;
    }
    return std::nullopt;
}

}  // namespace vexarin::testing
