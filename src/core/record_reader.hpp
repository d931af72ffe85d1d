// Reading typed records out of JSON with the wording the front end has always
// shown: "missing field `mint`", "duplicate field `id`", "invalid type: …,
// expected struct TradeStep", "invalid length 10, expected struct TradeStep with
// 11 elements". A record is described once by a table of its fields, in
// declaration order; the table drives both accepted forms:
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
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/json_args.hpp"

namespace vexarin::core {

// ---------------------------------------------------------------- shapes

struct RecordShape;

// What the text reader needs to know of a field: its key, and whether a
// record (or a list of records) of a known shape sits under it.
struct FieldShape {
    std::string_view key;
    const RecordShape* nested = nullptr;
    bool list = false;
};

struct RecordShape {
    std::string_view name;  // "TradeStep": used in the expectation texts
    std::vector<FieldShape> fields;

    std::optional<std::size_t> find(std::string_view key) const;
};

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

// ---------------------------------------------------------------- field tables

// Whether the object form must carry the field.
enum class Presence { required, optional };

// What an array form may leave out at its end.
enum class ShortArray {
    refused,             // every field must be given
    keeps_missing_values // fields after the last required one may be cut off
};

template <typename R>
struct Field {
    FieldShape shape;
    Presence presence = Presence::optional;
    core::Status (*read)(const core::Json&, R&) = nullptr;
};

template <typename R>
struct RecordReader {
    RecordShape shape;
    std::vector<Field<R>> fields;
    ShortArray short_array = ShortArray::refused;

    RecordReader(std::string_view name, std::initializer_list<Field<R>> table, ShortArray rule)
        : fields(table), short_array(rule) {
        shape.name = name;
        for (const auto& f : fields) shape.fields.push_back(f.shape);
    }
};

namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {
    using inner = T;
};

template <auto Member>
struct MemberOf;
template <typename R, typename T, T R::*M>
struct MemberOf<M> {
    using record = R;
    using type = T;
};

}  // namespace detail

// One value of an argument kind (see shell/command_args.hpp); an optional
// kind takes null as empty.
template <typename T>
core::Result<T> read_value(const core::Json& value) {
    if constexpr (detail::IsOptional<T>::value) {
        if (value.is_null()) return T();
        auto inner = core::read_arg<typename detail::IsOptional<T>::inner>(value);
        if (!inner) return inner.take_error();
        return T(std::move(inner).value());
    } else {
        return core::read_arg<T>(value);
    }
}

template <auto Member>
core::Status read_member(const core::Json& value, typename detail::MemberOf<Member>::record& record) {
    auto read = read_value<typename detail::MemberOf<Member>::type>(value);
    if (!read) return read.take_error();
    record.*Member = std::move(read).value();
    return core::Status::success();
}

// A field read as the kind of its member.
template <auto Member>
Field<typename detail::MemberOf<Member>::record> field(std::string_view key, Presence presence,
                                                      const RecordShape* nested = nullptr, bool list = false) {
    return {FieldShape{key, nested, list}, presence, &read_member<Member>};
}

// ---------------------------------------------------------------- reading

// Reads `value` into a copy of `start`, which holds what an absent optional
// field keeps.
template <typename R>
core::Result<R> read_record(const core::Json& value, const RecordReader<R>& reader, R start) {
    const auto& fields = reader.fields;
    if (value.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        // A parsed object iterates its keys in byte order, so of several bad
        // fields the same one is reported every time.
        for (const auto& [key, member] : value.items()) {
            const auto index = reader.shape.find(key);
            if (!index) continue;
            seen[*index] = true;
            if (auto status = fields[*index].read(member, start); !status) return status.take_error();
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
                const bool may_stop = reader.short_array == ShortArray::keeps_missing_values &&
                                      fields[i].presence == Presence::optional;
                if (may_stop) continue;
                return core::Result<R>::failure(invalid_length_text(
                    given, "struct " + std::string(reader.shape.name) + " with " + std::to_string(fields.size()) +
                               " elements"));
            }
            if (auto status = fields[i].read(value[i], start); !status) return status.take_error();
        }
        if (given > fields.size()) {
            return core::Result<R>::failure(invalid_length_text(given, "fewer elements in array"));
        }
        return start;
    }
    return core::Result<R>::failure(core::invalid_type_text(value, "struct " + std::string(reader.shape.name)));
}

template <typename R>
core::Result<R> read_record_text(std::string_view text, const RecordReader<R>& reader, R start) {
    auto doc = parse_shaped_text(text, reader.shape, TextRoot::record);
    if (!doc) return doc.take_error();
    return read_record(*doc, reader, std::move(start));
}

// A JSON array of records, read element by element; the first bad element
// fails the whole list.
template <typename R>
core::Result<std::vector<R>> read_record_list_text(std::string_view text, const RecordReader<R>& reader,
                                                   const R& start) {
    auto doc = parse_shaped_text(text, reader.shape, TextRoot::list);
    if (!doc) return doc.take_error();
    if (!doc->is_array()) return core::Result<std::vector<R>>::failure(core::invalid_type_text(*doc, "a sequence"));
    std::vector<R> items;
    items.reserve(doc->size());
    for (const auto& element : *doc) {
        auto item = read_record(element, reader, start);
        if (!item) return item.take_error();
        items.push_back(std::move(item).value());
    }
    return items;
}

}  // namespace vexarin::core
