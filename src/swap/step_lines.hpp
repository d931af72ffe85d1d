// Where the swap clients' progress lines go: standard output, one write per
// line, as a person following a trade in the terminal reads them; a test or a
// caller that collects them installs its own sink.
#pragma once

#include <functional>
#include <string_view>

namespace vexarin::swap {

using LineSink = std::function<void(std::string_view line)>;

// The line through `sink`, or to standard output when the sink is empty. A
// line holds no line break of its own: the console shows one escaped, so a
// block the agent composes goes line by line.
void print_line(const LineSink& sink, std::string_view line);

// A text the agent composed of several lines (a JSON document it dumped with
// indentation, whose strings carry their line breaks escaped), one line at a
// time.
void print_lines(const LineSink& sink, std::string_view text);

}  // namespace vexarin::swap
