// Runs one command through a real CommandRouter on the test thread until it
// has answered, and reads the answer the way the command suites check it:
// as JSON, or as the text "error: {text}".
//
//   const auto reply = testing::run_command(router_, io_, time_, std::move(request));
//   EXPECT_EQ(testing::reply_json(reply), "error: Database pool not available");
//
// With a virtual clock, ready work runs first and time moves to the next
// deadline only when nothing else can; otherwise the thread waits for outside
// work (the pool's replies). Only the test thread may run `io`.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <utility>
#include <vector>

#include "core/asio.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "shell/command.hpp"
#include "shell/router.hpp"

namespace vexarin::testing {

namespace detail {

// Hands the request over and calls `step` until the answer is there; `step`
// runs some work on the test thread.
template <typename Step>
shell::CommandReply run_until_answered(shell::CommandRouter& router, shell::CommandRequest request, Step step) {
    auto replies = std::make_shared<std::vector<shell::CommandReply>>();
    const bool handled =
        router.handle(std::move(request), [replies](shell::CommandReply r) { replies->push_back(std::move(r)); });
    // An unknown name never answers: fail here instead of waiting forever.
    if (!handled) {
        ADD_FAILURE() << "the router has no such command";
        return shell::CommandReply{};
    }
    while (replies->empty()) step(*replies);
    EXPECT_EQ(replies->size(), 1u);
    return replies->front();
}

}  // namespace detail

// For commands that sleep or wait with a deadline on `clock`.
inline shell::CommandReply run_command(shell::CommandRouter& router, asio::io_context& io, core::VirtualClock& clock,
                                       shell::CommandRequest request) {
    return detail::run_until_answered(router, std::move(request), [&](const std::vector<shell::CommandReply>& replies) {
        if (core::VirtualClock::run_ready(io) > 0) return;
        if (!replies.empty()) return;
        if (auto next = clock.next_deadline()) {
            clock.advance_to(*next);
            return;
        }
        io.restart();
        io.run_one();
    });
}

// For commands that never wait on a clock: one handler at a time until the answer.
inline shell::CommandReply run_command(shell::CommandRouter& router, asio::io_context& io,
                                       shell::CommandRequest request) {
    return detail::run_until_answered(router, std::move(request), [&](const std::vector<shell::CommandReply>&) {
        io.restart();
        io.run_one();
    });
}

// A successful answer parsed as JSON (a text that does not parse fails the
// test and gives null); a failure as the text "error: {text}".
inline core::Json reply_json(const shell::CommandReply& reply) {
    if (!reply.ok) return "error: " + reply.text;
    auto parsed = core::parse_json(reply.text);
    EXPECT_TRUE(parsed) << reply.text;
    return parsed ? *parsed : core::Json();
}

}  // namespace vexarin::testing
