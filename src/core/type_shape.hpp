// What a C++ value looks like in JSON, as a small description: a number, an
// integer, a text, a boolean, any JSON value, an optional or a list of
// another shape, an enumeration or a record (both by their unqualified C++
// name), or something else. Field lists (core/fields.hpp) and the command
// router record it for each member and argument, so a program of the build
// can describe the records and commands the page exchanges with the agent
// without a second, hand-kept list.
//
//   const core::TypeShape& shape = core::type_shape<std::optional<double>>();
//   // shape.kind == TypeKind::optional, shape.inner->kind == TypeKind::number
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "core/json.hpp"

namespace vexarin::core {

enum class TypeKind {
    number,       // a float: written as null when not finite
    integer,      // any integer width
    text,         // std::string
    boolean,
    json,         // core::Json / OrderedJson: any value
    optional,     // std::optional<inner>: absent is null
    list,         // std::vector<inner>
    enumeration,  // an enum with its own to_json, by name
    record,       // a class with its own JSON form, by name
    other,        // anything else (a fixed-size array, a map)
};

struct TypeShape {
    TypeKind kind = TypeKind::other;
    const TypeShape* inner = nullptr;  // optional, list
    std::string name;                  // enumeration, record: "GlobalTradingConfig"
};

// Whether T is a std::optional, and of what (`inner`).
template <typename T>
struct OptionalOf : std::false_type {};
template <typename T>
struct OptionalOf<std::optional<T>> : std::true_type {
    using inner = T;
};

namespace detail {

// The C++ name of T without its namespaces: "GlobalTradingConfig".
std::string unqualified_type_name(const char* mangled);

template <typename T>
struct ShapeList : std::false_type {};
template <typename T, typename A>
struct ShapeList<std::vector<T, A>> : std::true_type {
    using inner = T;
};

template <typename T>
struct ShapeArray : std::false_type {};
template <typename T, std::size_t N>
struct ShapeArray<std::array<T, N>> : std::true_type {};

}  // namespace detail

template <typename T>
const TypeShape& type_shape();

template <typename T>
TypeShape make_type_shape() {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        return {TypeKind::boolean};
    } else if constexpr (std::is_floating_point_v<U>) {
        return {TypeKind::number};
    } else if constexpr (std::is_integral_v<U>) {
        return {TypeKind::integer};
    } else if constexpr (std::is_same_v<U, std::string>) {
        return {TypeKind::text};
    } else if constexpr (std::is_same_v<U, core::Json> || std::is_same_v<U, core::OrderedJson>) {
        return {TypeKind::json};
    } else if constexpr (OptionalOf<U>::value) {
        return {TypeKind::optional, &type_shape<typename OptionalOf<U>::inner>()};
    } else if constexpr (detail::ShapeList<U>::value) {
        return {TypeKind::list, &type_shape<typename detail::ShapeList<U>::inner>()};
    } else if constexpr (detail::ShapeArray<U>::value) {
        return {TypeKind::other};
    } else if constexpr (std::is_enum_v<U>) {
        return {TypeKind::enumeration, nullptr, detail::unqualified_type_name(typeid(U).name())};
    } else if constexpr (std::is_class_v<U>) {
        return {TypeKind::record, nullptr, detail::unqualified_type_name(typeid(U).name())};
    } else {
        return {TypeKind::other};
    }
}

// One description per type, made on first use.
template <typename T>
const TypeShape& type_shape() {
    static const TypeShape shape = make_type_shape<T>();
    return shape;
}

}  // namespace vexarin::core
