// Where the radar stands in its start, as every subsystem below it reads it.
// The radar claims the flag (compare-and-swap) for one initialisation and
// gives it back when it ends. Meanwhile the feed drops every message, the
// token-cache load leaves the radar's follow-ups out and the token update is
// not announced: the radar sends the whole cache itself at the end.
// Read without waiting.
#pragma once

#include <atomic>

namespace vexarin::runtime {

// True while the radar initialises.
std::atomic<bool>& radar_initialization_in_progress();

}  // namespace vexarin::runtime
