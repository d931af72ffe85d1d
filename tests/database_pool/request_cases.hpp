// The pool's jobs as a table: for each, how to ask the pool and how to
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

using AskFn = std::function<core::Task<std::string>(DatabasePool&)>;

template <Job J, typename Show>
core::Task<std::string> ask_and_show(DatabasePool& pool, J job, Show show) {
    auto asking = pool.request(std::move(job));
    auto reply = co_await std::move(asking);
    if (!reply) co_return "error: " + reply.error();
    if constexpr (std::is_void_v<typename J::Answer>) {
        co_return show();
    } else {
        co_return show(*reply);
    }
}

// `make()` builds the job each time the case is asked.
template <typename Make, typename Show>
AskFn ask(Make make, Show show) {
    return [make, show](DatabasePool& pool) { return ask_and_show(pool, make(), show); };
}

template <typename Make>
AskFn ask_void(Make make) {
    return ask(std::move(make), [] { return std::string("ok"); });
}

template <typename Make>
AskFn ask_count(Make make) {
    return ask(std::move(make), [](std::uint64_t n) { return std::to_string(n); });
}

// A function on the worker that answers through its own reply: the trades
// counted on that worker's connection ("trades=5").
core::Task<std::string> worker_count(DatabasePool& pool, Worker worker);

struct KindCase {
    std::string name;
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
std::vector<KindCase> all_cases();

// The case of that name; the test fails when there is none.
KindCase case_named(const std::string& name);

}  // namespace vexarin::database_pool::test
