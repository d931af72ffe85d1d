#include "app/logging_setup.hpp"

#include <cstdlib>

#include "core/config_dir.hpp"
#include "core/log.hpp"

namespace vexarin::app {

core::Status open_log_file() {
    const auto path = core::get_log_file_path();
    const char* directives = std::getenv(kLogFilterVariable);
    return core::init_logging(path, core::LogFilter::parse(directives ? directives : ""));
}

}  // namespace vexarin::app
