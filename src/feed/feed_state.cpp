/*
 * Hands out a reference to the process state's FeedState, not a copy.
 */
#include "feed/feed_state.hpp"

#include "core/process_state.hpp"

namespace vexarin::feed {

FeedState& feed_state() { return core::state<FeedState>(); }

}  // namespace vexarin::feed
