#include "swap/step_lines.hpp"

#include "core/log.hpp"

namespace vexarin::swap {

void print_line(const LineSink& sink, std::string_view line) {
    if (sink) {
        sink(line);
    } else {
        core::console("{}", line);
    }
}

}  // namespace vexarin::swap
