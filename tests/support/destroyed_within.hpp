// Destroys an object on another thread and reports whether that finished in
// time, so that a destructor which hangs fails its test instead of stalling
// the suite. A destroyer that does not finish is left behind; it owns what it
// touches, so that is safe.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace vexarin::testing {

template <typename T>
bool destroyed_within(std::unique_ptr<T> object, std::chrono::milliseconds limit) {
    struct State {
        std::unique_ptr<T> object;
        std::promise<void> finished;
    };
    auto state = std::make_shared<State>();
    state->object = std::move(object);
    auto done = state->finished.get_future();
    std::thread destroyer([state] {
        state->object.reset();
        state->finished.set_value();
    });
    if (done.wait_for(limit) != std::future_status::ready) {
        destroyer.detach();
        return false;
    }
    destroyer.join();
    return true;
}

}  // namespace vexarin::testing
