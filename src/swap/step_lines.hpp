// Where the swap clients' progress lines go: standard output, one write per
// line, as a person following a trade in the terminal reads them; a test or a
// caller that collects them installs its own sink.
#pragma once

#include <functional>
#include <string_view>

namespace vexarin::swap {

using LineSink = std::function<void(std::string_view line)>;

// The line through `sink`, or to standard output when the sink is empty.
void print_line(const LineSink& sink, std::string_view line);

}  // namespace vexarin::swap
