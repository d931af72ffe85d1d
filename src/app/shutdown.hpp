// The end of the process, in order: the feed and every background task stop
// (the runtime runs nothing more), the database workers serve every request
// already queued, the pool closes, and only then does the process exit. A
// write that reached the pool's queue is never lost.
#pragma once

#include <boost/asio/thread_pool.hpp>

namespace vexarin::app {

void shut_down_in_order(boost::asio::thread_pool& runtime);

}  // namespace vexarin::app
