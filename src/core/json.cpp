#include "core/json.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/json_limits.hpp"
#include "core/json_string.hpp"
#include "core/text.hpp"

namespace vexarin::core {
namespace {

template <typename J>
std::string dump_replacing(const J& value) {
    return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

// Besides parse_error, the parser throws out_of_range for a number beyond the
// double range (1e400), so every json exception is caught.
template <typename J>
Result<J> parse_document(std::string_view text) {
    if (auto checked = check_json_text(text); !checked) return checked.take_error();
    try {
        return J::parse(text.begin(), text.end());
    } catch (const typename J::exception& e) {
        return Result<J>::failure(e.what());
    }
}

}  // namespace

// One pass over the text that follows strings the way the lexer does, so
// brackets inside them do not count. On malformed text the count may be off,
// but only after the point where the parser gives up anyway.
Status check_json_text(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') return Status::failure(fmt::format("NUL byte at offset {} in JSON text", i));
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > kMaxJsonDepth) {
                    return Status::failure(
                        fmt::format("JSON nested deeper than {} levels (at offset {})", kMaxJsonDepth, i));
                }
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return Status::success();
}

std::string dump_json(const Json& value) { return dump_replacing(value); }
std::string dump_json(const OrderedJson& value) { return dump_replacing(value); }

std::string json_string_text(std::string_view text) {
    // Invalid UTF-8 gets the replacing dump; a secret is always valid text.
    if (!is_valid_utf8(text)) return dump_json(Json(std::string(text)));
    auto escape_of = [](unsigned char c) -> std::size_t {
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 2;
        return c < 0x20 ? 6 : 1;
    };
    std::size_t size = 2;
    for (const char c : text) size += escape_of(static_cast<unsigned char>(c));
    std::string out;
    out.reserve(size);
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

Result<Json> parse_json(std::string_view text) { return parse_document<Json>(text); }
Result<OrderedJson> parse_ordered_json(std::string_view text) { return parse_document<OrderedJson>(text); }

const Json* find_member(const Json& doc, std::string_view key) {
    if (!doc.is_object()) return nullptr;
    const auto it = doc.find(key);
    return it == doc.end() ? nullptr : &*it;
}

std::optional<std::string> as_string(const Json& value) {
    if (const auto* s = value.get_ptr<const Json::string_t*>()) return *s;
    return std::nullopt;
}

std::optional<bool> as_bool(const Json& value) {
    if (const auto* b = value.get_ptr<const Json::boolean_t*>()) return *b;
    return std::nullopt;
}

// The parser stores non-negative integers as unsigned and negative ones as
// signed; values built in code may hold either, so both are read. The kinds are
// told apart by type(): get_ptr<number_integer_t*> also answers for unsigned
// values and would reinterpret their bits.
std::optional<std::int64_t> as_i64(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer:
            return value.get_ref<const Json::number_integer_t&>();
        case Json::value_t::number_unsigned: {
            const std::uint64_t u = value.get_ref<const Json::number_unsigned_t&>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        default:
            return std::nullopt;
    }
}

std::optional<std::uint64_t> as_u64(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_unsigned:
            return value.get_ref<const Json::number_unsigned_t&>();
        case Json::value_t::number_integer: {
            const std::int64_t i = value.get_ref<const Json::number_integer_t&>();
            if (i < 0) return std::nullopt;
            return static_cast<std::uint64_t>(i);
        }
        default:
            return std::nullopt;
    }
}

std::optional<double> as_f64(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_float: {
            const double f = value.get_ref<const Json::number_float_t&>();
            if (!std::isfinite(f)) return std::nullopt;
            return f;
        }
        case Json::value_t::number_integer:
            return static_cast<double>(value.get_ref<const Json::number_integer_t&>());
        case Json::value_t::number_unsigned:
            return static_cast<double>(value.get_ref<const Json::number_unsigned_t&>());
        default:
            return std::nullopt;
    }
}

namespace {

template <typename T>
std::optional<T> read_member(const Json& doc, std::string_view key, std::optional<T> (*read)(const Json&)) {
    const Json* member = find_member(doc, key);
    return member ? read(*member) : std::nullopt;
}

}  // namespace

std::optional<std::string> get_string(const Json& doc, std::string_view key) {
    return read_member(doc, key, &as_string);
}
std::optional<bool> get_bool(const Json& doc, std::string_view key) { return read_member(doc, key, &as_bool); }
std::optional<std::int64_t> get_i64(const Json& doc, std::string_view key) {
    return read_member(doc, key, &as_i64);
}
std::optional<std::uint64_t> get_u64(const Json& doc, std::string_view key) {
    return read_member(doc, key, &as_u64);
}
std::optional<double> get_f64(const Json& doc, std::string_view key) { return read_member(doc, key, &as_f64); }

}  // namespace vexarin::core
