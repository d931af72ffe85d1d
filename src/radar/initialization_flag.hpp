// True while the radar initialises. Read without waiting: the feed drops every
// message meanwhile, and the token-cache load leaves the radar's follow-ups out.
#pragma once

#include <atomic>

namespace vexarin::radar {

inline std::atomic<bool> INITIALIZATION_IN_PROGRESS{false};

}  // namespace vexarin::radar
