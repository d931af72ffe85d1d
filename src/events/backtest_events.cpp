/*
 * Wraps the optimiser's progress JSON, moved in unread, as one event.
 */
#include "events/backtest_events.hpp"

#include <utility>

namespace vexarin::events {

Event optimization_progress(core::Json progress) { return {"optimization-progress", std::move(progress)}; }

}  // namespace vexarin::events
