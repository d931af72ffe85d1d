#include "shell/command_binding.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"

namespace vexarin::shell::binding {
namespace {
const core::Logger LOG{"vexarin::shell::router"};
}  // namespace

CommandReply thrown_reply(std::string_view command, std::string_view what) {
    // A throwing body is a bug of that command; the caller still gets one
    // answer and the process carries on.
    LOG.error("Command {} failed with an exception: {}", core::log_text(command), core::log_text(what));
    return CommandReply{false, std::string(what)};
}

std::string unmanaged_state_text(std::string_view command, std::string_view type) {
    return fmt::format("command {} needs state {} that the application does not manage", command, type);
}

std::string no_app_text(std::string_view command) {
    return fmt::format("command {} needs the application, which the call did not carry", command);
}

}  // namespace vexarin::shell::binding
