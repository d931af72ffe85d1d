// How a command body meets a request. The body's own parameter types say
// what it takes, in order: a keyed argument of the kind its type stands for
// (see command_args.hpp; std::optional<T> for an optional key), the
// application handle (AppHandle), or managed state (std::shared_ptr<T>).
// Parameters are taken one by one and the first failure is the answer; then
// the body runs and what it returns becomes the reply. The router's
// registration templates are the only users.
#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/asio.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/type_shape.hpp"
#include "shell/app_handle.hpp"
#include "shell/command.hpp"
#include "core/json_args.hpp"
#include "core/json_string.hpp"
#include "solana/wipe.hpp"

namespace vexarin::shell::binding {

// ---------------------------------------------------------------- shapes of types

template <typename F>
struct Signature : Signature<decltype(&F::operator())> {};
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
    using result = R;
    using params = std::tuple<std::remove_cvref_t<A>...>;
};
template <typename R, typename... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};
template <typename R, typename... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};
template <typename R, typename... A>
struct Signature<R(A...) noexcept> : Signature<R (*)(A...)> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (*)(A...)> {};

template <typename T>
struct SharedPtr : std::false_type {};
template <typename T>
struct SharedPtr<std::shared_ptr<T>> : std::true_type {
    using element = T;
};

template <typename T>
using Optional = core::OptionalOf<T>;

template <typename T>
struct TaskOf : std::false_type {};
template <typename T>
struct TaskOf<core::Task<T>> : std::true_type {
    using awaited = T;
};

template <typename T>
struct ResultOf : std::false_type {};
template <typename T>
struct ResultOf<core::Result<T>> : std::true_type {};

// Supplied by the framework, without a key.
template <typename P>
inline constexpr bool kFrameworkParam = std::is_same_v<P, AppHandle> || SharedPtr<P>::value;

template <typename Tuple>
struct KeyedCount;
template <typename... Ps>
struct KeyedCount<std::tuple<Ps...>> {
    static constexpr std::size_t value = (std::size_t{0} + ... + (kFrameworkParam<Ps> ? 0 : 1));
};

// What the keyed parameters look like in JSON, in order.
template <typename Tuple>
struct KeyedShapes;
template <typename... Ps>
struct KeyedShapes<std::tuple<Ps...>> {
    static std::vector<const core::TypeShape*> get() {
        std::vector<const core::TypeShape*> shapes;
        (add<Ps>(shapes), ...);
        return shapes;
    }

private:
    template <typename P>
    static void add(std::vector<const core::TypeShape*>& shapes) {
        if constexpr (!kFrameworkParam<P>) shapes.push_back(&core::type_shape<P>());
    }
};

// ---------------------------------------------------------------- taking parameters

// The answer to a body that threw: its what() text, logged at Error.
CommandReply thrown_reply(std::string_view command, std::string_view what);
std::string unmanaged_state_text(std::string_view command, std::string_view type);
std::string no_app_text(std::string_view command);

template <typename P>
core::Result<P> take_param(const CommandRequest& request, std::string_view key) {
    if constexpr (std::is_same_v<P, AppHandle>) {
        if (!request.app) return core::Result<P>::failure(no_app_text(request.command));
        return *request.app;
    } else if constexpr (SharedPtr<P>::value) {
        using State = typename SharedPtr<P>::element;
        if (!request.app) return core::Result<P>::failure(no_app_text(request.command));
        auto state = request.app->template state<State>();
        if (!state) return core::Result<P>::failure(unmanaged_state_text(request.command, typeid(State).name()));
        return P(std::move(state));
    } else {
        const std::string& command = request.command;
        if (request.bytes_payload) {
            return core::Result<P>::failure(invalid_args_text(command, key, bytes_payload_detail(command, key)));
        }
        const core::Json* member = core::find_member(request.args, key);
        if constexpr (Optional<P>::value) {
            if (member == nullptr || member->is_null()) return P();
            auto value = core::read_arg<typename Optional<P>::inner>(*member);
            if (!value) return core::Result<P>::failure(invalid_args_text(command, key, value.error()));
            return P(std::move(value).value());
        } else {
            if (member == nullptr) {
                return core::Result<P>::failure(invalid_args_text(command, key, missing_key_detail(command, key)));
            }
            auto value = core::read_arg<P>(*member);
            if (!value) return core::Result<P>::failure(invalid_args_text(command, key, value.error()));
            return value;
        }
    }
}

