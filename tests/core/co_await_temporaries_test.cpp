// The ways of awaiting that tools/co_await_check.mjs lets through: under g++ 12
// every object they build is destroyed exactly once. (What the check refuses,
// an aggregate built in the awaited full-expression, is destroyed twice: a
// double free, which has no place in a test.)
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "core/asio.hpp"
#include "core/async_test_util.hpp"

namespace vexarin::core {
namespace {

struct Lifetimes {
    int built = 0;
    int destroyed = 0;
};

// Owns heap memory and counts its constructions and destructions.
class Counted {
public:
    Counted(Lifetimes& lifetimes, std::string text) : lifetimes_(&lifetimes), text_(std::move(text)) { ++lifetimes_->built; }
    Counted(const Counted& other) : lifetimes_(other.lifetimes_), text_(other.text_) { ++lifetimes_->built; }
    Counted(Counted&& other) noexcept : lifetimes_(other.lifetimes_), text_(std::move(other.text_)) { ++lifetimes_->built; }
    Counted& operator=(const Counted&) = delete;
    ~Counted() { ++lifetimes_->destroyed; }
    std::size_t size() const { return text_.size(); }

private:
    Lifetimes* lifetimes_;
    std::string text_;
};

// An aggregate: the kind of object g++ 12 destroys twice in a co_await full-expression.
struct Order {
    Counted item;
    int amount = 0;
};

constexpr std::size_t LENGTH = 40;  // past the small-string buffer: the text is on the heap

Counted make(Lifetimes& lifetimes) { return {lifetimes, std::string(LENGTH, 'x')}; }
Task<std::size_t> by_value(Counted c) { co_return c.size(); }
Task<std::size_t> by_reference(const Counted& c) { co_return c.size(); }
Task<std::size_t> order_size(Order order) { co_return order.item.size() + static_cast<std::size_t>(order.amount); }
Task<std::size_t> from(std::function<Counted()> source) { co_return source().size(); }

TEST(CoAwaitTemporaries, WhatTheCheckAllowsIsDestroyedOnce) {
    struct Case {
        const char* name;
        std::function<Task<std::size_t>(Lifetimes&)> await_it;
        std::size_t answer;
    };
    const Case cases[] = {
        {"a value a function returns, taken by value",
         [](Lifetimes& l) -> Task<std::size_t> { co_return co_await by_value(make(l)); }, LENGTH},
        {"a value a function returns, taken by reference",
         [](Lifetimes& l) -> Task<std::size_t> { co_return co_await by_reference(make(l)); }, LENGTH},
        {"a named aggregate in the task named first",
         [](Lifetimes& l) -> Task<std::size_t> {
             auto sizing = order_size(Order{make(l), 1});
             co_return co_await std::move(sizing);
         },
         LENGTH + 1},
        {"a bare braced aggregate in the task named first",
         [](Lifetimes& l) -> Task<std::size_t> {
             auto sizing = order_size({.item = make(l), .amount = 2});
             co_return co_await std::move(sizing);
         },
         LENGTH + 2},
        {"a lambda holding a reference",
         [](Lifetimes& l) -> Task<std::size_t> { co_return co_await from([&l] { return make(l); }); }, LENGTH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lifetimes lifetimes;
        asio::io_context io;
        auto outcome = test::spawn(io, c.await_it(lifetimes));
        io.run();
        ASSERT_TRUE(outcome->value.has_value());
        EXPECT_EQ(*outcome->value, c.answer);
        EXPECT_GT(lifetimes.built, 0);
        EXPECT_EQ(lifetimes.destroyed, lifetimes.built);
    }
}

}  // namespace
}  // namespace vexarin::core
