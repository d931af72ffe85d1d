// A record's fields, listed once. Each entry names the JSON key, the member
// that holds it and whether the object form must carry it; the list, in
// declaration order, is both the record's reader table (core/record_reader.hpp)
// and the source of its two JSON writers:
//
//   const core::RecordFields<TakeProfitStep>& step_fields() {
//       using S = TakeProfitStep;
//       static const core::RecordFields<S> fields("TakeProfitStep", {
//           core::field<&S::profit_pct>("profit_pct", core::Presence::required),
//           core::field<&S::sell_percentage>("sell_percentage", core::Presence::required),
//       });
//       return fields;
//   }
//
//   core::OrderedJson reply = core::write_fields<core::OrderedJson>(step, step_fields());  // list order
//   core::Json value = core::write_fields<core::Json>(step, step_fields());               // byte order
//
// Writing puts every listed key, whatever the value: an absent optional and a
// float that is not finite are null; a record, a list or an enum under a key
// is written through its own to_json. A member left out of the list is
// neither read nor written.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/json_args.hpp"
#include "core/result.hpp"
#include "core/type_shape.hpp"

namespace vexarin::core {

// ---------------------------------------------------------------- shapes

struct RecordShape;

// What the text reader needs to know of a field: its key, and whether a
// record (or a list of records) of a known shape sits under it; and what its
// member looks like in JSON, for the description of the record the page
// reads (tools/web_types.cpp).
struct FieldShape {
    std::string_view key;
    const RecordShape* nested = nullptr;
    bool list = false;
    const TypeShape* type = nullptr;
};

struct RecordShape {
    std::string_view name;  // "TradeStep": used in the expectation texts
    std::vector<FieldShape> fields;

    std::optional<std::size_t> find(std::string_view key) const {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key == key) return i;
        }
        return std::nullopt;
    }
};

// ---------------------------------------------------------------- fields

// Whether the object form must carry the field.
enum class Presence { required, optional };

// What an array form may leave out at its end.
enum class ShortArray {
    refused,             // every field must be given
    keeps_missing_values // fields after the last required one may be cut off
};

// One entry of a list, as built by field() below.
template <typename R>
struct Field {
    FieldShape shape;
    Presence presence = Presence::optional;
    core::Status (*read)(const core::Json&, R&) = nullptr;  // null: the field is written only
    core::Json (*write)(const R&) = nullptr;
    core::OrderedJson (*write_ordered)(const R&) = nullptr;
};

template <typename R>
struct RecordFields {
    RecordShape shape;
    std::vector<Field<R>> fields;
    std::vector<std::string_view> keys;  // in list order
    ShortArray short_array = ShortArray::refused;

    RecordFields(std::string_view name, std::initializer_list<Field<R>> list,
                 ShortArray rule = ShortArray::refused)
        : fields(list), short_array(rule) {
        shape.name = name;
        for (const auto& f : fields) {
            shape.fields.push_back(f.shape);
            keys.push_back(f.shape.key);
        }
    }
};

namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {
    using inner = T;
};

template <typename T>
struct IsList : std::false_type {};
template <typename T, typename A>
struct IsList<std::vector<T, A>> : std::true_type {};

template <auto Member>
struct MemberOf;
template <typename R, typename T, T R::*M>
struct MemberOf<M> {
    using record = R;
    using type = T;
};

}  // namespace detail

// ---------------------------------------------------------------- values

// One value of an argument kind (see core/json_args.hpp); an optional kind
// takes null as empty.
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

// One member's value as JSON: floats through json_number, an empty optional
// as null, a list element by element, anything else (texts, integers,
// booleans, JSON values, records, enums) as nlohmann writes it, which for a
// record or an enum is its own to_json.
template <JsonKind J, typename T>
J json_value(const T& value) {
    if constexpr (std::is_floating_point_v<T>) {
        return core::json_number<J>(static_cast<double>(value));
    } else if constexpr (detail::IsOptional<T>::value) {
        return value ? json_value<J>(*value) : J(nullptr);
    } else if constexpr (detail::IsList<T>::value) {
        J list = J::array();
        for (const auto& item : value) list.push_back(json_value<J>(item));
        return list;
    } else {
        return J(value);
    }
}

namespace detail {

// What read_value reads: an argument kind, or an optional one.
template <typename T>
concept ValueKind = ArgKind<T> || (IsOptional<T>::value && ArgKind<typename IsOptional<T>::inner>);

template <auto Member, auto Read>
core::Status read_member(const core::Json& value, typename MemberOf<Member>::record& record) {
    using T = typename MemberOf<Member>::type;
    core::Result<T> read = [&] {
        if constexpr (std::is_same_v<decltype(Read), std::nullptr_t>) {
            return read_value<T>(value);
        } else {
            return Read(value);
        }
    }();
    if (!read) return read.take_error();
    record.*Member = std::move(read).value();
    return core::Status::success();
}

template <auto Member, JsonKind J>
J write_member(const typename MemberOf<Member>::record& record) {
    return json_value<J>(record.*Member);
}

}  // namespace detail

// A field read as the kind of its member, or with `Read` (a function
// `Result<T>(const Json&)`) where the member's type reads in a way of its own.
// A member of no argument kind (a 32-bit count) and no `Read` is written only.
template <auto Member, auto Read = nullptr>
Field<typename detail::MemberOf<Member>::record> field(std::string_view key, Presence presence = Presence::optional,
                                                      const RecordShape* nested = nullptr, bool list = false) {
    using R = typename detail::MemberOf<Member>::record;
    using T = typename detail::MemberOf<Member>::type;
    Field<R> f{FieldShape{key, nested, list, &type_shape<T>()}, presence, nullptr,
               &detail::write_member<Member, core::Json>, &detail::write_member<Member, core::OrderedJson>};
    if constexpr (!std::is_same_v<decltype(Read), std::nullptr_t> || detail::ValueKind<T>) {
        f.read = &detail::read_member<Member, Read>;
    }
    return f;
}

// ---------------------------------------------------------------- writing

// Every listed field under its key: in list order as an OrderedJson, in byte
// order as a Json.
template <JsonKind J, typename R>
J write_fields(const R& record, const RecordFields<R>& list) {
    J object = J::object();
    for (const auto& f : list.fields) {
        if constexpr (std::is_same_v<J, core::Json>) {
            object[f.shape.key] = f.write(record);
        } else {
            object[f.shape.key] = f.write_ordered(record);
        }
    }
    return object;
}

}  // namespace vexarin::core