template <typename Tuple>
struct ParamTaker;
template <typename... Ps>
struct ParamTaker<std::tuple<Ps...>> {
    static core::Result<std::tuple<Ps...>> take(const CommandRequest& request, const std::vector<std::string>& keys) {
        return take(request, keys, std::index_sequence_for<Ps...>{});
    }

private:
    // Position of parameter I among the keyed parameters.
    template <std::size_t I>
    static constexpr std::size_t key_index() {
        constexpr bool keyed[] = {!kFrameworkParam<Ps>..., false};
        std::size_t n = 0;
        for (std::size_t i = 0; i < I; ++i) n += keyed[i] ? 1 : 0;
        return n;
    }

    template <std::size_t I, typename P>
    static bool take_one(const CommandRequest& request, const std::vector<std::string>& keys,
                         std::optional<P>& slot, std::string& error) {
        std::string_view key;
        if constexpr (!kFrameworkParam<P>) key = keys[key_index<I>()];
        auto value = take_param<P>(request, key);
        if (!value) {
            error = value.error();
            return false;
        }
        slot.emplace(std::move(value).value());
        return true;
    }

    template <std::size_t... Is>
    static core::Result<std::tuple<Ps...>> take([[maybe_unused]] const CommandRequest& request,
                                                [[maybe_unused]] const std::vector<std::string>& keys,
                                                std::index_sequence<Is...>) {
        [[maybe_unused]] std::tuple<std::optional<Ps>...> slots;
        std::string error;
        // && stops at the first failure: later parameters are not even looked at.
        const bool ok = (take_one<Is, Ps>(request, keys, std::get<Is>(slots), error) && ...);
        if (!ok) return core::Result<std::tuple<Ps...>>::failure(std::move(error));
        return std::tuple<Ps...>(std::move(*std::get<Is>(slots))...);
    }
};

// ---------------------------------------------------------------- replies

template <typename T>
inline constexpr bool kNoJsonForm = false;

// The result as JSON text. Records keep declaration order when their to_json
// writes an ordered document. A type with an answer_json_text (found beside
// it) writes its text itself, the same text without the document tree.
template <typename T>
std::string result_text(const T& value) {
    if constexpr (std::is_same_v<T, core::Json> || std::is_same_v<T, core::OrderedJson>) {
        return core::dump_json(value);
    } else if constexpr (requires { { answer_json_text(value) } -> std::same_as<std::string>; }) {
        return answer_json_text(value);
    } else if constexpr (Optional<T>::value) {
        return value ? result_text(*value) : std::string("null");
    } else if constexpr (std::is_constructible_v<core::OrderedJson, const T&>) {
        return core::dump_json(core::OrderedJson(value));
    } else if constexpr (std::is_constructible_v<core::Json, const T&>) {
        return core::dump_json(core::Json(value));
    } else {
        static_assert(kNoJsonForm<T>, "a command result needs a to_json");
    }
}

template <typename V>
CommandReply reply_of(V&& returned) {
    using T = std::remove_cvref_t<V>;
    if constexpr (ResultOf<T>::value) {
        if (!returned.ok()) return CommandReply{false, returned.error()};
        if constexpr (std::is_void_v<typename T::value_type>) {
            return CommandReply{true, "null"};
        } else {
            return CommandReply{true, result_text(returned.value())};
        }
    } else {
        return CommandReply{true, result_text(returned)};
    }
}

// ---------------------------------------------------------------- secrets

