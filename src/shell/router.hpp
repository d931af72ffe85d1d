// CommandRouter: the native entry point for every command a page invokes.
// It picks the command by its exact name, takes the arguments by key, runs
// the body and answers once.
//
// Registration reads like the command table: the keys of the keyed
// parameters in order, and a body whose parameter types say each kind:
//
//   router.add_async("close_trade", {"mint", "sellPrice", "sellPriceLegacy", "timestamp"},
//       [](std::string mint, std::optional<double> price, std::optional<double> legacy,
//          std::int64_t timestamp) -> core::Task<core::Result<core::OrderedJson>> { ... });
//   router.add_async("init_optimizer", [](std::shared_ptr<OptimizerState> state) -> core::Task<bool> { ... });
//   router.add_inline("strategy_status", [] { return strategy::get_status(); });
//
// Kinds by type: see command_args.hpp; std::optional<T> makes a key optional
// (missing or null is absent). AppHandle and std::shared_ptr<T> (managed
// state) take no key. Asynchronous bodies return core::Task<Result<T>>,
// core::Task<T> or core::Task<void>; inline bodies return Result<T>, T or
// nothing. T is anything with a JSON form (to_json); core::OrderedJson keeps
// its members in the order written.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/asio.hpp"
#include "core/result.hpp"
#include "core/type_shape.hpp"
#include "shell/command.hpp"
#include "shell/command_binding.hpp"

namespace vexarin::shell {

class CommandRouter {
public:
    // Asynchronous commands run on the executor of the request's application...
    CommandRouter() = default;
    // ...or on this one.
    explicit CommandRouter(core::Executor executor) : executor_(std::move(executor)) {}
    // The same, for a router built before its runtime exists; before the first request.
    void set_executor(core::Executor executor) { executor_ = std::move(executor); }

    // Registration happens while the application is built, before the first
    // request; the router is read-only afterwards and handle() may be called
    // from any thread.

    // A command that runs as its own task on the runtime.
    template <typename F>
    void add_async(std::string name, F body) {
        add<0, false>(std::move(name), {}, std::move(body));
    }
    template <std::size_t N, typename F>
    void add_async(std::string name, const char* const (&keys)[N], F body) {
        add<N, false>(std::move(name), std::vector<std::string>(std::begin(keys), std::end(keys)), std::move(body));
    }

    // A command that runs to completion inside handle(), on the calling
    // thread: only for bodies that take no lock and do no I/O.
    template <typename F>
    void add_inline(std::string name, F body) {
        add<0, true>(std::move(name), {}, std::move(body));
    }
    template <std::size_t N, typename F>
    void add_inline(std::string name, const char* const (&keys)[N], F body) {
        add<N, true>(std::move(name), std::vector<std::string>(std::begin(keys), std::end(keys)), std::move(body));
    }

    // Marks a registered command whose arguments or answer hold a secret (a
    // password, a private key). The router then wipes the request's
    // arguments, the parameters taken from them and the body's returned value
    // once the answer is made, and writes the answer text of a string result
    // in one allocation (no grown-out copy is left behind); the transport asks
    // carries_secrets() to wipe its request body and the answer it sent.
    void mark_secret(std::string_view name);
    bool carries_secrets(std::string_view name) const;

    // The first registration mistake (a name given twice: the first one
    // stays), for the builder to check once.
    core::Status status() const;

    // False, without answering, when no command has exactly this name (the
    // transport then answers not_found_text). Otherwise true, and `answer` is
    // called exactly once: before handle() returns for an inline command,
    // from the command's task for an asynchronous one.
    bool handle(CommandRequest request, CommandAnswer answer) const;

    bool contains(std::string_view name) const;
    bool is_inline(std::string_view name) const;
    std::size_t size() const { return commands_.size(); }
    // Every registered name, sorted.
    std::vector<std::string> names() const;
    // The argument keys of a command, in registration order (empty for an
    // unknown name or a command without keyed arguments).
    std::vector<std::string> keys(std::string_view name) const;
    // What the body takes under each of those keys (an optional kind for a
    // key that may be left out), in the same order.
    std::vector<const core::TypeShape*> key_types(std::string_view name) const;

private:
    struct Entry {
        std::function<CommandReply(const CommandRequest&)> run_inline;     // set for inline commands
        std::function<core::Task<CommandReply>(CommandRequest)> run_async;  // set for the others
        std::vector<std::string> keys;
        std::vector<const core::TypeShape*> key_types;
        bool secret = false;
    };

    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };

    template <std::size_t N, bool Inline, typename F>
    void add(std::string name, std::vector<std::string> keys, F body) {
        using Sig = binding::Signature<F>;
        static_assert(N == binding::KeyedCount<typename Sig::params>::value,
                      "give one key for every keyed parameter of the body, in order");
        static_assert(Inline || binding::TaskOf<typename Sig::result>::value,
                      "an asynchronous command body returns core::Task<...>");
        static_assert(!Inline || !binding::TaskOf<typename Sig::result>::value,
                      "an inline command body returns its value directly");
        Entry entry;
        entry.keys = keys;
        entry.key_types = binding::KeyedShapes<typename Sig::params>::get();
        auto bound = std::make_shared<const binding::Bound<F>>(binding::Bound<F>{std::move(body), name, std::move(keys)});
        if constexpr (Inline) {
            entry.run_inline = [bound](const CommandRequest& request) { return binding::run_inline(*bound, request); };
        } else {
            entry.run_async = [bound](CommandRequest request) { return binding::run_async(bound, std::move(request)); };
        }
        add_entry(std::move(name), std::move(entry));
    }

    void add_entry(std::string name, Entry entry);

    std::optional<core::Executor> executor_;
    std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> commands_;
    std::optional<std::string> registration_error_;
};

}  // namespace vexarin::shell
