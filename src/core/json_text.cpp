#include "core/json_text.hpp"

#include <cmath>

#include "core/json.hpp"
#include "core/json_string.hpp"

namespace vexarin::core {
namespace {

// Printable ASCII without a quote or a backslash is written as it is.
bool plain(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') return false;
    }
    return true;
}

}  // namespace

void JsonTextWriter::text(std::string_view value) {
    if (plain(value)) {
        out_ += '"';
        out_.append(value);
        out_ += '"';
    } else {
        out_.append(json_string_text(value));
    }
}

void JsonTextWriter::number(double value) {
    if (!std::isfinite(value)) {
        out_.append("null");
        return;
    }
    // dump_json's own writer of a float.
    char buffer[64];
    char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, end);
}

}  // namespace vexarin::core