// Wipes the texts of a value a command carrying secrets took or returned;
// other values are left alone.
template <typename T>
void wipe_taken(T& value) noexcept {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, core::Json>) {
        solana::wipe(value);
    } else if constexpr (Optional<T>::value) {
        if (value) wipe_taken(*value);
    } else if constexpr (ResultOf<T>::value) {
        if constexpr (!std::is_void_v<typename T::value_type>) {
            if (value.ok()) wipe_taken(value.value());
        }
    }
}
template <typename... Ps>
void wipe_taken(std::tuple<Ps...>& values) noexcept {
    std::apply([](auto&... each) { (wipe_taken(each), ...); }, values);
}

// At the end of a command that carries secrets, wipes what it points at.
template <typename T>
struct WipeAtExit {
    T* value = nullptr;
    bool wanted = false;
    WipeAtExit(T* v, bool w) : value(v), wanted(w) {}
    WipeAtExit(const WipeAtExit&) = delete;
    WipeAtExit& operator=(const WipeAtExit&) = delete;
    ~WipeAtExit() {
        if (wanted && value != nullptr) wipe_taken(*value);
    }
};

// The reply of a command that carries secrets: a text result is written in
// one allocation, so no grown-out copy of it is left behind.
template <typename V>
CommandReply secret_reply_of(V& returned) {
    using T = std::remove_cvref_t<V>;
    if constexpr (std::is_same_v<T, std::string>) {
        return CommandReply{true, core::json_string_text(returned)};
    } else if constexpr (ResultOf<T>::value) {
        if constexpr (std::is_same_v<typename T::value_type, std::string>) {
            if (returned.ok()) return CommandReply{true, core::json_string_text(returned.value())};
        }
        return reply_of(returned);
    } else {
        return reply_of(returned);
    }
}

// ---------------------------------------------------------------- running a body

template <typename F>
struct Bound {
    F body;
    std::string command;
    std::vector<std::string> keys;
};

template <typename F>
CommandReply run_inline(const Bound<F>& bound, const CommandRequest& request) {
    using Sig = Signature<F>;
    try {
        auto params = ParamTaker<typename Sig::params>::take(request, bound.keys);
        if (!params) return CommandReply{false, params.error()};
        // The arguments were moved into the body: what is left of them (a
        // short text's inline buffer) is wiped.
        WipeAtExit<std::remove_cvref_t<decltype(*params)>> taken{&*params, request.carries_secrets};
        if constexpr (std::is_void_v<typename Sig::result>) {
            std::apply(bound.body, std::move(*params));
            return CommandReply{true, "null"};
        } else {
            auto value = std::apply(bound.body, std::move(*params));
            WipeAtExit<decltype(value)> returned{&value, request.carries_secrets};
            return request.carries_secrets ? secret_reply_of(value) : reply_of(std::move(value));
        }
    } catch (const std::exception& e) {
        return thrown_reply(bound.command, e.what());
    } catch (...) {
        return thrown_reply(bound.command, "unknown exception");
    }
}

// Everything a body throws ends here, inside its own task.
template <typename F>
core::Task<CommandReply> run_async(std::shared_ptr<const Bound<F>> bound, CommandRequest request) {
    using Sig = Signature<F>;
    WipeAtExit<core::Json> arguments{&request.args, request.carries_secrets};
    try {
        auto params = ParamTaker<typename Sig::params>::take(request, bound->keys);
        if (!params) co_return CommandReply{false, params.error()};
        WipeAtExit<std::remove_cvref_t<decltype(*params)>> taken{&*params, request.carries_secrets};
        // The taken values stay in this frame while the body runs, so a body
        // may take its parameters by const reference.
        if constexpr (std::is_void_v<typename TaskOf<typename Sig::result>::awaited>) {
            co_await std::apply(bound->body, std::move(*params));
            co_return CommandReply{true, "null"};
        } else {
            auto value = co_await std::apply(bound->body, std::move(*params));
            WipeAtExit<decltype(value)> returned{&value, request.carries_secrets};
            co_return request.carries_secrets ? secret_reply_of(value) : reply_of(std::move(value));
        }
    } catch (const std::exception& e) {
        co_return thrown_reply(bound->command, e.what());
    } catch (...) {
        co_return thrown_reply(bound->command, "unknown exception");
    }
}

}  // namespace vexarin::shell::binding
