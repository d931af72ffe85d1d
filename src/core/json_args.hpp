// Reading one command argument out of its JSON value. Each C++ type stands
// for one argument kind:
//
//   std::string               string
//   double                    number (any JSON number; 5 reads as 5.0)
//   std::int64_t              integer (no fraction or exponent part)
//   std::uint64_t / uint32_t / uint8_t   unsigned integers of 64, 32, 8 bits
//   bool                      boolean
//   std::vector<std::string>  array of strings
//   core::Json                any JSON value, passed on unchanged
//   a record                  through its own reader (see read_arg below)
//
// A refusal carries the reader's description of the mismatch in the wording
// the front end has always shown: "invalid type: string \"abc\", expected a
// boolean", "invalid value: integer `300`, expected u8", "missing field `db_path`".
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vexarin::core {

// How a value is named in a mismatch: `string "abc"`, "integer `5`",
// "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe_json_value(const core::Json& value);

// "invalid type: {described value}, expected {expected}".
std::string invalid_type_text(const core::Json& value, std::string_view expected);

core::Result<std::string> read_string_arg(const core::Json& value);
core::Result<double> read_number_arg(const core::Json& value);
core::Result<std::int64_t> read_i64_arg(const core::Json& value);
core::Result<std::uint64_t> read_u64_arg(const core::Json& value);
// A count read as a machine word ("expected usize" in its refusals).
core::Result<std::uint64_t> read_usize_arg(const core::Json& value);
core::Result<std::uint32_t> read_u32_arg(const core::Json& value);
core::Result<std::uint8_t> read_u8_arg(const core::Json& value);
core::Result<bool> read_bool_arg(const core::Json& value);
core::Result<std::vector<std::string>> read_strings_arg(const core::Json& value);

// The message of a nlohmann exception without its "[json.exception.…] " tag.
std::string json_reader_message(const std::exception& error);

// Helpers for records that read themselves, so their refusals read like the
// kinds above. The value must be an object: else "invalid type: …, expected
// struct {record}".
core::Status expect_record_object(const core::Json& value, std::string_view record);

// A record that reads itself without throwing: `static Result<T> from_json(const Json&)`.
template <typename T>
concept SelfReadingRecord = requires(const core::Json& j) {
    { T::from_json(j) } -> std::same_as<core::Result<T>>;
};

// A list of such records.
template <typename T>
concept SelfReadingRecordList = requires { typename T::value_type; } &&
                                std::is_same_v<T, std::vector<typename T::value_type>> &&
                                SelfReadingRecord<typename T::value_type>;

// A record with a nlohmann reader (an ADL `from_json(const Json&, T&)` or an
// adl_serializer); its exceptions are turned into the reader's message.
template <typename T>
concept NlohmannRecord = std::is_class_v<T> && requires(const core::Json& j) { j.template get<T>(); };

// The types read_arg reads: the kinds listed at the top of this file.
template <typename T>
concept ArgKind = std::is_same_v<T, std::string> || std::is_same_v<T, double> || std::is_same_v<T, std::int64_t> ||
                  std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t> ||
                  std::is_same_v<T, std::uint8_t> || std::is_same_v<T, bool> ||
                  std::is_same_v<T, std::vector<std::string>> || std::is_same_v<T, core::Json> ||
                  SelfReadingRecord<T> || SelfReadingRecordList<T> || NlohmannRecord<T>;

template <ArgKind T>
core::Result<T> read_arg(const core::Json& value);

// The member `key` of a record object as kind T: "missing field `key`" when absent.
template <typename T>
core::Result<T> read_field(const core::Json& object, std::string_view key) {
    const core::Json* member = core::find_member(object, key);
    if (member == nullptr) return core::Result<T>::failure("missing field `" + std::string(key) + "`");
    return read_arg<T>(*member);
}

// An optional member: absent or null gives nullopt.
template <typename T>
core::Result<std::optional<T>> read_optional_field(const core::Json& object, std::string_view key) {
    const core::Json* member = core::find_member(object, key);
    if (member == nullptr || member->is_null()) return std::optional<T>();
    auto value = read_arg<T>(*member);
    if (!value) return value.take_error();
    return std::optional<T>(std::move(value).value());
}

template <ArgKind T>
core::Result<T> read_arg(const core::Json& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return read_string_arg(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return read_number_arg(value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return read_i64_arg(value);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return read_u64_arg(value);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return read_u32_arg(value);
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        return read_u8_arg(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return read_bool_arg(value);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        return read_strings_arg(value);
    } else if constexpr (std::is_same_v<T, core::Json>) {
        return value;
    } else if constexpr (SelfReadingRecord<T>) {
        return T::from_json(value);
    } else if constexpr (SelfReadingRecordList<T>) {
        using Element = typename T::value_type;
        if (!value.is_array()) return core::Result<T>::failure(invalid_type_text(value, "a sequence"));
        T items;
        items.reserve(value.size());
        for (const auto& item : value) {
            auto read = Element::from_json(item);
            if (!read) return read.take_error();
            items.push_back(std::move(read).value());
        }
        return items;
    } else {
        // A record with a nlohmann reader, which throws; that stays inside this call.
        try {
            return value.template get<T>();
        } catch (const std::exception& e) {
            return core::Result<T>::failure(json_reader_message(e));
        }
    }
}

}  // namespace vexarin::core
