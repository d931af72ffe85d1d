// The strategy optimisation's progress, as the page's optimiser shows it:
//
//   optimization-progress  the backtest's OptimizationProgress record, whole
//
// The record belongs to backtest/, above this folder: it comes in as its JSON.
#pragma once

#include "events/event.hpp"

namespace vexarin::events {

Event optimization_progress(core::Json progress);

}  // namespace vexarin::events
