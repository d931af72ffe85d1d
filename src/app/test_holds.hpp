// Points where a process test holds the agent, to act at a known moment of
// its end (a second signal during the shutdown, say). Each point is off unless
// its environment variable names a FIFO; the agent then opens it for reading,
// which blocks until the test opens the other end (so the test knows the
// agent is there), and goes on once the test closes it.
//
//   VEXARIN_TEST_HOLD_SHUTDOWN  the shutdown has begun: the windows are gone,
//                               nothing of the run is stopped yet
//   VEXARIN_TEST_HOLD_EXIT      everything the run built is gone, "Agent
//                               stopped" logged: the process is about to exit
#pragma once

namespace vexarin::app {

enum class TestHold { shutdown_start, exit };

// Returns at once unless the point's variable is set.
void hold_for_test(TestHold point);

}  // namespace vexarin::app
