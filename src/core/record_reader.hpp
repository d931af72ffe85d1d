// Reading typed records out of JSON with the wording the front end has always
// shown: "missing field `mint`", "duplicate field `id`", "invalid type: …,
// expected struct TradeStep", "invalid length 10, expected struct TradeStep with
// 11 elements". A record is read through the list of its fields
// (core/fields.hpp), in declaration order; the list drives both accepted forms:
//
//   object form  keys in any order; a key that names no field is skipped; a
//                field read fails with its own mismatch text; after the whole
//                object, the first absent required field in table order fails.
//   array form   the values in field order (null for an empty optional field).
//
// Readers from JSON text additionally refuse a field given twice in one object
// and an array form with more values than the record has fields ("trailing
// characters"); a parsed value can no longer tell either.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fields.hpp"
#include "core/json.hpp"
#include "core/json_args.hpp"
#include "core/result.hpp"

namespace vexarin::core {

// How a document read from text starts: one record, or an array of records.
enum class TextRoot { record, list };

// Parses a whole document and checks it against the shape: a field of a
// record given twice in one object fails with "duplicate field `{key}`"; an
// array form longer than its record fails with "trailing characters". The
// first such fault in document order wins; a syntax error is the parser's.
core::Result<core::Json> parse_shaped_text(std::string_view text, const RecordShape& shape, TextRoot root);

// ---------------------------------------------------------------- error texts

std::string missing_field_text(std::string_view key);
std::string duplicate_field_text(std::string_view key);
// "invalid length {n}, expected {what}".
std::string invalid_length_text(std::size_t n, std::string_view what);

// ---------------------------------------------------------------- reading

namespace detail {

// One field's value into `record`. A field that is written only (see field())
// takes no value: its record has no reader.
template <typename R>
core::Status read_into(const Field<R>& field, const core::Json& value, R& record) {
    if (field.read == nullptr) {
        return core::Status::failure("field `" + std::string(field.shape.key) + "` is written only");
    }
    return field.read(value, record);
}

}  // namespace detail

// Reads `value` into a copy of `start`, which holds what an absent optional
// field keeps.
template <typename R>
core::Result<R> read_record(const core::Json& value, const RecordFields<R>& list, R start) {
    const auto& fields = list.fields;
    if (value.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        // A parsed object iterates its keys in byte order, so of several bad
        // fields the same one is reported every time.
        for (const auto& [key, member] : value.items()) {
            const auto index = list.shape.find(key);
            if (!index) continue;
            seen[*index] = true;
            if (auto status = detail::read_into(fields[*index], member, start); !status) return status.take_error();
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].presence == Presence::required) {
                return core::Result<R>::failure(missing_field_text(fields[i].shape.key));
            }
        }
        return start;
    }
    if (value.is_array()) {
        const std::size_t given = value.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i >= given) {
                const bool may_stop = list.short_array == ShortArray::keeps_missing_values &&
                                      fields[i].presence == Presence::optional;
                if (may_stop) continue;
                return core::Result<R>::failure(invalid_length_text(
                    given, "struct " + std::string(list.shape.name) + " with " + std::to_string(fields.size()) +
                               " elements"));
            }
            if (auto status = detail::read_into(fields[i], value[i], start); !status) return status.take_error();
        }
        if (given > fields.size()) {
            return core::Result<R>::failure(invalid_length_text(given, "fewer elements in array"));
        }
        return start;
    }
    return core::Result<R>::failure(core::invalid_type_text(value, "struct " + std::string(list.shape.name)));
}

template <typename R>
core::Result<R> read_record_text(std::string_view text, const RecordFields<R>& list, R start) {
    auto doc = parse_shaped_text(text, list.shape, TextRoot::record);
    if (!doc) return doc.take_error();
    return read_record(*doc, list, std::move(start));
}

// A JSON array of records, read element by element; the first bad element
// fails the whole list.
template <typename R>
core::Result<std::vector<R>> read_record_list_text(std::string_view text, const RecordFields<R>& list,
                                                   const R& start) {
    auto doc = parse_shaped_text(text, list.shape, TextRoot::list);
    if (!doc) return doc.take_error();
    if (!doc->is_array()) return core::Result<std::vector<R>>::failure(core::invalid_type_text(*doc, "a sequence"));
    std::vector<R> items;
    items.reserve(doc->size());
    for (const auto& element : *doc) {
        auto item = read_record(element, list, start);
        if (!item) return item.take_error();
        items.push_back(std::move(item).value());
    }
    return items;
}

}  // namespace vexarin::core
