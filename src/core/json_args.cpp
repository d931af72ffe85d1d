#include "core/json_args.hpp"

#include "core/text.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/number_text.hpp"

namespace vexarin::core {
namespace {

using core::Json;

// Floats always show a decimal point (1000.0), so 1e3 is told apart from 1000.
std::string float_text(double value) {
    std::string text = core::format_float(value);
    if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string invalid_value_text(const Json& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected);
}

// An unsigned kind no wider than 64 bits: negative and too large integers are
// invalid values, everything else an invalid type.
template <typename U>
core::Result<U> read_unsigned(const Json& value, std::string_view expected) {
    switch (value.type()) {
        case Json::value_t::number_unsigned: {
            const std::uint64_t u = value.get_ref<const Json::number_unsigned_t&>();
            if (u > std::numeric_limits<U>::max()) return core::Result<U>::failure(invalid_value_text(value, expected));
            return static_cast<U>(u);
        }
        case Json::value_t::number_integer: {
            // Values built in code keep non-negative integers as signed.
            const std::int64_t i = value.get_ref<const Json::number_integer_t&>();
            if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<U>::max()) {
                return core::Result<U>::failure(invalid_value_text(value, expected));
            }
            return static_cast<U>(i);
        }
        default:
            return core::Result<U>::failure(invalid_type_text(value, expected));
    }
}

}  // namespace

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get_ref<const Json::number_integer_t&>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get_ref<const Json::number_unsigned_t&>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(value.get_ref<const Json::number_float_t&>()));
        case Json::value_t::string:
            return "string " + core::debug_quoted(value.get_ref<const Json::string_t&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            break;
    }
    return "unknown value";
}

std::string invalid_type_text(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

core::Result<std::string> read_string_arg(const Json& value) {
    if (const auto* s = value.get_ptr<const Json::string_t*>()) return *s;
    return core::Result<std::string>::failure(invalid_type_text(value, "a string"));
}

core::Result<double> read_number_arg(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_float:
            return value.get_ref<const Json::number_float_t&>();
        case Json::value_t::number_integer:
            return static_cast<double>(value.get_ref<const Json::number_integer_t&>());
        case Json::value_t::number_unsigned:
            return static_cast<double>(value.get_ref<const Json::number_unsigned_t&>());
        default:
            return core::Result<double>::failure(invalid_type_text(value, "f64"));
    }
}

core::Result<std::int64_t> read_i64_arg(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer:
            return value.get_ref<const Json::number_integer_t&>();
        case Json::value_t::number_unsigned: {
            const std::uint64_t u = value.get_ref<const Json::number_unsigned_t&>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return core::Result<std::int64_t>::failure(invalid_value_text(value, "i64"));
            }
            return static_cast<std::int64_t>(u);
        }
        default:
            return core::Result<std::int64_t>::failure(invalid_type_text(value, "i64"));
    }
}

core::Result<std::uint64_t> read_u64_arg(const Json& value) { return read_unsigned<std::uint64_t>(value, "u64"); }
core::Result<std::uint64_t> read_usize_arg(const Json& value) { return read_unsigned<std::uint64_t>(value, "usize"); }
core::Result<std::uint32_t> read_u32_arg(const Json& value) { return read_unsigned<std::uint32_t>(value, "u32"); }
core::Result<std::uint8_t> read_u8_arg(const Json& value) { return read_unsigned<std::uint8_t>(value, "u8"); }

core::Result<bool> read_bool_arg(const Json& value) {
    if (const auto* b = value.get_ptr<const Json::boolean_t*>()) return *b;
    return core::Result<bool>::failure(invalid_type_text(value, "a boolean"));
}

core::Result<std::vector<std::string>> read_strings_arg(const Json& value) {
    if (!value.is_array()) return core::Result<std::vector<std::string>>::failure(invalid_type_text(value, "a sequence"));
    std::vector<std::string> items;
    items.reserve(value.size());
    for (const auto& item : value) {
        auto text = read_string_arg(item);
        if (!text) return text.take_error();
        items.push_back(std::move(text).value());
    }
    return items;
}

std::string json_reader_message(const std::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with("[json.exception.")) {
        const auto end = text.find("] ");
        if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

core::Status expect_record_object(const Json& value, std::string_view record) {
    if (value.is_object()) return core::Status::success();
    return core::Status::failure(invalid_type_text(value, fmt::format("struct {}", record)));
}

}  // namespace vexarin::core
