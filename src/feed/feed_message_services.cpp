/*
 * Looks up the clock and the console sink at every call, so a replacement set later takes effect
 * from the next call on.
 */
#include "feed/feed_message_services.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/wall_clock.hpp"

namespace vexarin::feed {

std::int64_t FeedMessageServices::now() const { return now_millis ? now_millis() : core::now_millis(); }

void FeedMessageServices::print_line(const std::string& line) const {
    if (print) {
        print(line);
    } else {
        core::console("{}", line);
    }
}

}  // namespace vexarin::feed
