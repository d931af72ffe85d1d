// The back-testing commands' shared state, managed by the application and
// handed to every back-testing command: the optimiser behind one lock (empty
// until init_optimizer, replaced by each later one, never emptied), and the
// threads its searches run on. The lock serialises the commands that need
// the optimiser: a search holds it for its whole run, and a command sent
// meanwhile waits for it, without a time limit.
#pragma once

#include <memory>
#include <optional>

#include "backtest/optimizer.hpp"
#include "backtest/search_threads.hpp"
#include "core/async_mutex.hpp"

namespace vexarin::backtest {

struct OptimizerState {
    core::Mutex<std::optional<ParameterOptimizer>> optimizer;
    std::shared_ptr<SearchThreads> searches = std::make_shared<SearchThreads>();
    // What a search may take; tests lower it.
    SearchLimits limits;
};

}  // namespace vexarin::backtest
