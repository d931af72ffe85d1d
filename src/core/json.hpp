// JSON helpers on nlohmann::json: the two kinds of document, numbers that are
// never NaN or infinite, dumping that never throws on invalid UTF-8, parsing
// into Result, and typed reads of outside documents that never throw.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json_fwd.hpp"
#include "core/result.hpp"

namespace vexarin::core {

template <typename J>
concept JsonKind = std::is_same_v<J, Json> || std::is_same_v<J, OrderedJson>;

// A number, or null when it is NaN or infinite (JSON has no spelling for them).
template <JsonKind J = Json>
J json_number(double value) {
    if (!std::isfinite(value)) return J(nullptr);
    return J(value);
}

// As above; an absent value is null too.
template <JsonKind J = Json>
J json_number(std::optional<double> value) {
    return value ? json_number<J>(*value) : J(nullptr);
}

// Compact text. Invalid UTF-8 inside strings is replaced by U+FFFD instead of
// throwing; NaN and infinities come out as null.
std::string dump_json(const Json& value);
std::string dump_json(const OrderedJson& value);

// Parses a whole document (nothing but white space may follow) once it passed
// check_json_text (core/json_limits.hpp). The error is that check's or the
// parser's: syntax error with line and column, or "number overflow parsing".
Result<Json> parse_json(std::string_view text);
Result<OrderedJson> parse_ordered_json(std::string_view text);

// Typed reads for outside documents. A wrong kind, a missing key or a value
// out of range gives nullopt; none of these throws.

// The member `key` of an object, or nullptr when `doc` is no object or lacks it.
const Json* find_member(const Json& doc, std::string_view key);

std::optional<std::string> as_string(const Json& value);
std::optional<bool> as_bool(const Json& value);
// Integer JSON numbers only: 5.0 or 1e3 are floats and give nullopt, so a
// fractional or rounded amount is never taken for an exact count.
std::optional<std::int64_t> as_i64(const Json& value);
std::optional<std::uint64_t> as_u64(const Json& value);
// Any JSON number, integer or float (integers beyond 2^53 are rounded). A
// NaN or infinity stored in code gives nullopt.
std::optional<double> as_f64(const Json& value);

// The same reads applied to the member `key` of an object.
std::optional<std::string> get_string(const Json& doc, std::string_view key);
std::optional<bool> get_bool(const Json& doc, std::string_view key);
std::optional<std::int64_t> get_i64(const Json& doc, std::string_view key);
std::optional<std::uint64_t> get_u64(const Json& doc, std::string_view key);
std::optional<double> get_f64(const Json& doc, std::string_view key);

}  // namespace vexarin::core
