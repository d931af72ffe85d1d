/*
 * Sends progress text to the caller's sink, or to the console without one, splitting a block into
 * single lines first.
 */
#include "swap/step_lines.hpp"

#include "core/log.hpp"
#include "core/text.hpp"

namespace vexarin::swap {

void print_line(const LineSink& sink, std::string_view line) {
    if (sink) {
        sink(line);
    } else {
        core::console("{}", line);
    }
}

void print_lines(const LineSink& sink, std::string_view text) {
    for (const std::string& line : core::lines_of(text)) print_line(sink, line);
}

}  // namespace vexarin::swap
