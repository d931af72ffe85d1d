// The request kinds as a table: for each, how to ask the pool and how to
// write its reply as a short text, the text expected on the seeded store
// (seeded_pool.hpp) and what a write leaves in the file. Shared by the suite
// that asks every kind and the one that makes every store call fail.
//
// The tables are built in request_cases.cpp: every entry instantiates a
// coroutine of its own, and compiling them once instead of in each suite that
// reads them is most of that program's build time.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "database_pool/seeded_pool.hpp"

namespace vexarin::database_pool::test {

// ---------------------------------------------------------------- the table

using AskFn = std::function<core::Task<std::string>(DatabasePool&, Channel)>;

template <typename T, typename Make, typename Show>
core::Task<std::string> ask_and_show(DatabasePool& pool, Channel channel, Make make, Show show) {
    auto reply = co_await pool.request<T>(channel, std::move(make));
    if (!reply) co_return "error: " + reply.error();
    if constexpr (std::is_void_v<T>) {
        co_return show();
    } else {
        co_return show(*reply);
    }
}

template <typename T, typename Make, typename Show>
AskFn ask(Make make, Show show) {
    return [make, show](DatabasePool& pool, Channel channel) { return ask_and_show<T>(pool, channel, make, show); };
}

template <typename Make>
AskFn ask_void(Make make) {
    return ask<void>(std::move(make), [] { return std::string("ok"); });
}

template <typename Make>
AskFn ask_count(Make make) {
    return ask<std::uint64_t>(std::move(make), [](std::uint64_t n) { return std::to_string(n); });
}

// A closure that answers through its own reply, as the boxed operations do.
core::Task<std::string> boxed_count(DatabasePool& pool, Channel channel);

enum class Served { read, write, both };

struct KindCase {
    std::string name;
    Served served;
    AskFn ask;
    std::string reply;
    // A scalar read on the side connection after the reply, and its value.
    std::string effect_sql = {};
    std::string effect = {};
    // Raw SQL run before the request.
    std::string setup_sql = {};
};

void PrintTo(const KindCase& c, std::ostream* os);

// A stop-loss sale of the trade with its fee figures.
database::SaleClose stop_loss_sale(std::string trade_id);

std::vector<KindCase> read_cases();
std::vector<KindCase> write_cases();
// Served by both workers.
std::vector<KindCase> shared_cases();
std::vector<KindCase> all_cases();

// The case of that name; the test fails when there is none.
KindCase case_named(const std::string& name);

}  // namespace vexarin::database_pool::test
